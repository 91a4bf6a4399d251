#include "HierarchicalInfiller.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <memory>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "InfillClipping.h"
#include "MetricsAM.h"
#include "SolidGrid.h"

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Cadmo::Math::v4f;

namespace {

using NfoPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;

// The brush's density as a fraction (1 = 100 %) at a point: a constant, a
// value per layer height, or a painted field over its own box.
class Density
{
public:
  Density(const NfoPtr &setting, const v3f &fieldCorner, const v3f &fieldExtent)
      : m_Setting(setting), m_Corner(fieldCorner), m_Extent(fieldExtent)
  {
    const ParameterNfo &nfo = *setting.raw();
    if (nfo.isField()) {
      m_Kind = e_Field;
      uint8_t top = 0;
      for (const auto &voxel : nfo.field.voxels) {
        top = std::max(top, voxel[0]);
      }
      m_UpperBound = top / 255.0;
    } else if (!nfo.key_values.empty()) {
      m_Kind = e_PerLayer;
      double top = -DBL_MAX;
      for (const auto &key : nfo.key_values) {
        top = std::max(top, key.second);
      }
      m_UpperBound = top / 100.0;
    } else {
      m_Kind = e_Constant;
      m_Constant = EnumerableSettings::valueAtHeight(0.0, setting) / 100.0;
      m_UpperBound = m_Constant;
    }
  }

  bool isConstant() const { return m_Kind == e_Constant; }
  double constant() const { return m_Constant; }
  // No point has a higher density (a trilinear sample stays within its
  // voxels, a per-layer value within its keys).
  double upperBound() const { return m_UpperBound; }

  double at(const v3f &p) const
  {
    switch (m_Kind) {
    case e_Field:
      return SettingFieldGrid::sampleTrilinear(m_Setting->field, (p[0] - m_Corner[0]) / m_Extent[0],
                                               (p[1] - m_Corner[1]) / m_Extent[1],
                                               (p[2] - m_Corner[2]) / m_Extent[2]) /
             255.0f;
    case e_PerLayer:
      return EnumerableSettings::valueAtHeight(p[2], m_Setting) / 100.0;
    default:
      return m_Constant;
    }
  }

private:
  enum Kind
  {
    e_Constant,
    e_PerLayer,
    e_Field
  };
  const NfoPtr &m_Setting;
  v3f m_Corner, m_Extent;
  Kind m_Kind = e_Constant;
  double m_Constant = 0.0;
  double m_UpperBound = 0.0;
};

// An inclusive range of cell indices per family.
struct Range
{
  v3i lo, hi;
  v3i size() const { return v3i(hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1); }
  // The range of the next coarser level: trunc(lo / 2) - 1 to
  // max(trunc(lo / 2), trunc(hi / 2) + 1), with division toward zero.
  Range coarser() const
  {
    Range r;
    for (int k = 0; k < 3; ++k) {
      r.lo[k] = lo[k] / 2 - 1;
      r.hi[k] = std::max(lo[k] / 2, hi[k] / 2 + 1);
    }
    return r;
  }
};

// The sample point of a cell: where its three plane coordinates are the
// cell's representative coordinates plus 0.5.
class CellSampler
{
public:
  explicit CellSampler(const LevelGrid &grid) : m_Grid(grid)
  {
    const v4f *P = grid.planes;
    // Rows (N_k, -c_k) and (0, 0, 0, 1): the inverse maps (0.5, 0.5, 0.5, 1)
    // to the point; the normals do not change from cell to cell.
    const Cadmo::Math::m4x4f normals(P[0][0], P[0][1], P[0][2], 0, P[1][0], P[1][1], P[1][2], 0, P[2][0],
                                     P[2][1], P[2][2], 0, 0, 0, 0, 1);
    m_Inverse = normals.inverse();
  }

  v3f point(const v3i &cell) const
  {
    const v4f *P = m_Grid.planes;
    const float m = m_Grid.m;
    auto offset = [](int k) { return float(k) + (k < 0 ? -0.5f : 0.5f); };
    const v3f c(offset(cell[0]) * m * P[0][0] + P[0][3], offset(cell[1]) * 1.41f * m * P[1][0] + P[1][3],
                offset(cell[2]) * 1.41f * m * P[2][0] + P[2][3]);
    return m_Inverse.mulVector(v3f(c[0] + 0.5f, c[1] + 0.5f, c[2] + 0.5f));
  }

private:
  const LevelGrid &m_Grid;
  Cadmo::Math::m4x4f m_Inverse;
};

// A box of finite corners with min <= max on every axis (the empty box of a
// fresh infiller is not).
bool validBox(const v3f &min, const v3f &max)
{
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(min[k]) || !std::isfinite(max[k]) || !(min[k] <= max[k])) {
      return false;
    }
  }
  return true;
}

} // namespace

HierarchicalInfiller::HierarchicalInfiller() : m_BoxMin(FLT_MAX), m_BoxMax(-FLT_MAX) {}
HierarchicalInfiller::~HierarchicalInfiller() = default;

void HierarchicalInfiller::setNumSlices(int numSlices)
{
  m_NumSlices = numSlices;
}

void HierarchicalInfiller::setParameters(const v3f &processingCorner, const v3f &processingSize, const v3f &,
                                         const v3f &, const v3f &, const v3f &)
{
  m_BoxMin = processingCorner;
  m_BoxMax = processingCorner + processingSize;
}

void HierarchicalInfiller::releaseContext(int) {}

void HierarchicalInfiller::prepareLayer(unsigned, const int32_t *, float, double, int) {}

int HierarchicalInfiller::refinementLevel(double density)
{
  const double rest = 1.0 - density;
  if (!(rest > 0.0)) {
    return INT_MAX; // full density refines everything
  }
  const double r = std::round(-std::log2(rest));
  return r < double(INT_MIN) ? INT_MIN : int(r);
}

void HierarchicalInfiller::prepareInfill(int brush)
{
  Cadmo::System::Timer timer("HierarchicalInfiller::prepareInfill");
  const NfoPtr S = densitySetting(brush);
  if (S.isNull()) {
    Cadmo::Errors::assertFailed("S != m_Metrics->settings().end()", __FILE__, __LINE__);
  }
  const float nozzle = infillNozzleDiameter(brush);
  if (!(nozzle > 0.0f) || !std::isfinite(nozzle)) {
    throw Cadmo::Errors::Fatal("[HierarchicalInfiller] brush %d: the nozzle diameter of its infill extruder "
                               "(%g mm) must be a positive number",
                               brush, double(nozzle));
  }
  const float X = 48.0f * nozzle;

  v3f corner = m_BoxMin, extent = m_BoxMax - m_BoxMin;
  if (S->isField()) {
    corner = S->field_box.mins;
    extent = S->field_box.maxs - S->field_box.mins;
  }
  std::cerr << "infiller, corner: " << "(" << corner[0] << "," << corner[1] << "," << corner[2] << ")"
            << " extent: " << "(" << extent[0] << "," << extent[1] << "," << extent[2] << ")" << std::endl;
  // The processing box is the frame of every layer's lines, even when the
  // density field brings its own box.
  if (!validBox(corner, corner + extent) || !validBox(m_BoxMin, m_BoxMax)) {
    throw Cadmo::Errors::Fatal("[HierarchicalInfiller] brush %d: the box of the infill density is empty", brush);
  }
  m_CellSize = X;

  // The index ranges of every level from the corners of the grown box at the
  // finest level; ranges[L + 1] is level L's, ranges[0] the one below level 0
  // (where level 0 marks its parents).
  std::array<Range, NumLevels + 1> ranges;
  {
    LevelGrid finest;
    finest.init(X / 16.0f);
    Range &r = ranges[NumLevels];
    r.lo = v3i(1048576, 1048576, 1048576);
    r.hi = v3i(-1048576, -1048576, -1048576);
    const v3f lo = corner - v3f(X), hi = corner + extent + v3f(X);
    for (int i = 0; i < 8; ++i) {
      const v3f p((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]);
      const v3i c = finest.cellOf(p);
      for (int k = 0; k < 3; ++k) {
        r.lo[k] = std::min(r.lo[k], c[k]);
        r.hi[k] = std::max(r.hi[k], c[k]);
      }
    }
    for (int i = NumLevels - 1; i >= 0; --i) {
      ranges[size_t(i)] = ranges[size_t(i) + 1].coarser();
    }
  }
  for (int L = 0; L < RefinedCells::NumStoredLevels; ++L) {
    m_Refined.allocateLevel(L, ranges[size_t(L) + 1].lo, ranges[size_t(L) + 1].hi);
  }

  const Density density(S, corner, extent);
  const int maxLevel = refinementLevel(density.upperBound());
  const int constantLevel = density.isConstant() ? refinementLevel(density.constant()) : 0;

  // Parent marks: the cells of the next coarser level that hold a refined cell.
  std::unique_ptr<SolidGrid> previous; // marks made by the finer level, over this level's range
  size_t previousMarks = 0;
  for (int L = NumLevels - 1; L >= 0; --L) {
    const Range &range = ranges[size_t(L) + 1];
    const Range &parents = ranges[size_t(L)];
    auto current = std::make_unique<SolidGrid>();
    const v3i ps = parents.size();
    current->allocate(ps[0], ps[1], ps[2], 0);
    size_t marks = 0;

    // Without a refined child no cell of this level is refined where the
    // density nowhere asks for the level: nothing to visit.
    const bool visit = L == 0 || previousMarks != 0 || maxLevel >= L;
    if (visit) {
      LevelGrid grid;
      grid.init(X / float(1 << L));
      const CellSampler sampler(grid);
      // Every cell is refined when the density asks for the level everywhere.
      const bool everyCell = L == 0 || (density.isConstant() && constantLevel >= L);
      const bool sampleCells = !everyCell && !density.isConstant();
      for (int i2 = range.lo[2]; i2 <= range.hi[2]; ++i2) {
        for (int i1 = range.lo[1]; i1 <= range.hi[1]; ++i1) {
          for (int i0 = range.lo[0]; i0 <= range.hi[0]; ++i0) {
            const v3i cell(i0, i1, i2);
            if (!everyCell) {
              const bool child =
                  previous && previous->get(i0 - range.lo[0], i1 - range.lo[1], i2 - range.lo[2]) != 0;
              if (!child && (!sampleCells || refinementLevel(density.at(sampler.point(cell))) < L)) {
                continue;
              }
            }
            m_Refined.insert(L, cell);
            current->set((i0 >> 1) - parents.lo[0], (i1 >> 1) - parents.lo[1], (i2 >> 1) - parents.lo[2], 1);
            ++marks;
          }
        }
      }
    }
    previous = std::move(current);
    previousMarks = marks;
  }
}

bool HierarchicalInfiller::generate(unsigned, float z, double, int brush, const ClipperLib::Paths &surfaces,
                                    OutlineGroups &groups)
{
  const NfoPtr setting = densitySetting(brush);
  if (setting.isNull()) {
    Cadmo::Errors::assertFailed("false", __FILE__, __LINE__); // the registry's lookup
  }
  if (!setting->isField() && EnumerableSettings::valueAtHeight(z, setting) < 5.0) {
    return true;
  }
  const double unit = mmPerUnit();
  const double X = m_CellSize;
  if (!(X > 0.0)) {
    throw Cadmo::Errors::Fatal("[HierarchicalInfiller] generate called before prepareInfill");
  }

  // The square around the surfaces' bounding rectangle (mm).
  double bx0, by0, bx1, by1;
  surfacesBounds(surfaces, bx0, by0, bx1, by1);
  groups.emplace_back();
  if (bx0 > bx1) {
    return true; // contours without a point: nothing to fill
  }
  bx0 = bx0 * unit + m_BoxMin[0];
  bx1 = bx1 * unit + m_BoxMin[0];
  by0 = by0 * unit + m_BoxMin[1];
  by1 = by1 * unit + m_BoxMin[1];
  const double s = std::max(bx1 - bx0, by1 - by0);
  const double x0 = (bx0 + bx1 - s) * 0.5, y0 = (by0 + by1 - s) * 0.5;

  LevelGrid grids[RefinedCells::NumStoredLevels];
  for (int L = 0; L < RefinedCells::NumStoredLevels; ++L) {
    grids[L].init(float(X / double(1 << L)));
  }
  const double t = 0.5 * double(infillNozzleDiameter(brush));
  if (!(t > 0.0)) {
    throw Cadmo::Errors::Fatal("[HierarchicalInfiller] brush %d: the nozzle diameter of its infill extruder "
                               "must be a positive number",
                               brush);
  }
  const int numSamples = int(std::ceil(s / t)) + 1; // bound of the samples of one walk

  ClipperLib::Paths segments;
  auto addSegment = [&](double xa, double ya, double xb, double yb) {
    auto point = [&](double x, double y) {
      return ClipperLib::IntPoint(ClipperLib::cInt((x - m_BoxMin[0]) / unit), ClipperLib::cInt((y - m_BoxMin[1]) / unit),
                                  0);
    };
    segments.push_back({point(xa, ya), point(xb, yb)});
  };

  bool upward = true;
  for (int j = 0; j < 3; ++j) {
    const double Xj = j == 0 ? X : 1.41 * X;
    const double sigma = j == 0 ? 1.0 : -1.0;
    const double Y = std::floor(z / Xj) * Xj * sigma;
    const double A = std::floor(x0 / Xj) * Xj;
    const double B = std::floor(y0 / Xj) * Xj;
    const double S = std::floor(s / Xj) * Xj;
    double a, E;
    if (j == 0) {
      a = A + Y - Xj;
      E = x0 + s + Y + Xj;
    } else if (j == 1) {
      a = A + Y - Xj - B;
      E = x0 + s + Y + Xj - B + s;
    } else {
      a = A + Y - Xj + B;
      E = x0 + s + Y + Xj + B + s;
    }
    a -= Xj;
    E += Xj;

    for (int i = 0; E > a; ++i, a += Xj / 16.0, upward = !upward) {
      const int level = LineLevels[i % 16] - 1;
      auto sampleX = [&](double y) {
        return j == 0 ? a - z : (j == 1 ? y + a - S + z : a - y + z);
      };
      bool inRun = false;
      double runX = 0.0, runY = 0.0, lastX = 0.0, lastY = 0.0;
      for (int k = 0; k < numSamples; ++k) {
        const double y = upward ? y0 + k * t : y0 + s - k * t;
        if (upward ? !(y < y0 + s) : !(y >= y0)) {
          break;
        }
        const double x = sampleX(y);
        const bool inside =
            level == -1 || m_Refined.contains(level, grids[level].cellOf(v3f(float(x), float(y), z)));
        if (inside && !inRun) {
          inRun = true;
          runX = x;
          runY = y;
        } else if (!inside && inRun) {
          inRun = false;
          addSegment(runX, runY, x, y);
        }
        lastX = x;
        lastY = y;
      }
      if (inRun) {
        addSegment(runX, runY, lastX, lastY);
      }
    }
  }
  clipLinesToSurfaces(segments, surfaces, groups.back());
  return true;
}
