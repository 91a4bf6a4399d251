// The load-time tables of the application: the colour maps and the
// identifier-safe Base64 alphabet.
#include "ColorMaps.h"

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The cast cuts the fraction off and does not round: a channel stored a little below 32/255 would
// give 31, so the stored values must not fall short of the intended byte.
int byteOf(double channel) { return static_cast<int>(channel * 255.0); }

} // namespace

TEST(ColorMaps, BlackRedIsDarkGreyThenRedToTheByte)
{
  const std::vector<ColorPoint> &map = g_ColorMaps.at("black_red");
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(byteOf(map[0][0]), 32);
  EXPECT_EQ(byteOf(map[0][1]), 32);
  EXPECT_EQ(byteOf(map[0][2]), 32);
  EXPECT_EQ(byteOf(map[1][0]), 192);
  EXPECT_EQ(byteOf(map[1][1]), 16);
  EXPECT_EQ(byteOf(map[1][2]), 16);
}

TEST(ColorMaps, ViridisAndTwilightShiftedAreThePublishedMaps)
{
  const std::vector<ColorPoint> &viridis = g_ColorMaps.at("viridis");
  ASSERT_EQ(viridis.size(), 256u);
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(viridis.front(), (ColorPoint{0.267004, 0.004874, 0.329415}));
  EXPECT_EQ(viridis.back(), (ColorPoint{0.993248, 0.906157, 0.143936}));

  const std::vector<ColorPoint> &twilight = g_ColorMaps.at("twilight_shifted");
  ASSERT_EQ(twilight.size(), 510u);
  EXPECT_EQ(twilight[254], (ColorPoint{0.8857501584075443, 0.8500092494306783, 0.8879736506427196}));
  for (const ColorPoint &p : twilight) {
    for (double c : p) {
      EXPECT_GE(c, 0.0);
      EXPECT_LE(c, 1.0);
    }
  }
  // Pins the number of maps, so adding one means changing this line as well.
  EXPECT_EQ(g_ColorMaps.size(), 3u);
  EXPECT_THROW(g_ColorMaps.at("jet"), std::out_of_range);
}

TEST(ColorMaps, TheIdentifierSafeAlphabetUsesUnderscoresOnly)
{
  // 0xFB 0xFF splits into the 6-bit values 62, 63 and 60 plus one padding place. 62, 63 and the
  // padding are all written as an underscore and 60 as "8", which gives "__8_". Such text cannot
  // be decoded unambiguously.
  const unsigned char bytes[] = {0xFB, 0xFF};
  EXPECT_EQ(ArrayHelpers::base64_encode(bytes, 2, g_Base64IdentifierAlphabet), "__8_");
  const std::string all(g_Base64IdentifierAlphabet);
  // 64 digits and the padding character at the end.
  EXPECT_EQ(all.size(), 65u);
  EXPECT_EQ(all.find_first_of("+/="), std::string::npos);
}

namespace {

// One lookup and the three bytes it must return.
struct LookupCase {
  const char *name;
  float x;
  bool nearest;
  int r, g, b;
};

} // namespace

// The nearest rule takes floor(size * x), held to the last entry: for the two entries of
// black_red, 0.49 gives 0, 0.5 gives 1, and 1.0 gives 2, which becomes 1. Channels are then
// truncated: viridis ends in 0.143936 * 255 = 36.7, stored as 36.
TEST(ColorMaps, LookupTakesTheEntryByTheIndexAndTruncationRules)
{
  const LookupCase cases[] = {
      {"viridis", 0.0f, false, 68, 1, 84},
      {"viridis", 0.0f, true, 68, 1, 84},
      {"viridis", 1.0f, false, 253, 231, 36},
      {"viridis", 1.0f, true, 253, 231, 36},
      {"black_red", 0.49f, true, 32, 32, 32},
      {"black_red", 0.5f, true, 192, 16, 16},
      {"black_red", 1.0f, true, 192, 16, 16},
      // Halfway between the two entries, interpolated: (112, 24, 24).
      {"black_red", 0.5f, false, 112, 24, 24},
      // Entry 254 of the shifted map (floor(510 * 0.499) = 254) is twilight's first entry.
      {"twilight_shifted", 0.499f, true, 225, 216, 226},
  };
  for (const LookupCase &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.x) + (c.nearest ? " nearest" : " linear"));
    const std::array<uint8_t, 3> rgb = colorMapLookup(c.name, c.x, c.nearest);
    EXPECT_EQ(rgb[0], c.r);
    EXPECT_EQ(rgb[1], c.g);
    EXPECT_EQ(rgb[2], c.b);
  }
  EXPECT_EQ(g_ColorMaps.at("twilight_shifted").size(), 510u);
  // Written out instead of using EXPECT_THROW because the text of the error is checked too; FAIL
  // marks the case where nothing is thrown.
  try {
    colorMapLookup("twilight", 0.5f, false);
    FAIL() << "no error";
  } catch (const std::out_of_range &error) {
    EXPECT_STREQ(error.what(), "invalid map<K, T> key");
  }
}
