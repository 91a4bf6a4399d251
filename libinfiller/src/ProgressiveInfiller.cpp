#include "ProgressiveInfiller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Cadmo/Errors/Assert.h"
#include "EnumerableSettings.h"
#include "InfillClipping.h"
#include "MetricsAM.h"

namespace {

// The rotation between the infill frame and the frame of the lines: +45
// degrees counter-clockwise about z, the unit quaternion (0, 0, sin a, cos a)
// of half-angle a = pi/8.
struct Rotation45
{
  double c, s; // cos and sin of the full angle

  Rotation45()
  {
    const double half = 0.3926991;
    const double qz = std::sin(half), qw = std::cos(half);
    c = 1.0 - 2.0 * qz * qz;
    s = 2.0 * qz * qw;
  }
  void forward(double x, double y, double &rx, double &ry) const
  {
    rx = c * x - s * y;
    ry = s * x + c * y;
  }
  // Back to the infill frame (the conjugate rotation), truncated toward zero.
  ClipperLib::IntPoint backward(double rx, double ry) const
  {
    return ClipperLib::IntPoint(ClipperLib::cInt(c * rx + s * ry), ClipperLib::cInt(-s * rx + c * ry), 0);
  }
};

} // namespace

ProgressiveInfiller::ProgressiveInfiller() = default;
ProgressiveInfiller::~ProgressiveInfiller() = default;

void ProgressiveInfiller::setNumSlices(int numSlices)
{
  m_NumSlices = numSlices;
}

void ProgressiveInfiller::setParameters(const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &,
                                        const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &)
{
}

void ProgressiveInfiller::prepareInfill(int)
{
  m_Dirty = true;
}

void ProgressiveInfiller::releaseContext(int) {}

double ProgressiveInfiller::nozzleWidthInUnits(int brush) const
{
  // A grid coarser than half the nozzle would round the width to 0 and leave
  // the region unfilled while reporting it done: one unit at least.
  const double w = std::round(double(infillNozzleDiameter(brush)) / double(mmPerUnit()));
  return std::max(1.0, w);
}

ProgressiveInfiller::Spacings ProgressiveInfiller::computeSpacings(double densityPercent, bool perLayer,
                                                                   int brush) const
{
  Spacings sp;
  if (!(densityPercent >= 1.0)) {
    return sp;
  }
  // At 100 % the lines of one family are four nozzle widths apart.
  const double w4 = nozzleWidthInUnits(brush) * 4.0;
  const double f = densityPercent / 100.0;
  sp.exact = float(w4 / f);
  if (!perLayer) {
    sp.coarse = sp.fine = sp.exact;
    return sp;
  }
  // The density rounded down to a multiple of 10 %, at least 10 %.
  const double h = std::max(1, int(std::floor(f / 0.1))) * 0.1;
  sp.coarse = float(w4 / h);
  sp.fine = float(w4 / (h + 0.1));
  return sp;
}

void ProgressiveInfiller::prepareLayer(unsigned, const int32_t *, float z, double, int brush)
{
  const auto setting = densitySetting(brush);
  if (setting.isNull()) {
    Cadmo::Errors::assertFailed("false", __FILE__, __LINE__); // the registry's lookup
  }
  const bool perLayer = settingIsPerLayer(setting);
  if (m_Dirty) {
    m_Dirty = false;
  } else if (!perLayer) {
    return;
  }
  m_Spacings = computeSpacings(EnumerableSettings::valueAtHeight(z, setting), perLayer, brush);
}

bool ProgressiveInfiller::generate(unsigned, float z, double, int brush, const ClipperLib::Paths &surface,
                                   OutlineGroups &groups)
{
  const double K = m_Spacings.coarse, H = m_Spacings.fine;
  if (K == 0.0) {
    return true;
  }
  if (K < 0.0) {
    return false;
  }
  CADMO_ASSERT(!surface.empty());
  const bool blending = m_Spacings.blends();

  double x0, y0, x1, y1;
  surfacesBounds(surface, x0, y0, x1, y1);
  groups.resize(2);
  if (x0 > x1) {
    return true; // contours without a point: nothing to fill
  }

  // The bounding rectangle of the rotated corners: the frame of the lines.
  const Rotation45 rotation;
  double rx0 = DBL_MAX, ry0 = DBL_MAX, rx1 = -DBL_MAX, ry1 = -DBL_MAX;
  const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (const auto &corner : corners) {
    double rx, ry;
    rotation.forward(corner[0], corner[1], rx, ry);
    rx0 = std::min(rx0, rx);
    ry0 = std::min(ry0, ry);
    rx1 = std::max(rx1, rx);
    ry1 = std::max(ry1, ry);
  }

  const double aKx = std::trunc(rx0 / K) * K, aKy = std::trunc(ry0 / K) * K;
  const double aHx = std::trunc(rx0 / H) * H, aHy = std::trunc(ry0 / H) * H;
  const double xs = aKx - K, xe = rx1 + K, ys = aKy - K, ye = ry1 + K;

  // The lines of pass 0 move by +zi, those of pass 1 by -zi. When they would
  // lie less than half a nozzle width apart, only pass 0 is made.
  const double zi = double(z / mmPerUnit());
  const double w = nozzleWidthInUnits(brush);
  const double q = zi / (K * 0.5);
  const double p = q - std::floor(q);
  const double t = (w * 0.5) / K;
  const int passes = (p < t || p > 1.0 - t) ? 1 : 2;

  const double M = m_Spacings.blend();
  // The nearest line of the fine grid to 'position', a grid anchored at 'b'.
  auto fineLine = [H](double position, double b, double U) {
    return b + double(int64_t(std::round((position - b) / H))) * H + U;
  };

  ClipperLib::Paths lines;
  for (int pass = 0; pass < passes; ++pass) {
    const double U = pass == 0 ? zi : -zi;
    const double a = std::abs(U);
    const double kK = std::floor(a / K) * K, kH = std::floor(a / H) * H;

    // One family of lines in the rotated frame: each line sits at a constant
    // coordinate of one axis, stepping over [s, e] (fine grid origin aH), and
    // spans [from, to] of the other axis (fine grid origin aHFrom, far end
    // r1). 'constantX' tells which axis holds the constant coordinate.
    auto family = [&](double s, double e, double aH, double from, double to, double aHFrom, double r1,
                      bool constantX, ClipperLib::Paths &out) {
      lines.clear();
      for (double L = s - kK; U + L < e; L += K) {
        double c = U + L, lo = from, hi = to;
        if (blending) {
          c = (1.0 - M) * c + M * fineLine(L, aH - H - kH, U);
          lo = (1.0 - M) * from + M * (aHFrom - H);
          hi = (1.0 - M) * to + M * (r1 + H);
        }
        if (constantX) {
          lines.push_back({rotation.backward(c, lo), rotation.backward(c, hi)});
        } else {
          lines.push_back({rotation.backward(lo, c), rotation.backward(hi, c)});
        }
      }
      clipLinesToSurfaces(lines, surface, out);
    };
    family(ys, ye, aHy, xs, xe, aHx, rx1, false, groups[0]); // A: constant y
    family(xs, xe, aHx, ys, ye, aHy, ry1, true, groups[1]);  // B: constant x
  }
  return true;
}
