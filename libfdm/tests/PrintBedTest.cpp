// PrintBed: the bed and the start code's areas in the path units of a run
// (grid 0.001 mm), placed as the writer places the print, and what is kept on
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Fatal.h"
#include "FDMTestSettings.h"
#include "PrinterTestHelpers.h"
#include "PrintBed.h"

namespace {

// Within two units of what exact millimetres give: the grid's step is a float
// (0.001f is not 0.001).
void expectNear(const PrintBed::Rect &r, const PrintBed::Rect &expected)
{
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(double(r[size_t(k)]), double(expected[size_t(k)]), 2.0) << k;
  }
}

class PrintBedTest : public ::testing::Test
{
protected:
  PrintBedTest() : m_Assets("print_bed")
  {
    printer_test::CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    m_Metrics->bed_size_x_mm = 100.0f;
    m_Metrics->bed_size_y_mm = 80.0f;
    m_Metrics->bed_part_offset_x_mm = 10.0f;
    m_Metrics->bed_part_offset_y_mm = -5.0f;
    m_Metrics->bed_start_code_areas = "4 4 50 6 0.3; 0 0 7 7 3.6";
    m_Metrics->bed_start_code_front_mm = 0.0f;
  }
  fdm_test::ScratchAssets m_Assets;
  std::unique_ptr<MetricsFDM> m_Metrics;
  // A 20 x 10 mm print from (30, 40) mm on the grid: its centre (40, 45) mm
  // stands at the bed's centre plus the offsets, (60, 35) mm.
  const int32_t m_Box[4] = {30000, 40000, 50000, 50000};
};

TEST_F(PrintBedTest, TheBedAndItsAreasLieWhereTheWriterPutsThem)
{
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Box);
  ASSERT_TRUE(bed.known);
  // Machine x 0 is grid x 40 - 60 = -20 mm, machine y 0 grid y 45 - 35 =
  // 10 mm; a unit in from every edge.
  expectNear(bed.rect, {-19999, 10001, 79999, 89999});
  ASSERT_EQ(bed.areas.size(), 2u);
  expectNear(bed.areas[0], {-16000, 14000, 30000, 16000});
  expectNear(bed.areas[1], {-20000, 10000, -13000, 17000});
  // The areas are grown to whole units, the bed shrunk.
  EXPECT_LE(bed.areas[0][0], -16000);
  EXPECT_GE(bed.areas[0][2], 30000);
  EXPECT_GE(bed.rect[0], -19999);
  EXPECT_LE(bed.rect[2], 79999);
  // The front strip runs along the whole front edge.
  m_Metrics->bed_start_code_front_mm = 6.0f;
  const PrintBed strip = PrintBed::of(*m_Metrics, m_Box);
  ASSERT_EQ(strip.areas.size(), 3u);
  EXPECT_NEAR(double(strip.areas[2][3]), 16000.0, 2.0);
  EXPECT_TRUE(strip.meetsArea({70000, 15000, 71000, 17000}));
}

TEST_F(PrintBedTest, WithoutABedToKeepToNothingIsKnown)
{
  m_Metrics->allow_print_beyond_bed = true;
  EXPECT_FALSE(PrintBed::of(*m_Metrics, m_Box).known);
  m_Metrics->allow_print_beyond_bed = false;
  m_Metrics->bed_size_y_mm = 0.0f;
  EXPECT_FALSE(PrintBed::of(*m_Metrics, m_Box).known);
  m_Metrics->bed_size_y_mm = 80.0f;
  const int32_t empty[4] = {2147483647, 2147483647, -2147483647, -2147483647};
  EXPECT_FALSE(PrintBed::of(*m_Metrics, empty).known);
  // Unknown: points stay, nothing is cut.
  const PrintBed none;
  EXPECT_EQ(none.clamp(v2i(-1 << 30, 1 << 30)), v2i(-1 << 30, 1 << 30));
  ClipperLib::Paths areas = {{{0, 0}, {10, 0}, {10, 10}}}, lines = {{{0, 0}, {1000000, 0}}};
  none.clip(areas, lines, 200);
  EXPECT_EQ(lines.front().back().X, 1000000);
  // Areas that do not read throw their own error.
  m_Metrics->bed_start_code_areas = "4 4 50";
  EXPECT_THROW(PrintBed::of(*m_Metrics, m_Box), Cadmo::Errors::Fatal);
}

TEST_F(PrintBedTest, PointsAreClampedAndRectanglesTested)
{
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Box);
  const PrintBed::Rect &r = bed.rect;
  EXPECT_EQ(bed.clamp(v2i(0, 0)), v2i(0, int32_t(r[1])));
  EXPECT_EQ(bed.clamp(v2i(90000, 50000)), v2i(int32_t(r[2]), 50000));
  EXPECT_EQ(bed.clamp(v2i(-30000, 95000)), v2i(int32_t(r[0]), int32_t(r[3])));
  EXPECT_EQ(bed.clamp(v2i(5, 50000)), v2i(5, 50000));
  EXPECT_TRUE(bed.holds(r));
  EXPECT_FALSE(bed.holds({r[0] - 1, 20000, 0, 30000}));
  // Touching an area is no overlap.
  const PrintBed::Rect &a = bed.areas[0];
  EXPECT_FALSE(bed.meetsArea({a[2], a[1], a[2] + 10000, a[3]}));
  EXPECT_TRUE(bed.meetsArea({a[2] - 1, a[3] - 1, a[2] + 10000, a[3] + 4000}));
}

TEST_F(PrintBedTest, LoopsNearTheEdgesOrAnAreaAreTold)
{
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Box);
  const PrintBed::Rect &r = bed.rect;
  const PrintBed::Rect &a = bed.areas[0];
  const auto square = [](int64_t x, int64_t y, int64_t side) {
    return ClipperLib::Path{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  };
  const int64_t d = 3000;
  const int64_t midY = (r[1] + r[3]) / 2;
  struct Case
  {
    const char *what;
    ClipperLib::Path loop;
    bool near;
    bool beyond;
    bool nearArea;
  };
  const Case cases[] = {
      {"in the middle", square((r[0] + r[2]) / 2, midY, 1000), false, false, false},
      {"just past the distance from the left edge", square(r[0] + d + 1, midY, 1000), false, false, false},
      {"at the distance from the left edge", square(r[0] + d - 1, midY, 1000), true, false, false},
      {"past the right edge by the margin", square(r[2] - 1000, midY, 1000 + 501), true, true, false},
      {"at the right edge", square(r[2] - 1000, midY, 1000 + 500), true, false, false},
      {"above an area within the distance", square(a[0] + 1000, a[3] + d - 1, 1000), true, false, false},
      {"just above an area within the margin", square(a[0] + 1000, a[3] + 400, 1000), true, false, true},
      // Its corners around the area, an edge across it.
      {"a thin loop across an area", ClipperLib::Path{{a[0] - 2000, a[1] + 10}, {a[2] + 2000, a[1] + 10},
                                                      {a[2] + 2000, a[1] + 20}, {a[0] - 2000, a[1] + 20}},
       true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClipperLib::Paths near;
    bed.nearLimits({c.loop}, d, near);
    EXPECT_EQ(near.size(), c.near ? 1u : 0u);
    EXPECT_EQ(bed.beyond({c.loop}, 500), c.beyond);
    EXPECT_EQ(bed.nearArea({c.loop}, 500), c.nearArea);
  }
  // The loops kept keep their order.
  ClipperLib::Paths near;
  const ClipperLib::Paths loops = {square(r[0], midY, 10), square((r[0] + r[2]) / 2, midY, 10),
                                   square(r[2] - 10, midY, 10)};
  bed.nearLimits(loops, d, near);
  EXPECT_EQ(near, (ClipperLib::Paths{loops[0], loops[2]}));
}

TEST_F(PrintBedTest, WhatLeavesTheBedIsCutAtItsEdgeAndOutlinesKeepTheCut)
{
  const PrintBed bed = PrintBed::of(*m_Metrics, m_Box);
  // An outline and a line reaching 5 mm past the front edge (y 10 mm).
  ClipperLib::Paths areas = {{{0, 5000}, {20000, 5000}, {20000, 30000}, {0, 30000}}};
  ClipperLib::Paths lines = {{{10000, 40000}, {10000, 5000}}};
  bed.clip(areas, lines, 200);
  ASSERT_EQ(areas.size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  int64_t low = INT64_MAX;
  for (const ClipperLib::IntPoint &p : areas.front()) {
    low = std::min<int64_t>(low, p.Y);
  }
  EXPECT_EQ(low, bed.rect[1] + 200);
  EXPECT_NEAR(std::fabs(ClipperLib::Area(areas.front())), 20000.0 * double(30000 - low), 1.0);
  EXPECT_EQ(std::min(lines.front().front().Y, lines.front().back().Y), bed.rect[1] + 200);
  // Paths on the bed are left exactly as they are.
  const ClipperLib::Paths within = {{{0, 20000}, {20000, 20000}, {20000, 30000}}};
  ClipperLib::Paths kept = within, none;
  bed.clip(kept, none, 200);
  EXPECT_EQ(kept, within);
  // Nothing on the bed: nothing left.
  ClipperLib::Paths off = {{{0, -5000}, {20000, -5000}, {20000, 0}}}, offLines = {{{0, 0}, {5000, 0}}};
  bed.clip(off, offLines, 200);
  EXPECT_TRUE(off.empty());
  EXPECT_TRUE(offLines.empty());
}

} // namespace
