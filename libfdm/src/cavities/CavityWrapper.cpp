// The cavity wrapper: units, per-slice stores, the top-down schedule and the
// emission of one layer's walls with their dependencies.
#include "CavityWrapper.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <set>
#include <string>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/Contour.h"
#include "geometry/SegmentTree.h"

#include "CavityBridgeLines.h"
#include "CavityDiscs.h"
#include "MetricsFDM.h"
#include "PathType.h"

using Cadmo::Errors::Fatal;

namespace {

inline bool same(const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b) { return a.X == b.X && a.Y == b.Y; }

// Scaling can make neighbouring points coincide; dropping the repeats as they arise keeps
// zero-length edges out of the converted paths.
void pushDistinct(ClipperLib::Path &p, const ClipperLib::IntPoint &q)
{
  if (p.empty() || !same(p.back(), q)) {
    p.push_back(q);
  }
}

// Rounds to the nearest unit, halves away from zero, whereas toMicrons truncates. With m = 2.5, 6
// um gives 2.4 and so 2, and 7 um gives 2.8 and so 3.
ClipperLib::IntPoint toUnitPoint(const ClipperLib::IntPoint &q, double m)
{
  return ClipperLib::IntPoint(ClipperLib::cInt(std::llround(double(q.X) / m)),
                              ClipperLib::cInt(std::llround(double(q.Y) / m)), 0);
}

// One micrometre wall as a path of the layer.
Path::Ptr emitWall(const ClipperLib::Path &wall, double m, int tool)
{
  // Closedness is read from the wall before conversion, because toUnits strips repeated end points
  // and puts one back only when told to.
  const bool closed = wall.size() >= 2 && same(wall.back(), wall.front());
  const ClipperLib::Path units = CavityWrapper::toUnits(wall, m, closed);
  std::vector<v2i> outline;
  outline.reserve(units.size());
  for (const ClipperLib::IntPoint &q : units) {
    outline.emplace_back(int32_t(q.X), int32_t(q.Y));
  }
  std::vector<v2i> simplified;
  // A wall that collapsed still yields a path, with an empty outline, so the positions in
  // classifyAndEmit keep matching the stored walls.
  if (outline.size() >= 2) {
    Cadmo::Geometry::Contour::simplifyPolyline(outline, simplified, 3.0f);
  }
  return Path::Ptr(new Path(simplified, PathType::e_Infill | PathType::e_Cavity, tool, 0, false));
}

} // namespace

CavityWrapper::CavityWrapper(int brush, double erosionThicknessMM, double tubularityBound, int numLevels,
                             bool stickyWalls, bool crossTearing)
    : m_Brush(brush), m_ErosionThicknessMM(erosionThicknessMM), m_TubularityBound(tubularityBound),
      m_NumLevels(numLevels), m_StickyWalls(stickyWalls), m_CrossTearing(crossTearing ? 1 : 0)
{
}

CavityWrapper::~CavityWrapper() = default;

// Converts in place, truncating toward zero: with m = 2.5, unit 3 becomes 7 um. Closing points
// equal to the first are removed, as the region paths are implicitly closed, and a path left with
// fewer than two points is emptied but keeps its place in the list.
void CavityWrapper::toMicrons(ClipperLib::Paths &paths, double m)
{
  for (ClipperLib::Path &path : paths) {
    ClipperLib::Path out;
    out.reserve(path.size());
    for (const ClipperLib::IntPoint &q : path) {
      pushDistinct(out, ClipperLib::IntPoint(ClipperLib::cInt(double(q.X) * m), ClipperLib::cInt(double(q.Y) * m), 0));
    }
    while (out.size() > 2 && same(out.back(), out.front())) {
      out.pop_back();
    }
    if (out.size() < 2) {
      out.clear();
    }
    path.swap(out);
  }
}

ClipperLib::Path CavityWrapper::toUnits(const ClipperLib::Path &path, double m, bool close)
{
  ClipperLib::Path out;
  out.reserve(path.size() + 1);
  for (const ClipperLib::IntPoint &q : path) {
    pushDistinct(out, toUnitPoint(q, m));
  }
  while (out.size() > 2 && same(out.back(), out.front())) {
    out.pop_back();
  }
  // The closing point is added after the stripping, so a closed wall ends on exactly one repeat of
  // its start. One that collapsed to a single point comes out as that point twice and passes the
  // size test below.
  if (close && !out.empty()) {
    out.push_back(out.front());
  }
  if (out.size() < 2) {
    out.clear();
  }
  return out;
}

void CavityWrapper::toUnitsOpen(const ClipperLib::Paths &in, double m, ClipperLib::Paths &out)
{
  out.clear();
  for (const ClipperLib::Path &p : in) {
    ClipperLib::Path u = toUnits(p, m, false);
    if (u.size() >= 2) {
      out.push_back(std::move(u));
    }
  }
}

// Two lookups: the brush number selects the key of the second, so brush 2 reads infill_extruder_2.
// A missing setting counts as 0 in both.
int CavityWrapper::infillExtruder(const MetricsFDM &metrics)
{
  const int brush = metrics.getIntOr("cavity_brush", 0);
  return metrics.getIntOr("infill_extruder_" + std::to_string(brush), 0);
}

void CavityWrapper::configure(const MetricsFDM *metrics)
{
  if (metrics == nullptr) {
    throw Fatal("[CavityWrapper] configure needs the FDM settings");
  }
  m_Metrics = metrics;
  // Dropped before the checks, so that a configure that throws leaves no maker behind and
  // checkSlice then refuses further work.
  m_Maker.reset();
  const double micronsPerUnit = double(metrics->xy_mm_per_int) * 1000.0;
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // rejected too.
  if (!(micronsPerUnit > 0.0) || !std::isfinite(micronsPerUnit)) {
    throw Fatal("[CavityWrapper] the setting 'xy_mm_per_int' must be a positive number (got %g)",
                double(metrics->xy_mm_per_int));
  }
  const int extruder = infillExtruder(*metrics);
  // The default of -1 makes a missing diameter fail the radius test below. A 0.4 mm nozzle gives a
  // radius of 200 um.
  const float nozzle = metrics->getFloatOr("nozzle_diameter_mm_" + std::to_string(extruder), -1.0f);
  const double r = double(nozzle) * 1000.0 * 0.5;
  if (!(r >= 1.0) || !std::isfinite(r)) {
    throw Fatal("[CavityWrapper] the nozzle of extruder %d (%g mm) is too small for cavities", extruder,
                double(nozzle));
  }
  m_NozzleRadius = r;
  // The nozzle radius is passed twice, as growth per slice and as w, so a cavity grows by one
  // nozzle radius from a slice to the one under it. Millimetres become micrometres here.
  m_Maker = std::make_unique<CavityMaker>(r, m_ErosionThicknessMM * 1000.0, m_TubularityBound, m_NumLevels, r,
                                          m_StickyWalls, m_CrossTearing != 0);
  m_MicronsPerUnit = micronsPerUnit;
}

// Replaces the stores of an earlier print with empty ones, so it has to run before the first
// addSlice.
void CavityWrapper::initialize(int numSlices)
{
  if (numSlices < 0) {
    throw Fatal("[CavityWrapper] a print of %d slices", numSlices);
  }
  m_NumSlices = numSlices;
  const size_t levels = size_t(numLevels());
  const size_t n = size_t(numSlices);
  m_Walls.assign(levels, std::vector<ClipperLib::Paths>(n));
  m_WallCores.assign(levels, std::vector<ClipperLib::Paths>(n));
  m_SliceRegions.assign(n, ClipperLib::Paths());
  m_Remainders.assign(n, ClipperLib::Paths());
  m_BridgesA.assign(n, ClipperLib::Paths());
  m_BridgesB.assign(n, ClipperLib::Paths());
}

void CavityWrapper::checkSlice(int slice, const char *operation) const
{
  if (!m_Maker) {
    throw Fatal("[CavityWrapper] %s before configure", operation);
  }
  if (slice < 0 || slice >= m_NumSlices) {
    throw Fatal("[CavityWrapper] %s: slice %d outside the %d slices of the print", operation, slice, m_NumSlices);
  }
}

void CavityWrapper::addSlice(int layer, const ClipperLib::Paths &perimeters, const ClipperLib::Paths &covers)
{
  if (m_MicronsPerUnit <= 0.0) {
    std::cerr << "FATAL ERROR: the scaling factor of CavityWrapper was not set.\n";
    CADMO_ASSERT(false);
  }
  checkSlice(layer, "addSlice");
  const int64_t r = m_Maker->radii().w;
  m_A = perimeters;
  m_B = covers;
  toMicrons(m_A, m_MicronsPerUnit);
  toMicrons(m_B, m_MicronsPerUnit);
  // Eroding by r, removing the covers and dilating by r drops what is narrower than a nozzle: at r
  // = 200 um a strip 300 um wide vanishes. As the covers are cut from the eroded shape, the result
  // may reach back over them by up to r.
  CavityDiscs::erode(m_A, r, m_T);
  {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(m_T, ClipperLib::ptSubject, true);
    clipper.AddPaths(m_B, ClipperLib::ptClip, true);
    clipper.Execute(ClipperLib::ctDifference, m_A, ClipperLib::pftPositive, ClipperLib::pftPositive);
  }
  CavityDiscs::dilate(m_A, r, m_T);
  // United with what the layer already holds, so several calls for one layer accumulate.
  ClipperLib::Clipper clipper;
  clipper.AddPaths(m_SliceRegions[size_t(layer)], ClipperLib::ptSubject, true);
  clipper.AddPaths(m_T, ClipperLib::ptClip, true);
  ClipperLib::Paths united;
  clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftPositive, ClipperLib::pftPositive);
  m_SliceRegions[size_t(layer)].swap(united);
}

// Stores copies of the walls and cores, then lets removeHole work on those copies for the leaf
// holes of the candidates, adding to the slice's two bridge lists. The candidates are those of the
// slice the maker processed last, which in buildSlice is the one below the given slice, except at
// slice 0.
void CavityWrapper::collect(int level, int slice, const ClipperLib::Paths &walls, const ClipperLib::Paths &cores)
{
  ClipperLib::Paths &w = m_Walls[size_t(level)][size_t(slice)];
  ClipperLib::Paths &k = m_WallCores[size_t(level)][size_t(slice)];
  w = walls;
  k = cores;
  for (const LocalMinima &candidate : m_Maker->candidateLocalMinima(level)) {
    for (const ClipperLib::Path &hole : candidate.leafHoles) {
      CavityBridges::removeHole(hole, w, k, m_NozzleRadius, m_BridgesA[size_t(slice)], m_BridgesB[size_t(slice)]);
    }
  }
}

// Steps must run once each in ascending order, because the maker carries its state from slice to
// slice. With 10 slices, step 0 processes slices 9 and 8 and collects 9, step 1 processes 7 and
// collects 8, and step 9 collects 0 without processing.
void CavityWrapper::buildSlice(int step)
{
  checkSlice(step, "buildSlice");
  const int levels = numLevels();
  const int c = m_NumSlices - 1 - step;
  // The remainder of a slice: what the deepest level left; with no level, the
  // whole slice region.
  auto remainder = [&](int slice) {
    m_Remainders[size_t(slice)] = levels > 0 ? m_Maker->remainder(levels - 1) : m_SliceRegions[size_t(slice)];
  };
  // Later steps find their slice already processed by the step before; the top one has no such
  // step.
  if (step == 0) {
    m_Maker->processSlice(c, m_SliceRegions[size_t(c)]);
    remainder(c);
    for (int j = 0; j < levels; ++j) {
      m_WallCores[size_t(j)][size_t(c)] = m_Maker->wallCores(j);
    }
  }
  if (c > 0) {
    m_Maker->processSlice(c - 1, m_SliceRegions[size_t(c - 1)]);
    // Taken at once, since the next processSlice replaces the remainder in the maker.
    remainder(c - 1);
    for (int j = 0; j < levels; ++j) {
      // Processing slice c - 1 has just moved the walls of slice c into the saved ones, while the
      // candidates now belong to c - 1.
      collect(j, c, m_Maker->savedWalls(j), m_Maker->savedWallCores(j));
    }
  } else {
    for (int j = 0; j < levels; ++j) {
      collect(j, 0, m_Maker->walls(j), m_Maker->wallCores(j));
    }
  }
}

void CavityWrapper::classifyAndEmit(int layer, float, std::vector<Path::Ptr> &walls,
                                    std::vector<PathDependency> &dependencies, ClipperLib::Paths &bridgesA,
                                    ClipperLib::Paths &bridgesB, ClipperLib::Paths &notCovered,
                                    const MetricsFDM &metrics)
{
  // Outputs are emptied before the slice check, so they hold nothing stale if it throws.
  walls.clear();
  dependencies.clear();
  bridgesA.clear();
  bridgesB.clear();
  notCovered.clear();
  checkSlice(layer, "classifyAndEmit");
  const int levels = numLevels();
  const double m = m_MicronsPerUnit;
  const CavityRadii &radii = m_Maker->radii();

  size_t total = 0;
  for (int j = 0; j < levels; ++j) {
    total += m_Walls[size_t(j)][size_t(layer)].size();
  }
  // Walls of all levels share one numbering, level after level: with 3 walls on level 0 and 2 on
  // level 1, the latter are 3 and 4. Dependencies use the same positions.
  walls.resize(total);
  dependencies.resize(total);
  if (total > 0) {
    const int tool = infillExtruder(metrics);
    const double nozzleDiameter = double(2 * radii.w);
    SegmentTree tree;
    size_t base = 0;
    for (int j = 0; j < levels; ++j) {
      const ClipperLib::Paths &levelWalls = m_Walls[size_t(j)][size_t(layer)];
      for (size_t k = 0; k < levelWalls.size(); ++k) {
        walls[base + k] = emitWall(levelWalls[k], m, tool);
      }
      // A level queries the tree before adding its own walls, so a wall can depend only on walls
      // of shallower levels, and level 0 on none. Cores are matched to walls by position.
      if (j >= 1 && !tree.empty()) {
        const ClipperLib::Paths &cores = m_WallCores[size_t(j)][size_t(layer)];
        for (size_t k = 0; k < cores.size() && k < levelWalls.size(); ++k) {
          std::set<int32_t> noted;
          for (const ClipperLib::IntPoint &q : cores[k]) {
            const ClipperLib::IntPoint u = toUnitPoint(q, m);
            v2d closest;
            double distance = 0.0;
            void *data = nullptr;
            tree.findClosest(v2i(int32_t(u.X), int32_t(u.Y)), closest, distance, &data);
            // Distances in the tree are in units, so they are scaled by m; at w = 200 um the limit
            // is 400 um. The stored value is the wall index plus one. Collecting into a set counts
            // a pair once, however many core points lie near the same wall.
            if (data != nullptr && distance * m <= nozzleDiameter) {
              noted.insert(int32_t(reinterpret_cast<intptr_t>(data) - 1));
            }
          }
          for (int32_t u : noted) {
            dependencies[base + k].dependsOn.push_back(u);
            ++dependencies[size_t(u)].numDependents;
          }
        }
      }
      for (size_t k = 0; k < levelWalls.size(); ++k) {
        const std::vector<v2i> &o = walls[base + k]->outline();
        // One is added because wall 0 would otherwise be stored as a null pointer, which the query
        // reads as nothing found.
        void *data = reinterpret_cast<void *>(intptr_t(base + k + 1));
        for (size_t i = 0; i < o.size() && o.size() >= 2; ++i) {
          const v2i &a = o[i];
          const v2i &b = o[(i + 1) % o.size()];
          if (a != b) {
            tree.insert(a, b, data);
          }
        }
      }
      base += levelWalls.size();
    }
  }
  toUnitsOpen(m_BridgesA[size_t(layer)], m, bridgesA);
  toUnitsOpen(m_BridgesB[size_t(layer)], m, bridgesB);
  ClipperLib::Paths eroded, opened;
  // Eroding by 1.9 w and dilating by 0.9 w insets the remainder by w and drops its narrow parts:
  // at w = 200 um it erodes by 380 and dilates by 180, so a strip under 760 um wide disappears.
  CavityDiscs::erode(m_Remainders[size_t(layer)], radii.w09 + radii.w, eroded);
  CavityDiscs::dilate(eroded, radii.w09, opened);
  toUnitsOpen(opened, m, notCovered);
}
