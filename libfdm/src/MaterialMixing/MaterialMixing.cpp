/*
 * Samples the painted colour along each layer's paths as filament ratios and drives the stages
 * that turn these into micro-layers. solve fixes the order: setup rebuilds m_Layers, which the
 * mixture, ordering and planning stages then work on. Within setup, samplePath walks a path and
 * asks mixtureAt for the colour at each position; mixtureAt reads the field through
 * m_FieldTransform and finishes with normalizeRatios.
 */
#include "MaterialMixing/MaterialMixing.h"

#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Time.h"

#include "MetricsFDM.h"
#include "geometry/SegmentTree.h"
#include "SettingFieldGrid.h"

MaterialMixing::MaterialMixing(int numBaseFilaments, const SettingFieldGrid &field, const Matrix &fieldTransform)
  : m_NumBaseFilaments(numBaseFilaments), m_FieldTransform(fieldTransform)
{
  // The settings check refuses such prints before a run; this guards callers
  // that skip it (the ratio tuples hold five components).
  if (numBaseFilaments > e_MaxBaseFilaments) {
    throw Cadmo::Errors::Fatal("m_NumBaseFilaments <= 5");
  }
  if (numBaseFilaments < 1) {
    throw Cadmo::Errors::Fatal("m_NumBaseFilaments >= 1");
  }
  m_Field.grid = &field;
}

int MaterialMixing::numBaseFilaments(const MetricsFDM &metrics)
{
  // A null cell counts as 1 and so falls back to the extruder count. A mix count of 3 wins even
  // with a single extruder.
  const int32_t mixCount = metrics.m_MixCountCells[0] != nullptr ? *metrics.m_MixCountCells[0] : 1;
  return mixCount > 1 ? mixCount : metrics.extruder_count;
}

MaterialMixing::Matrix MaterialMixing::fieldTransform(const Cadmo::Geometry::AAB<3, float> &box,
                                                      const Cadmo::Math::v2f &origin, double firstSliceBottom)
{
  using Cadmo::Math::v3f;
  const v3f extent = box.maxs - box.mins;
  const Matrix S = Cadmo::Math::scaleMatrix(v3f(1.0f / extent[0], 1.0f / extent[1], 1.0f / extent[2]));
  const Matrix T1 = Cadmo::Math::translationMatrix(v3f(-box.mins[0], -box.mins[1], -box.mins[2]));
  const Matrix T2 = Cadmo::Math::translationMatrix(v3f(origin[0], origin[1], float(firstSliceBottom)));
  // The rightmost matrix acts first: add the origin, subtract the box corner, then scale. With
  // origin 15 and a box from 10 to 30, x = 5 becomes 20, then 10, then 0.5.
  return S * T1 * T2;
}

void MaterialMixing::solve(const MetricsFDM &metrics, std::vector<Layer::Ptr> &layers,
                           const std::vector<const SliceRegions *> &sliceContours)
{
  // Set before setup, which sizes each layer's mixtures by it. When setup is called on its own
  // with the initial -1, it uses the filament count instead.
  m_NumMicroLayers = m_NumBaseFilaments;
  setup(metrics, layers, sliceContours);
  {
    Cadmo::System::Timer timer("solve_base_mixtures");
    solveBaseMixtures(metrics);
  }
  {
    Cadmo::System::Timer timer("solve_ordering");
    solveOrdering();
  }
  planMicroLayerPaths(metrics, layers);
}

void MaterialMixing::setup(const MetricsFDM &metrics, const std::vector<Layer::Ptr> &layers,
                           const std::vector<const SliceRegions *> &sliceContours)
{
  if (sliceContours.size() != layers.size()) {
    throw Cadmo::Errors::Fatal("[MaterialMixing] %d slice contour sets for %d layers", int(sliceContours.size()),
                               int(layers.size()));
  }
  m_Layers.clear();
  m_Layers.resize(layers.size());
  const int micro = m_NumMicroLayers < 0 ? m_NumBaseFilaments : m_NumMicroLayers;
  ClipperLib::Paths contours;
  for (size_t L = 0; L < layers.size(); ++L) {
    const Layer &layer = *layers[L];
    MixingLayer &record = m_Layers[L];
    record.mixtures.assign(size_t(micro), t_Ratios(0.0f));
    record.num_micro_layers = micro;

    SegmentTree perimeters;
    for (const Path::Ptr &ptr : layer.getPaths()) {
      const Path &path = *ptr;
      if (!path.isPerimeter() || !path.isCyclic()) {
        continue;
      }
      const std::vector<v2i> &outline = path.outline();
      for (size_t j = 0; j < outline.size(); ++j) {
        // The modulo adds the closing segment from the last vertex back to the first, without
        // which the nearest-point search would see a gap.
        perimeters.insert(outline[j], outline[(j + 1) % outline.size()]);
      }
    }

    // The list is reused between layers. With a null contour set it stays empty, so mixtureAt
    // takes every point as outside and uses the nearest perimeter point if there is one.
    contours.clear();
    if (sliceContours[L] != nullptr) {
      for (const auto &entry : *sliceContours[L]) {
        contours.insert(contours.end(), entry.second.begin(), entry.second.end());
      }
    }

    const std::vector<Path::Ptr> &paths = layer.getPaths();
    record.paths.resize(paths.size());
    for (size_t j = 0; j < paths.size(); ++j) {
      const Path &path = *paths[j];
      MixingPath &mp = record.paths[j];
      mp.uses_mixing = false;
      if ((path.getType() & (PathType::e_Perimeter | PathType::e_Shell | PathType::e_Infill)) != 0) {
        mp.uses_mixing = true;
        samplePath(metrics, layer.height(), perimeters, contours, path, mp);
      }
    }
  }
}

void MaterialMixing::samplePath(const MetricsFDM &metrics, double z, const SegmentTree &perimeters,
                                const ClipperLib::Paths &contours, const Path &path, MixingPath &record) const
{
  using Cadmo::Math::v2f;
  const std::vector<v2i> &outline = path.outline();
  // A closed path has as many segments as vertices, an open one has one fewer. An open path of a
  // single vertex gives 0 and gets no samples.
  const int count = path.isCyclic() ? int(outline.size()) : int(outline.size()) - 1;
  if (count <= 0) {
    return;
  }
  const float mmPerInt = metrics.xy_mm_per_int;
  const float step = metrics.nozzle_diameter_mm[0];
  auto mm = [mmPerInt](const v2i &p) { return v2f(float(p[0]) * mmPerInt, float(p[1]) * mmPerInt); };
  auto colourAt = [&](const v2f &p) {
    return mixtureAt(metrics, Cadmo::Math::v3d(double(p[0]), double(p[1]), z), perimeters, contours);
  };
  // Declared outside the loop because the final sample after it needs the end of the last segment.
  v2f B(0.0f);
  for (int i = 0; i < count; ++i) {
    const v2f A = mm(outline[size_t(i)]);
    B = mm(outline[size_t(i + 1) % outline.size()]);
    const v2f AB = B - A;
    const float length = std::sqrt(AB[0] * AB[0] + AB[1] * AB[1]);
    const v2f u = length > 1e-9f ? AB / length : v2f(0.0f);
    // A step that is not positive would never leave the segment's start.
    if (!(step > 0.0f) || !(length > 1e-9f)) {
      continue;
    }
    for (int k = 0;; ++k) {
      // Computed from k rather than by adding steps, so rounding errors do not build up. The count
      // restarts at each vertex: a 1 mm segment with a 0.4 mm nozzle is sampled at 0, 0.4 and 0.8
      // mm.
      const v2f P = A + u * (float(k) * step);
      const v2f d = P - A;
      const float along = u[0] * d[0] + u[1] * d[1];
      // The end point itself is excluded, as the next segment samples it as its own start. Written
      // as a negation, the test also ends the loop on not-a-number.
      if (!(length > along)) {
        break;
      }
      record.samples.push_back(Sample{i, along / length});
      record.colors.push_back(colourAt(P));
    }
  }
  // Closes the sampling at the very end of the path, so even a path whose segments were all
  // skipped has one sample. On a closed path this is the position of vertex 0 again.
  record.samples.push_back(Sample{count - 1, 1.0f});
  record.colors.push_back(colourAt(B));
}

MaterialMixing::t_Ratios MaterialMixing::mixtureAt(const MetricsFDM &metrics, const Cadmo::Math::v3d &position,
                                                   const SegmentTree &perimeters,
                                                   const ClipperLib::Paths &contours) const
{
  const double mmPerInt = double(metrics.xy_mm_per_int);
  const v2i q(int32_t(std::llround(position[0] / mmPerInt)), int32_t(std::llround(position[1] / mmPerInt)));
  v2d point{double(q[0]), double(q[1])};
  if (!perimeters.empty()) {
    bool outside = true;
    const ClipperLib::IntPoint ip(q[0], q[1]);
    for (const ClipperLib::Path &contour : contours) {
      // Clipper returns 0 only for a point strictly outside, so one on the boundary counts as
      // inside. Each contour is tested alone: a point in a hole still lies inside the outer
      // contour and keeps its own position.
      if (ClipperLib::PointInPolygon(ip, contour) != 0) {
        outside = false;
        break;
      }
    }
    if (outside) {
      v2d closest(0.0);
      double distance = 0.0;
      perimeters.findClosest(q, closest, distance);
      // Both the rounded position and the nearest point are in integer path units; the conversion
      // back to mm follows for either. Without closed perimeters the point is never moved.
      point = closest;
    }
  }
  const Cadmo::Math::v3f p(float(point[0] * mmPerInt), float(point[1] * mmPerInt), float(position[2]));
  const Cadmo::Math::v3f f = m_FieldTransform.mulPoint(p);
  const Cadmo::Math::v4f c = m_Field.sample(f);

  const int n = m_NumBaseFilaments;
  t_Ratios r(0.0f);
  float painted = 0.0f;
  for (int i = 0; i + 1 < n; ++i) {
    r[i] = c[i] < 0.0f ? 0.0f : c[i] > 1.0f ? 1.0f : c[i];
    painted += c[i];
  }
  // The field stores n - 1 components and the last filament takes the remainder: with n = 3, (0.2,
  // 0.3) gives (0.2, 0.3, 0.5). If the painted sum exceeds 1 the remainder is 0, and (0.8, 0.6) is
  // scaled to about (0.57, 0.43, 0).
  r[n - 1] = std::max(1.0f - painted, 0.0f);
  // No threshold here, so small painted amounts are still present in the samples.
  normalizeRatios(metrics, r, n, false);
  return r;
}

void MaterialMixing::normalizeRatios(const MetricsFDM &metrics, t_Ratios &ratios, int count, bool threshold)
{
  normalizeRatios(metrics.mixing_ratio_min_threshold, ratios, count, threshold);
}

void MaterialMixing::normalizeRatios(float threshold, t_Ratios &ratios, int count, bool applyThreshold)
{
  // Keeps the loops within the tuple's components, whatever count the caller passes.
  count = std::clamp(count, 0, int(t_Ratios::e_Size));
  for (;;) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) {
      // Not-a-number counts as 0.
      ratios[i] = ratios[i] > 0.0f ? (ratios[i] < 1.0f ? ratios[i] : 1.0f) : 0.0f;
      sum += ratios[i];
    }
    // All zero: there is nothing to scale.
    if (!(sum > 0.0f)) {
      return;
    }
    for (int i = 0; i < count; ++i) {
      ratios[i] /= sum;
    }
    if (!applyThreshold) {
      return;
    }
    bool zeroes = false, keeps = false;
    int largest = -1;
    for (int i = 0; i < count; ++i) {
      if (ratios[i] > 0.0f && ratios[i] < threshold) {
        zeroes = true;
      } else if (ratios[i] > 0.0f) {
        keeps = true;
      }
      // The strict comparison keeps the first of equal values.
      if (largest < 0 || ratios[i] > ratios[largest]) {
        largest = i;
      }
    }
    if (!zeroes) {
      return;
    }
    // With a threshold of 0.4, three equal values of about 0.33 would all vanish; instead the
    // result is (1, 0, 0).
    if (!keeps) {
      // Every value is below the threshold: the largest one prints alone.
      for (int i = 0; i < count; ++i) {
        ratios[i] = i == largest ? 1.0f : 0.0f;
      }
      return;
    }
    for (int i = 0; i < count; ++i) {
      if (ratios[i] > 0.0f && ratios[i] < threshold) {
        // The next pass rescales what is left: with a threshold of 0.1, (0.05, 0.35, 0.6) becomes
        // (0, 0.35, 0.6) and then about (0, 0.37, 0.63). Each repeat has zeroed at least one
        // value, so the loop ends.
        ratios[i] = 0.0f;
      }
    }
  }
}
