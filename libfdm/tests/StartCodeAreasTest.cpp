// StartCodeAreas: the text of the setting "bed_start_code_areas" read into
// rectangles (or refused with the setting's name), and whether a bead, a
// segment widened on each side, reaches an area.
#include "StartCodeAreas.h"

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"

namespace {

TEST(StartCodeAreasTest, ReadsAreasSeparatedBySemicolons)
{
  EXPECT_TRUE(parseStartCodeAreas("").empty());
  EXPECT_TRUE(parseStartCodeAreas("  \t").empty());
  const std::vector<StartCodeArea> areas = parseStartCodeAreas(" 0 0 7 7 0.3; 0 1.5 31 4 0.25 ");
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].xMax, 7.0);
  EXPECT_EQ(areas[1].yMin, 1.5);
  EXPECT_EQ(areas[1].z, 0.25);
  EXPECT_EQ(areas[1].describe(), "x 0-31 mm, y 1.5-4 mm, drawn at z 0.25 mm");
  EXPECT_EQ(millimetresText(105.999), "106");
}

TEST(StartCodeAreasTest, RefusesWhatIsNotFiveFiniteNumbersOfARectangle)
{
  const char *const bad[] = {"4 4 106 6",     "4 4 106 6 0.3 1", "4 4 106 6 0.3;", "a 4 106 6 0.3",
                             "4,4,106,6,0.3", "106 4 4 6 0.3",   "4 6 106 6 0.3",  "4 4 106 6 0",
                             "4 4 inf 6 0.3", "4 4 106 6 nan",   ";"};
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    try {
      parseStartCodeAreas(text);
      ADD_FAILURE() << "accepted";
    } catch (const Cadmo::Errors::Fatal &error) {
      const std::string message = error.message();
      EXPECT_EQ(message.rfind("The setting 'bed_start_code_areas' holds '", 0), 0u) << message;
    }
  }
}

TEST(StartCodeAreasTest, ABeadReachesAnAreaWhenItOverlapsItWidened)
{
  // The purge line's area of the Generic printer.
  const StartCodeArea a = parseStartCodeAreas("4 4 106 6 0.3").front();
  struct Case
  {
    double x0, y0, x1, y1, margin;
    bool reaches;
  };
  const Case cases[] = {
      {45, 1, 45, 11, 0.0, true},     // across it, no vertex inside
      {0, 5, 200, 5, 0.0, true},      // along it, both ends outside
      {50, 5, 50, 5, 0.0, true},      // a single point inside
      {170, 1, 210, 1, 0.2, false},   // far to the right
      {45, 1, 45, 3.9, 0.0, false},   // short of it
      {45, 1, 45, 3.9, 0.2, true},    // short of it, but not its bead
      {107, 0, 107, 10, 0.4, false},  // beside it, bead included
      {0, 6, 200, 6, 0.0, false},     // along its edge: touching only
      {110, 0, 100, 10, 0.0, true},   // diagonally across its corner
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1 << " " << c.margin);
    EXPECT_EQ(a.reachedBy(c.x0, c.y0, c.x1, c.y1, c.margin), c.reaches);
    EXPECT_EQ(a.reachedBy(c.x1, c.y1, c.x0, c.y0, c.margin), c.reaches);
  }
}

} // namespace
