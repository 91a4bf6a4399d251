// The parts of the deposition-track store that need no GL context: the bead
// radius of a track end and the instance range that a draw takes of a mesh.
#include "PathsPreviewers/DepositionTrackRendering.h"

#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const double Pi = 3.14159265358979323846;

} // namespace

TEST(DepositionTrackBead, RadiusAndCutOfATrackEnd)
{
  struct Case
  {
    double t, w;
    double r, m, R;
  };
  // A narrow bead keeps its full circle (R = r = m); a wide one is cut at
  // +-t/2 and grows to keep its area.
  const Case cases[] = {{0.2, 0.1, 0.0797885, 0.0797885, 0.0797885}, {0.2, 0.4, 0.1595769, 0.1, 0.208304}};
  for (const Case &c : cases) {
    const double r = std::sqrt(c.w * c.t / Pi);
    const double m = std::min(c.t / 2, r);
    EXPECT_NEAR(r, c.r, 1e-6) << c.w;
    EXPECT_NEAR(m, c.m, 1e-6) << c.w;
    const double R = DepositionTrackRendering::beadRadius(r, m);
    EXPECT_NEAR(R, c.R, 1e-6) << c.w;
    // The cut circle keeps the bead's area.
    const double cut = R * R * std::acos(std::min(1.0, m / R)) - m * std::sqrt(std::max(0.0, R * R - m * m));
    const double area = Pi * R * R - 2.0 * cut;
    EXPECT_NEAR(area, Pi * r * r, 1e-5) << c.w;
  }
}

TEST(DepositionTrackRange, InstancesOfALayerRange)
{
  // Two layers: layer 0 starts with 10 support instances and ends at 30,
  // layer 1 holds 21 instances.
  const std::vector<int> starts = {0, 30};
  struct Case
  {
    int first, last;
    float percentage;
    uint32_t from, count;
  };
  const Case cases[] = {
    {0, 0, 0.0f, 0, 10},     // exactly the support instances
    {0, 0, 100.0f, 0, 30},   // layer 0 whole
    {0, 0, 50.0f, 0, 20},    // the supports whole, half of the rest
    {0, 1, 50.0f, 0, 40},    // layer 0 and the first half of layer 1 (10.5, truncated)
    {0, 1, 33.3f, 0, 36},    // 21 * 33.3 / 100 = 6.99, truncated
    {1, 1, 100.0f, 30, 21},  // layer 1 only
    {1, 1, 0.0f, 30, 0},     // nothing of layer 1
    {1, 1, 150.0f, 30, 21},  // never past the last instance
    {1, 1, -5.0f, 30, 0},    // never a negative count
    {0, 1, std::nanf(""), 0, 30}, // not a number: nothing of the last layer
  };
  for (const Case &c : cases) {
    const auto range = DepositionTrackRendering::instanceRange(starts, 51, 10, c.first, c.last, c.percentage);
    EXPECT_EQ(range.first, c.from) << c.first << " " << c.last << " " << c.percentage;
    EXPECT_EQ(range.count, c.count) << c.first << " " << c.last << " " << c.percentage;
  }
}

TEST(DepositionTrackRange, LayersOutsideTheStartedOnesRaiseFatal)
{
  const std::vector<int> starts = {0, 30};
  const int bad[][2] = {{0, 2}, {2, 2}, {-1, 0}, {1, 0}, {0, -1}};
  for (const auto &b : bad) {
    EXPECT_THROW(DepositionTrackRendering::instanceRange(starts, 50, 0, b[0], b[1], 100.0f), Cadmo::Errors::Fatal)
      << b[0] << " " << b[1];
  }
  EXPECT_THROW(DepositionTrackRendering::instanceRange({}, 0, 0, 0, 0, 100.0f), Cadmo::Errors::Fatal);
}
