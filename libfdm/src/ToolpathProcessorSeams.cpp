// ToolpathProcessor: the seams of a layer's perimeters, chosen before the
// layer is ordered (layers from the top down). A fixed seam is vertex 0 of
// the perimeter; a free one (e_FreeZipper) lets the ordering enter anywhere.
// Grid units of "xy_mm_per_int" mm; heights in mm.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Cadmo/Errors/Assert.h"

#include "MetricsFDM.h"
#include "ParameterNfo.h"
#include "PathTools.h"
#include "ToolpathProcessor.h"

namespace {

// Whether vertex (x, y) at height z is painted in the field (first channel
// above 0.75).
bool painted(const ParameterNfo &field, float mmPerInt, const v2f &origin, double z, const v2i &v)
{
  const SettingFieldGrid &grid = field.field;
  const auto &box = field.field_box;
  const double coordinates[3] = {double(v[0]) * mmPerInt + origin[0], double(v[1]) * mmPerInt + origin[1], z};
  const uint32_t counts[3] = {grid.xsize, grid.ysize, grid.zsize};
  uint32_t index[3];
  for (int a = 0; a < 3; ++a) {
    const double extent = double(box.maxs[a]) - double(box.mins[a]);
    double t = extent > 0.0 ? double(counts[a]) * (coordinates[a] - double(box.mins[a])) / extent : 0.0;
    t = std::isfinite(t) ? std::trunc(t) : 0.0;
    index[a] = uint32_t(std::clamp(t, 0.0, double(counts[a]) - 1.0));
  }
  return float(grid.at(index[0], index[1], index[2])[0]) / 255.0f > 0.75f;
}

// The point of the polyline nearest to t: its distance, the point and the
// index of the segment it lies on.
float nearestOnPolyline(const std::vector<v2i> &v, const v2f &t, v2f &closest, int &segment)
{
  float distance = std::numeric_limits<float>::max();
  segment = 0;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    v2f c;
    float d;
    PathTools::closestPointOnSegment(t, v2f(float(v[i][0]), float(v[i][1])),
                                     v2f(float(v[i + 1][0]), float(v[i + 1][1])), c, d);
    if (d < distance) {
      distance = d;
      closest = c;
      segment = int(i);
    }
  }
  return distance;
}

} // namespace

void ToolpathProcessor::placeSeams(int, bool spiral, const v2f &origin, double zBottom, const ToolpathNode::Ptr &root,
                                   const std::vector<v2i> &zippersAbove, const ClipperLib::Paths &supportSurface,
                                   std::vector<v2i> &zippers) const
{
  CADMO_ASSERT(zippers.empty());
  if (root.isNull()) {
    return;
  }
  const MetricsFDM &metrics = *m_Metrics;
  const EnumerableSettings::NfoPtr nfo = metrics.findSettingData("seam_location_field");
  const ParameterNfo *field = (!nfo.isNull() && nfo->isField()) ? nfo.raw() : nullptr;
  const float mmPerInt = metrics.xy_mm_per_int;
  const int64_t nearLimit = int64_t(10.0f / mmPerInt);
  for (const ToolpathNode::Ptr &group : root->children) {
    const int32_t extruder = group->extruder;
    CADMO_ASSERT(extruder > -1);
    // What the layer below supports, made for the first perimeter seen: the
    // corner scores read it (a group of thin walls alone has none).
    ClipperLib::Paths supported;
    std::optional<PathTools::InsideTest> supportedTest;
    // The ends of the thin walls' lines (the open paths of island nodes):
    // where such a line joins a part, that part's perimeter starts.
    std::vector<v2i> joints;
    for (const ToolpathNode::Ptr &island : group->children) {
      for (const Path::Ptr &path : island->paths) {
        if (!path->isCyclic() && !path->outline().empty() && (path->getType() & PathType::e_Perimeter) == 0) {
          joints.push_back(path->outline().front());
          joints.push_back(path->outline().back());
        }
      }
    }
    const float W = metrics.extruderWidthInUnits(extruder);
    for (const ToolpathNode::Ptr &island : group->children) {
      std::vector<v2i> seamsAtJoints;
      for (const Path::Ptr &path : island->paths) {
        if ((path->getType() & PathType::e_Perimeter) == 0 || path->outline().empty()) {
          continue;
        }
        if (spiral) {
          alignSpiralSeam(*path, zippersAbove);
        } else {
          if (!supportedTest) {
            PathTools::offsetContours(supportSurface, -0.5f * metrics.extruderWidthInUnits(extruder), supported,
                                      ClipperLib::jtMiter, PathTools::e_ArcTolerance);
            supportedTest.emplace(supported, false);
          }
          chooseSeam(field, mmPerInt, origin, zBottom, *path, zippersAbove, supported, *supportedTest, nearLimit);
          if (!joints.empty() && !path->hasFreeZipper() && seamAtJoint(*path, joints, W)) {
            seamsAtJoints.push_back(path->outline().front());
          }
        }
        zippers.push_back(path->outline().front());
      }
      // The island's shells (free seams) get a vertex beside each such seam,
      // for the ordering to enter them there.
      for (const Path::Ptr &path : island->paths) {
        if ((path->getType() & PathType::e_Shell) == 0 || !path->isCyclic() || path->outline().size() < 4) {
          continue;
        }
        for (const v2i &seam : seamsAtJoints) {
          const v2f t{float(seam[0]), float(seam[1])};
          if (distanceTo(*path, t) <= 2.0f * W) {
            pointNearest(*path, t);
          }
        }
      }
    }
  }
}

bool ToolpathProcessor::seamAtJoint(Path &p, const std::vector<v2i> &joints, float reach)
{
  std::vector<v2i> &v = p.outline();
  if (v.size() < 4 || !p.isCyclic() || !p.zOffset().empty() || !p.flow().empty()) {
    return false;
  }
  // The joints on the perimeter (within 'reach' of it), the one nearest to
  // the seam chosen first.
  int32_t box[4] = {v[0][0], v[0][1], v[0][0], v[0][1]};
  for (const v2i &q : v) {
    box[0] = std::min(box[0], q[0]);
    box[1] = std::min(box[1], q[1]);
    box[2] = std::max(box[2], q[0]);
    box[3] = std::max(box[3], q[1]);
  }
  const v2i seam = v.front();
  const v2i *best = nullptr;
  double bestDistance = 0.0;
  for (const v2i &j : joints) {
    if (float(j[0]) < float(box[0]) - reach || float(j[0]) > float(box[2]) + reach ||
        float(j[1]) < float(box[1]) - reach || float(j[1]) > float(box[3]) + reach) {
      continue;
    }
    const float off = distanceTo(p, v2f(float(j[0]), float(j[1])));
    const double fromSeam = std::hypot(double(j[0]) - seam[0], double(j[1]) - seam[1]);
    if (off <= reach && (best == nullptr || fromSeam < bestDistance)) {
      best = &j;
      bestDistance = fromSeam;
    }
  }
  if (best == nullptr) {
    return false;
  }
  startAt(p, v2f(float((*best)[0]), float((*best)[1])));
  return true;
}

float ToolpathProcessor::distanceTo(const Path &p, const v2f &t)
{
  v2f closest(0.0f, 0.0f);
  int segment = 0;
  return nearestOnPolyline(p.outline(), t, closest, segment);
}

int ToolpathProcessor::pointNearest(Path &p, const v2f &t)
{
  std::vector<v2i> &v = p.outline();
  v2f closest(0.0f, 0.0f);
  int s = 0;
  nearestOnPolyline(v, t, closest, s);
  auto near = [&closest](const v2i &q) {
    return std::hypot(double(closest[0]) - q[0], double(closest[1]) - q[1]) <= 0.001;
  };
  if (near(v[size_t(s)])) {
    return s;
  }
  if (!near(v[size_t(s + 1)])) {
    const v2i inserted{static_cast<int32_t>(closest[0]), static_cast<int32_t>(closest[1])};
    v.insert(v.begin() + s + 1, inserted);
    p.forEachPerVertexArray([s](auto &array) {
      if (!array.empty()) {
        array.insert(array.begin() + s + 1, array[size_t(s)]);
      }
    });
  }
  return s + 1;
}

void ToolpathProcessor::startAt(Path &p, const v2f &t)
{
  std::vector<v2i> &v = p.outline();
  // The closing vertex is vertex 0 again.
  const int first = pointNearest(p, t) % (int(v.size()) - 1);
  // Work on the loop without its closing vertex.
  p.forEachPerVertexArray([](auto &array) {
    if (!array.empty()) {
      array.pop_back();
    }
  });
  v.pop_back();
  std::rotate(v.begin(), v.begin() + first, v.end());
  v.push_back(v.front());
  p.forEachPerVertexArray([first](auto &array) {
    if (!array.empty()) {
      std::rotate(array.begin(), array.begin() + first, array.end());
      array.push_back(array.front());
    }
  });
}

void ToolpathProcessor::chooseSeam(const ParameterNfo *field, float mmPerInt, const v2f &origin, double zBottom,
                                   Path &p, const std::vector<v2i> &zippersAbove, const ClipperLib::Paths &supported,
                                   const PathTools::InsideTest &supportedTest, int64_t nearLimit)
{
  auto freeSeam = [&p] { p.m_Type |= PathType::e_FreeZipper; };
  if ((p.getType() & PathType::e_Visible) == 0) {
    freeSeam();
    return;
  }
  const std::vector<v2i> &v = p.outline();
  const int n = int(v.size());
  if (n < 2 || !p.isCyclic()) {
    freeSeam();
    return;
  }
  std::vector<float> scores(size_t(n), 0.0f);
  std::vector<char> isSupported(size_t(n), 0), isNear(size_t(n), 0);
  bool anyPainted = false;
  if (field != nullptr && !field->field.empty()) {
    for (int i = 0; i < n; ++i) {
      if (painted(*field, mmPerInt, origin, zBottom, v[size_t(i)])) {
        scores[size_t(i)] = 1.0f;
        anyPainted = true;
      }
    }
  } else {
    // The seams above sorted by x: a vertex looks only at those within the
    // limit in x.
    std::vector<v2i> byX = zippersAbove;
    std::sort(byX.begin(), byX.end(), [](const v2i &a, const v2i &b) { return a[0] < b[0]; });
    for (int i = 0; i < n; ++i) {
      const v2i &q = v[size_t(i)];
      if (supportedTest.empty() || !supportedTest.contains(ClipperLib::IntPoint(q[0], q[1]), supported)) {
        continue;
      }
      isSupported[size_t(i)] = 1;
      auto z = std::lower_bound(byX.begin(), byX.end(), int64_t(q[0]) - nearLimit,
                                [](const v2i &a, int64_t x) { return int64_t(a[0]) < x; });
      for (; z != byX.end() && int64_t((*z)[0]) <= int64_t(q[0]) + nearLimit; ++z) {
        const int64_t dx = int64_t((*z)[0]) - q[0], dy = int64_t((*z)[1]) - q[1];
        if (dx * dx + dy * dy < nearLimit * nearLimit) {
          isNear[size_t(i)] = 1;
          break;
        }
      }
    }
  }
  if (!anyPainted) {
    // Corner scores on the outline smoothed five times (cyclic over the n
    // stored vertices): the distance of each point from the chord of its
    // neighbours over the chord's length.
    std::vector<v2f> q(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      q[size_t(i)] = v2f(float(v[size_t(i)][0]), float(v[size_t(i)][1]));
    }
    for (int pass = 0; pass < 5; ++pass) {
      const std::vector<v2f> previous = q;
      for (int i = 0; i < n; ++i) {
        const v2f &a = previous[size_t((i + n - 1) % n)], &b = previous[size_t((i + 1) % n)];
        const v2f &c = previous[size_t(i)];
        q[size_t(i)] = v2f(0.5f * c[0] + 0.25f * (a[0] + b[0]), 0.5f * c[1] + 0.25f * (a[1] + b[1]));
      }
    }
    for (int i = 0; i < n; ++i) {
      const v2f &a = q[size_t((i + n - 1) % n)], &b = q[size_t((i + 1) % n)], &c = q[size_t(i)];
      const float abx = b[0] - a[0], aby = b[1] - a[1];
      const float ab = std::sqrt(abx * abx + aby * aby);
      const float cross = std::fabs(abx * (c[1] - a[1]) - aby * (c[0] - a[0]));
      const float score = (cross / ab) / ab;
      // Fewer than three distinct corners leave a chord of length 0: no
      // corner can be told apart, the seam is free.
      if (!(score >= 0.0f) || !std::isfinite(score)) {
        freeSeam();
        return;
      }
      scores[size_t(i)] = score;
    }
  }
  // Distinctness: the scores are too even when half their sum is reached
  // before 60 % of the sorted list.
  std::vector<float> sorted = scores;
  std::sort(sorted.begin(), sorted.end());
  float total = 0.0f;
  for (float s : scores) {
    total += s;
  }
  int j = n;
  float running = 0.0f;
  for (int i = 0; i < n; ++i) {
    running += sorted[size_t(i)];
    if (running > total / 2.0f) {
      j = i;
      break;
    }
  }
  if (float(j) / float(n - 1) < 0.6f) {
    freeSeam();
    return;
  }
  const bool anySupported = std::find(isSupported.begin(), isSupported.end(), 1) != isSupported.end();
  int chosen = -1;
  float best = -1.0f;
  for (int i = 0; i < n; ++i) {
    if ((!anySupported || isSupported[size_t(i)]) && scores[size_t(i)] > best) {
      best = scores[size_t(i)];
      chosen = i;
    }
  }
  int nearBest = -1;
  float nearScore = -1.0f;
  for (int i = 0; i < n; ++i) {
    if (isSupported[size_t(i)] && isNear[size_t(i)] && scores[size_t(i)] > nearScore) {
      nearScore = scores[size_t(i)];
      nearBest = i;
    }
  }
  if (nearBest >= 0 && chosen >= 0 && nearScore > 0.9f * scores[size_t(chosen)]) {
    chosen = nearBest;
  }
  if (chosen >= 0) {
    p.rotateStart(chosen);
  }
}

void ToolpathProcessor::alignSpiralSeam(Path &p, const std::vector<v2i> &zippersAbove)
{
  const std::vector<v2i> &v = p.outline();
  if (zippersAbove.empty() || v.size() < 3 || !p.isCyclic()) {
    return;
  }
  CADMO_ASSERT(p.zOffset().empty());
  if (!p.flow().empty()) {
    // A loop widened over a strip beside it: a spiral lays one flow, its
    // mean along the loop.
    const std::vector<float> &flow = p.flow();
    double fed = 0.0, length = 0.0;
    for (size_t k = 1; k < v.size() && k < flow.size(); ++k) {
      const double d = std::hypot(double(v[k].x()) - double(v[k - 1].x()), double(v[k].y()) - double(v[k - 1].y()));
      fed += d * double(flow[k]);
      length += d;
    }
    if (length > 0.0) {
      p.m_FlowMultiplier = float(double(p.m_FlowMultiplier) * fed / length);
    }
    p.flow().clear();
  }
  startAt(p, v2f(float(zippersAbove.front()[0]), float(zippersAbove.front()[1])));
}
