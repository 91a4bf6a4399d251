// ToolpathProcessor: thickening of thin features (stage 1). Parts of a brush's
// contours thinner than about 1.7 nozzle widths are grown towards the nozzle
// width times "thickening_ratio", measured by probing across them from their
// edges. Grid units of "xy_mm_per_int" mm throughout.
#include "ToolpathProcessor.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "MetricsFDM.h"
#include "PathTools.h"
#include "geometry/SegmentTree.h"

namespace {

// The larger side of a contour set's bounding box.
int64_t largerSide(const ClipperLib::Paths &paths)
{
  const v4i box = PathTools::boundingBox(paths);
  return std::max(int64_t(box[2]) - int64_t(box[0]), int64_t(box[3]) - int64_t(box[1]));
}

// Rounds a coordinate to the nearest integer.
int roundCoord(double v) { return int(std::lround(v)); }

} // namespace

void ToolpathProcessor::thickenThinFeatures(SliceRegions &slice) const
{
  for (auto &[brush, contours] : slice) {
    std::vector<ClipperLib::Paths> islands;
    PathTools::unionContoursEvenOdd(contours, islands);
    ClipperLib::Paths additions;
    for (const ClipperLib::Paths &island : islands) {
      thickenThinIsland(island, additions, brush);
    }
    if (additions.empty()) {
      continue;
    }
    ClipperLib::Paths merged;
    PathTools::unionContours(contours, additions, merged);
    contours.swap(merged);
  }
}

void ToolpathProcessor::thickenThinIsland(const ClipperLib::Paths &island, ClipperLib::Paths &additions,
                                          int32_t brush) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const int32_t extruder = metrics.brushes[size_t(brush)].extruder;
  const double W = double(metrics.extruderWidthInUnits(extruder));
  const int32_t Wr = metrics.extruderWidthInUnitsRounded(extruder);
  const double twoMM = 2.0 / double(metrics.xy_mm_per_int);
  const double target = W * double(metrics.thickening_ratio);

  // 1-4. The thin parts: what an opening (erode 0.85 W, dilate 1.0625 W)
  // does not give back; of a large island only pieces of at least 2 mm.
  const bool small = double(largerSide(island)) < twoMM;
  ClipperLib::Paths core = island;
  PathTools::openingOffset(core, float(0.85 * W), float(1.0625 * W), ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::PolyTree thinTree;
  PathTools::differenceToTree(island, core, thinTree, true, true);
  std::vector<ClipperLib::Paths> pieces;
  PathTools::groupPolygons(thinTree, pieces);
  ClipperLib::Paths K;
  for (const ClipperLib::Paths &piece : pieces) {
    if (small || double(largerSide(piece)) >= twoMM) {
      K.insert(K.end(), piece.begin(), piece.end());
    }
  }
  if (K.empty()) {
    return;
  }

  // 5-6. Every edge in a segment tree, its id its index over all edges of K;
  // the left-hand (inward) unit normal of each.
  SegmentTree tree;
  std::vector<v2d> normals;
  for (const ClipperLib::Path &contour : K) {
    const size_t n = contour.size();
    for (size_t k = 0; k < n; ++k) {
      const ClipperLib::IntPoint &a = contour[k];
      const ClipperLib::IntPoint &b = contour[(k + 1) % n];
      tree.insert(v2i(int(a.X), int(a.Y)), v2i(int(b.X), int(b.Y)),
                  reinterpret_cast<void *>(static_cast<intptr_t>(normals.size())));
      const double dx = double(b.X - a.X);
      const double dy = double(b.Y - a.Y);
      const double l = std::sqrt(dx * dx + dy * dy);
      normals.push_back(l > 1e-9 ? v2d(-dy / l, dx / l) : v2d(0.0, 0.0));
    }
  }

  // 7. Probes of length 1.25 W across the material from samples every s
  // units along each edge; with s = 0 (Wr below 4) nothing is sampled.
  const int32_t s = Wr / 4;
  const double probe = 1.25 * W;
  std::vector<std::vector<double>> corrections(K.size());
  std::vector<std::vector<int>> counts(K.size());
  size_t id = 0;
  for (size_t c = 0; c < K.size(); ++c) {
    const ClipperLib::Path &contour = K[c];
    const size_t n = contour.size();
    corrections[c].assign(n, 0.0);
    counts[c].assign(n, 0);
    if (s <= 0) {
      id += n;
      continue;
    }
    for (size_t k = 0; k < n; ++k, ++id) {
      const size_t kb = (k + 1) % n;
      const v2d a(double(contour[k].X), double(contour[k].Y));
      const v2d b(double(contour[kb].X), double(contour[kb].Y));
      const v2d ab = b - a;
      const double l = std::sqrt(ab.x() * ab.x() + ab.y() * ab.y());
      const v2d d = l > 1e-9 ? ab / l : v2d(0.0, 0.0);
      const v2d &normal = normals[id];
      // A small island drawn with edges shorter than the step (a round pin)
      // is sampled once in the middle of each edge: it is thickened too.
      const int64_t every = int64_t(std::floor(l / double(s)));
      const bool once = small && every == 0 && l > 1e-9;
      const int64_t samples = once ? 1 : every;
      for (int64_t m = 0; m < samples; ++m) {
        const v2d S = once ? a + d * (l / 2.0) : a + d * (double(s) * (double(m) + 0.5));
        const v2d E = S + normal * probe;
        const v2i from(roundCoord(S.x()), roundCoord(S.y()));
        const v2i to(roundCoord(E.x()), roundCoord(E.y()));
        v2d hit;
        void *data = nullptr;
        void *self = reinterpret_cast<void *>(static_cast<intptr_t>(id));
        if (!tree.firstIntersection(from, to, hit, &data, self)) {
          ++counts[c][k];
          ++counts[c][kb];
          continue;
        }
        const v2d &other = normals[size_t(reinterpret_cast<intptr_t>(data))];
        if (std::fabs(normal.x() * other.x() + normal.y() * other.y()) <= 0.7) {
          continue;
        }
        const v2d gap = S - hit;
        const double t = std::sqrt(gap.x() * gap.x() + gap.y() * gap.y());
        const double correction = std::fabs(target - t);
        corrections[c][k] += correction;
        corrections[c][kb] += correction;
        ++counts[c][k];
        ++counts[c][kb];
      }
    }
  }

  // 8. Per-vertex means and their mean M over the sampled vertices.
  double sum = 0.0;
  int sampled = 0;
  for (size_t c = 0; c < K.size(); ++c) {
    for (size_t v = 0; v < K[c].size(); ++v) {
      if (counts[c][v] > 0) {
        corrections[c][v] /= double(counts[c][v]);
        sum += corrections[c][v];
        ++sampled;
      }
    }
  }

  // 9-10. A small island grows uniformly by M, anything else vertex by vertex.
  ClipperLib::Paths grown;
  if (small && sampled > 0) {
    PathTools::offsetContours(K, float(sum / double(sampled)), grown, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  } else {
    PathTools::variableOffset(K, corrections, grown);
  }
  additions.insert(additions.end(), grown.begin(), grown.end());
}
