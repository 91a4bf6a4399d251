/*
 * Turns the toolpaths of a print into points that need holding up. In each slice above the first,
 * path vertices and samples on long edges that fall outside the shrunk resting area become
 * candidates, and the vertices that cut unsupported runs into bridgeable pieces are marked
 * required. The candidates are sorted by slice, thinned by spacing, relieved of the required flag
 * in painted zones and, in external mode, given a clearance. detectOverhangs drives these steps
 * and first sets m_MaxBridgeLength, which collecting and refining read; the height pass relies on
 * the slice order.
 */
#include "OverhangDetectorFDM.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/Distance.h"
#include "EnumerableSettings.h"
#include "PathTools.h"
#include "PathType.h"
#include "SlicingPlan.h"

namespace {

OverhangPoint makePoint(int64_t x, int64_t y, int slice, const v2f &tangent, bool required)
{
  OverhangPoint p;
  p.x = int32_t(x);
  p.y = int32_t(y);
  p.slice = slice;
  p.tangentX = tangent.x();
  p.tangentY = tangent.y();
  // FLT_MAX stands for "no surface found below yet"; filterByHeight treats values above 100 mm as
  // still open.
  p.clearance = FLT_MAX;
  p.required = required;
  return p;
}

ClipperLib::IntPoint toClipper(const v2i &v) { return ClipperLib::IntPoint(v.x(), v.y()); }

// A painted field's voxel index along one axis: trunc(res (p - lo) / (hi - lo))
// clamped to the grid; a coordinate that is not finite (a flat box) counts as 0.
uint32_t voxelIndex(float p, float lo, float hi, uint32_t res)
{
  float g = float(res) * (p - lo) / (hi - lo);
  if (!std::isfinite(g)) {
    g = 0.0f;
  }
  g = std::trunc(g);
  if (g < 0.0f) {
    return 0;
  }
  // A point on the upper face gives g = res, one past the last voxel. With res 4 over 0 to 10, p =
  // 7 gives 2.8 and voxel 2, while p = 10 gives 4 and is pulled back to 3. Both clamps come before
  // the cast because converting an out-of-range float to an unsigned integer is undefined.
  if (g > float(res - 1)) {
    return res - 1;
  }
  return uint32_t(g);
}

} // namespace

// ---------------------------------------------------------------------------

OverhangDetectorFDM::OverhangDetectorFDM(float unit, const float *origin, const EnumerableSettings *settings)
    : m_Unit(unit), m_Origin{origin[0], origin[1]}, m_Settings(settings)
{
}

float OverhangDetectorFDM::supportNozzleMM() const
{
  const int32_t extruder = m_Settings->getInt("support_extruder");
  // The diameter is stored under one key per extruder: support extruder 1 reads
  // "nozzle_diameter_mm_1".
  return m_Settings->getFloat("nozzle_diameter_mm_" + std::to_string(extruder));
}

void OverhangDetectorFDM::detectOverhangs(const std::vector<ToolpathNode::Ptr> &slices,
                                          const std::vector<ClipperLib::Paths> &surfaces, const SlicingPlan &plan,
                                          std::vector<OverhangPoint> &out, bool internal)
{
  // Later steps index the plan by slice number, so a plan shorter than the slices must stop here.
  // A short surface list is tolerated instead: a missing entry counts as an empty area, on which
  // nothing rests.
  if (size_t(plan.numSlices()) < slices.size()) {
    throw Cadmo::Errors::Fatal("[OverhangDetectorFDM] %u slices for a plan of %d slices", unsigned(slices.size()),
                               plan.numSlices());
  }
  m_MaxBridgeLength = m_Settings->getFloatOr("support_max_bridge_len_mm", 10.0f);
  // The caller's vector may already hold points. Everything before this index is left untouched,
  // and the later passes work only on the tail.
  const size_t first = out.size();
  const ClipperLib::Paths none;
  std::vector<OverhangPoint> candidates;
  std::vector<OverhangPoint> sliceCandidates;
  // Slice 0 rests on the plate: nothing of it is a candidate.
  for (size_t i = 1; i < slices.size(); ++i) {
    const float w = supportNozzleMM() / m_Unit;
    const size_t below = internal ? i - 1 : i;
    const ClipperLib::Paths &resting = below < surfaces.size() ? surfaces[below] : none;
    ClipperLib::Paths shrunk;
    // A vertex close to the rim of the resting area is still a candidate, though it is supported.
    // With a 0.4 mm nozzle and 0.05 mm per unit, w is 8 and the area shrinks by 4 units on each
    // side.
    PathTools::offsetContours(resting, -0.5f * w, shrunk, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
    const Area restingArea(resting);
    const Area shrunkArea(shrunk);
    sliceCandidates.clear();
    collectSliceOverhangs(int(i), slices[i], restingArea, shrunkArea, internal, sliceCandidates);
    candidates.insert(candidates.end(), sliceCandidates.begin(), sliceCandidates.end());
  }
  if (candidates.empty()) {
    return;
  }
  // By slice; the candidates of one slice keep their order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const OverhangPoint &a, const OverhangPoint &b) { return a.slice < b.slice; });
  // Thinning keeps the earlier of two close points, so after the sort the lower slice wins. It
  // also preserves the order, which filterByHeight needs to stop its scan early.
  thinOut(candidates, plan, out);
  applyInterdictionField(plan, out, first);
  if (internal) {
    for (size_t k = first; k < out.size(); ++k) {
      out[k].clearance = FLT_MAX;
    }
  } else {
    filterByHeight(out, first, surfaces, plan);
  }
}

void OverhangDetectorFDM::collectSliceOverhangs(int s, const ToolpathNode::Ptr &node, const Area &resting,
                                                const Area &shrunk, bool internal,
                                                std::vector<OverhangPoint> &candidates) const
{
  bool skipInfills = false;
  if (!internal) {
    // An absent "support_infills" counts as false. Infill that is also a cover is tested
    // regardless, and internal mode tests all infill.
    skipInfills = !(m_Settings->hasSetting("support_infills") && m_Settings->getBool("support_infills"));
  }
  const double L = double(m_MaxBridgeLength / m_Unit);
  // A bridge length below one unit would sample every unit anyway.
  const double step = L >= 1.0 ? L : 1.0;
  std::vector<uint8_t> supported, wellInside, required;

  // The node's paths, then each child's subtree in order, without recursion
  // (region trees nest once per shell).
  std::vector<const ToolpathNode *> pending;
  if (!node.isNull()) {
    pending.push_back(node.raw());
  }
  while (!pending.empty()) {
    const ToolpathNode *current = pending.back();
    pending.pop_back();
    // Pushed in reverse because the stack hands back the last entry first; this way the first
    // child's whole subtree is finished before the second child starts.
    for (auto child = current->children.rbegin(); child != current->children.rend(); ++child) {
      if (!child->isNull()) {
        pending.push_back(child->raw());
      }
    }
    for (const Path::Ptr &path : current->paths) {
      if (path.isNull()) {
        continue;
      }
      const int type = path->getType();
      if (skipInfills && (type & PathType::e_Infill) != 0 && (type & PathType::e_Cover) == 0) {
        continue;
      }
      const std::vector<v2i> &outline = path->outline();
      const int n = int(outline.size());
      if (n < 2) {
        continue;
      }
      const bool closed = path->isCyclic();
      supported.assign(size_t(n), 0);
      wellInside.assign(size_t(n), 0);
      required.assign(size_t(n), 0);
      for (int v = 0; v < n; ++v) {
        const ClipperLib::IntPoint p = toClipper(outline[size_t(v)]);
        // The two flags serve different ends: supported decides where unsupported runs begin and
        // end, wellInside decides which vertices become candidates. A vertex on the rim strip is
        // supported yet not well inside, so it is emitted without being required.
        supported[size_t(v)] = s == 0 || resting.contains(p);
        wellInside[size_t(v)] = s == 0 || shrunk.contains(p);
      }
      // Must run before the candidates are emitted, as it fills required. It marks only vertices
      // outside the resting area; these also lie outside the shrunk one, so the next loop emits
      // them all.
      splitUnsupportedSpans(outline, closed, supported, required);
      for (int v = 0; v < n; ++v) {
        if (!wellInside[size_t(v)]) {
          const v2i &q = outline[size_t(v)];
          candidates.push_back(makePoint(q.x(), q.y(), s, outlineTangent(outline, closed, v), required[size_t(v)]));
        }
      }
      // Edges longer than a bridge: samples one bridge length apart, centred
      // on the edge.
      if (s == 0) {
        continue;
      }
      // A closed outline has one more edge, from the last vertex back to the first. If the last
      // vertex repeats the first, that edge has length 0 and is skipped by the length test.
      const int edges = closed ? n : n - 1;
      for (int k = 0; k < edges; ++k) {
        const v2i &a = outline[size_t(k)];
        const v2i &b = outline[size_t((k + 1) % n)];
        const double dx = double(b.x()) - double(a.x());
        const double dy = double(b.y()) - double(a.y());
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > L)) {
          continue;
        }
        // Half of what remains after whole steps goes to each end. With d = 250 and step = 100 the
        // rest is 50, so samples fall at 25, 125 and 225. When d is an exact multiple, e is 0 and
        // the first sample coincides with vertex a; thinOut drops such duplicates.
        const double e = (d - std::floor(d / step) * step) * 0.5;
        const v2f tangent(float(dx / d), float(dy / d));
        for (double t = e; t < d; t += step) {
          const ClipperLib::IntPoint q(ClipperLib::cInt(double(a.x()) + dx * t / d),
                                       ClipperLib::cInt(double(a.y()) + dy * t / d));
          if (!shrunk.contains(q)) {
            candidates.push_back(makePoint(q.X, q.Y, s, tangent, !resting.contains(q)));
          }
        }
      }
    }
  }
}

void OverhangDetectorFDM::splitUnsupportedSpans(const std::vector<v2i> &outline, bool closed,
                                                std::vector<uint8_t> &supported,
                                                std::vector<uint8_t> &required) const
{
  const int n = int(outline.size());
  if (n == 0) {
    return;
  }
  // An open end has no neighbour to bridge to, so an unsupported one must be held up itself.
  // Marking both ends as supported also guarantees that the search for the next supported vertex
  // stops inside the outline.
  if (!closed) {
    for (const int end : {0, n - 1}) {
      if (!supported[size_t(end)]) {
        supported[size_t(end)] = 1;
        required[size_t(end)] = 1;
      }
    }
  } else if (std::find(supported.begin(), supported.end(), uint8_t(1)) == supported.end()) {
    // A loop hanging entirely in the air has no vertex to start from, so vertex 0 becomes its
    // anchor. Without it the scan would find no run, and nothing of the loop would be required.
    supported[0] = 1;
    required[0] = 1;
  }
  const int last = closed ? n : n - 1;
  int i = 0;
  while (i < last) {
    if (supported[size_t(i)] && !supported[size_t((i + 1) % n)]) {
      // The next supported vertex, counting on past the end of a closed
      // outline (an open one ends supported).
      int j = i + 2;
      while (!supported[size_t(j % n)]) {
        ++j;
      }
      // The right index may exceed n. In a closed outline of 6 vertices with only vertex 4
      // supported, i = 4 and j = 10, so the run covers 5, 0, 1, 2 and 3. The scan passed over the
      // vertices at the start because they did not follow a supported one.
      refineSpan(outline, i, j, supported, required);
      i = j;
    } else {
      ++i;
    }
  }
}

void OverhangDetectorFDM::refineSpan(const std::vector<v2i> &outline, int left, int right,
                                     std::vector<uint8_t> &supported, std::vector<uint8_t> &required) const
{
  const int n = int(outline.size());
  const float tolerance = m_Tolerance / m_Unit;
  auto at = [&](int k) -> const v2i & { return outline[size_t(k % n)]; };
  // Runs still to refine, the left part of a cut first; outlines reach 10^5
  // vertices, so no recursion.
  std::vector<std::pair<int, int>> pending = {{left, right}};
  while (!pending.empty()) {
    const auto [l, r] = pending.back();
    pending.pop_back();
    if (r - l < 2) {
      continue;
    }
    const v2i &P = at(l);
    const v2i &Q = at(r);
    const double dx = double(Q.x()) - double(P.x());
    const double dy = double(Q.y()) - double(P.y());
    int cut = -1;
    // P equals Q when a run goes once round a loop back to its only anchor; the chord then has no
    // direction to measure from. This case and too long a chord are halved by vertex count, not by
    // length: l = 4, r = 10 gives cut 7, which is vertex 1 of 6.
    if (P == Q || std::sqrt(dx * dx + dy * dy) * double(m_Unit) > double(m_MaxBridgeLength)) {
      cut = (l + r) / 2;
    } else {
      const Cadmo::Math::v3f a(float(P.x()), float(P.y()), 0.0f);
      const Cadmo::Math::v3f b(float(Q.x()), float(Q.y()), 0.0f);
      float farthest = -1.0f;
      int index = -1;
      for (int k = l + 1; k < r; ++k) {
        const v2i &v = at(k);
        const float d = Cadmo::Geometry::pointSegmentDistance(Cadmo::Math::v3f(float(v.x()), float(v.y()), 0.0f), a, b);
        if (d > farthest) {
          farthest = d;
          index = k;
        }
      }
      if (farthest <= tolerance) {
        continue; // a bridge
      }
      // A short chord with too much sag is cut at its farthest vertex, the first one on a tie. At
      // 0.05 mm per unit the 1 mm tolerance is 20 units, so a vertex 30 units off the chord forces
      // a cut.
      cut = index;
    }
    supported[size_t(cut % n)] = 1;
    required[size_t(cut % n)] = 1;
    // The cut lies strictly between l and r, so both parts are shorter than the run and the loop
    // ends.
    pending.emplace_back(cut, r);
    pending.emplace_back(l, cut);
  }
}

v2f OverhangDetectorFDM::outlineTangent(const std::vector<v2i> &outline, bool closed, int k)
{
  const int n = int(outline.size());
  v2i d(0, 0);
  if (closed && n >= 3) {
    // Treats the last vertex of a closed outline as a repeat of the first. A square stored as 5
    // vertices has m = 4, so k = 0 and k = 4 both take the direction from vertex 3 to vertex 1.
    const int m = n - 1;
    const int kk = k % m;
    d = outline[size_t((kk + 1) % m)] - outline[size_t((kk + m - 1) % m)];
  } else if (n >= 2) {
    if (k == 0) {
      d = outline[1] - outline[0];
    } else if (k == n - 1) {
      d = outline[size_t(n - 1)] - outline[size_t(n - 2)];
    } else {
      d = outline[size_t(k + 1)] - outline[size_t(k - 1)];
    }
  }
  const double x = double(d.x());
  const double y = double(d.y());
  const double length = std::sqrt(x * x + y * y);
  // Neighbours at the same place would otherwise lead to a division by zero.
  if (length <= 1e-9) {
    return v2f(0.0f, 0.0f);
  }
  return v2f(float(x / length), float(y / length));
}

void OverhangDetectorFDM::thinOut(const std::vector<OverhangPoint> &candidates, const SlicingPlan &plan,
                                  std::vector<OverhangPoint> &out) const
{
  const float spacing = m_Settings->getFloatOr("support_spacing_min_mm", 2.0f);
  auto position = [&](const OverhangPoint &p) {
    // The distance is spatial, so points of different slices thin each other too: with 2 mm
    // spacing, a point 1.8 mm straight above a kept one is dropped and one 2.4 mm above stays.
    return Cadmo::Math::v3d(double(p.x) * double(m_Unit), double(p.y) * double(m_Unit),
                            plan.m_Slices[size_t(p.slice)].first - plan.bottom());
  };
  std::vector<Cadmo::Math::v3d> kept;
  for (const OverhangPoint &c : candidates) {
    const Cadmo::Math::v3d pc = position(c);
    bool close = false;
    // Every comparison, as the spacing asks (quadratic in the points kept).
    for (const Cadmo::Math::v3d &pk : kept) {
      const double d = Cadmo::Math::length(pc - pk);
      // The first test removes coincident points even when the spacing is set to 0. The first
      // candidate wins, whatever its required flag.
      if (d < 1e-6 || d < double(spacing)) {
        close = true;
        break;
      }
    }
    if (!close) {
      out.push_back(c);
      kept.push_back(pc);
    }
  }
}

void OverhangDetectorFDM::applyInterdictionField(const SlicingPlan &plan, std::vector<OverhangPoint> &out,
                                                 size_t first) const
{
  const auto field = m_Settings->findSettingData("support_interdiction_field");
  if (field.isNull() || !field->isField()) {
    return;
  }
  const SettingFieldGrid &grid = field->field;
  const auto &box = field->field_box;
  for (size_t k = first; k < out.size(); ++k) {
    OverhangPoint &p = out[k];
    // The field lives in the model's frame, so x and y are converted to mm and shifted by the
    // origin; z is the middle of the slice.
    const float pos[3] = {float(p.x) * m_Unit + m_Origin[0], float(p.y) * m_Unit + m_Origin[1],
                          float(plan.middle(p.slice))};
    const uint32_t ix = voxelIndex(pos[0], box.mins[0], box.maxs[0], grid.xsize);
    const uint32_t iy = voxelIndex(pos[1], box.mins[1], box.maxs[1], grid.ysize);
    const uint32_t iz = voxelIndex(pos[2], box.mins[2], box.maxs[2], grid.zsize);
    // The first channel must be at least 192 of 255, as 191 / 255 is just under 0.75. The point
    // stays in the list, but filterByHeight then applies its stricter rule for points that are not
    // required.
    if (float(grid.at(ix, iy, iz)[0]) / 255.0f > 0.75f) {
      p.required = false;
    }
  }
}

void OverhangDetectorFDM::filterByHeight(std::vector<OverhangPoint> &out, size_t first,
                                         const std::vector<ClipperLib::Paths> &surfaces,
                                         const SlicingPlan &plan) const
{
  const float f = m_Settings->getFloat("support_overhang_overlap_fraction");
  const float nozzle = supportNozzleMM();
  const float wu = nozzle / m_Unit;
  for (size_t k = first; k < out.size(); ++k) {
    out[k].clearance = FLT_MAX;
  }
  if (out.size() == first) {
    return;
  }
  const double bottom0 = plan.m_Slices.front().first;
  const ClipperLib::Paths none;
  int64_t start = int64_t(out.size()) - 1;
  // Surfaces are visited from the top down and points from the last back, so for each point the
  // nearer surfaces come first. Slice 0 is not tried as a surface.
  for (int n = plan.numSlices() - 1; n >= 1; --n) {
    const double bottomN = plan.m_Slices[size_t(n)].first;
    const Area area(size_t(n) < surfaces.size() ? surfaces[size_t(n)] : none);
    for (int64_t k = start; k >= int64_t(first); --k) {
      OverhangPoint &p = out[size_t(k)];
      const double bottomP = plan.m_Slices[size_t(p.slice)].first;
      // Points are in slice order, so all remaining ones lie below this surface too.
      if (bottomP < bottomN) {
        break;
      }
      if (bottomP == bottomN) {
        continue;
      }
      const double h = bottomP - bottomN;
      if (h > 100.0) {
        p.clearance = float(std::min(100.0, bottomN - bottom0));
        // Lower slices lie farther still: they need not look at this point.
        start = k - 1;
      } else if (p.clearance > 100.0f) {
        // The margin grows with the drop until it reaches one nozzle width. With f = 0.5, 0.05 mm
        // per unit and a 0.4 mm nozzle, h = 0.2 gives 4 units, and from h = 0.4 on it stays at 8.
        const float radius = std::min(float(2.0 * (1.0 - double(f)) * h / double(m_Unit)), wu);
        const ClipperLib::IntPoint q(p.x, p.y);
        // A required point accepts a surface at any height below it; another point only one more
        // than a nozzle diameter down. The first hit stands against lower surfaces within 100 mm,
        // since the clearance is then no longer above 100.
        if (area.containsWithMargin(q, radius) && (p.required || h > double(nozzle))) {
          p.clearance = float(h);
        }
      }
    }
  }
}
