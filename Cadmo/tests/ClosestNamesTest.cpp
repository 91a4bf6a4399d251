// Names close to a mistyped one: the edit distance with swaps of neighbours,
// its limit, the ranking and the quoted list of alternatives.
#include "Cadmo/CppHelpers/ClosestNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Cadmo::CppHelpers::closestNames;
using Cadmo::CppHelpers::editDistance;
using Cadmo::CppHelpers::quotedAlternatives;

TEST(ClosestNames, EditDistanceCountsInsertionsDeletionsSubstitutionsAndSwaps)
{
  struct Case
  {
    const char *a, *b;
    size_t distance;
  };
  for (const Case &c : {Case{"", "", 0}, Case{"abc", "abc", 0}, Case{"abc", "", 3}, Case{"", "ab", 2},
                        Case{"kitten", "sitting", 3}, Case{"hieght", "height", 1}, Case{"ab", "ba", 1},
                        Case{"abcd", "acbd", 1}, Case{"abc", "xyz", 3}}) {
    EXPECT_EQ(editDistance(c.a, c.b, 100), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a, 100), c.distance) << c.b << " / " << c.a;
  }
  // The limit caps the answer (also for lengths far apart).
  EXPECT_EQ(editDistance("kitten", "sitting", 2), 2u);
  EXPECT_EQ(editDistance("a", "abcdefgh", 3), 3u);
}

TEST(ClosestNames, NearestFirstWithinAThirdOfTheName)
{
  const std::vector<std::string_view> names = {"z_layer_height_mm", "infill_percentage_0", "infill_percentage_1",
                                               "nozzle_diameter_mm_0", "z_layer_height_first_layer_mm"};
  EXPECT_EQ(closestNames("z_layer_hieght_mm", names), std::vector<std::string>{"z_layer_height_mm"});
  EXPECT_EQ(closestNames("infil_percentage_0", names),
            (std::vector<std::string>{"infill_percentage_0", "infill_percentage_1"}));
  EXPECT_EQ(closestNames("infill_percentage_0", names, 1), std::vector<std::string>{"infill_percentage_0"});
  EXPECT_TRUE(closestNames("qqqqqqqqqqqq", names).empty());
  // Short names still allow two edits.
  EXPECT_EQ(closestNames("ab", {"abc", "xyz"}), std::vector<std::string>{"abc"});
}

TEST(ClosestNames, QuotedAlternatives)
{
  EXPECT_EQ(quotedAlternatives({}), "");
  EXPECT_EQ(quotedAlternatives({"a"}), "'a'");
  EXPECT_EQ(quotedAlternatives({"a", "b"}), "'a' or 'b'");
  EXPECT_EQ(quotedAlternatives({"a", "b", "c"}), "'a', 'b' or 'c'");
}
