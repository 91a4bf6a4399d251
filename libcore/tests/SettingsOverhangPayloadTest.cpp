// The overhang payload of a settings file: its record count is held to what
// the payload unpacks to before the records are made.
#include <gtest/gtest.h>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "EnumerableSettings.h"
#include "GzipFile.h"
#include "LoadBoundedRun.h"
#include "SettingsTestHelpers.h"
#include "ZeroStream.h"

#include <sstream>
#include <string>
#include <vector>

extern const char *const zzSourceDir;

using settings_test::quietly;
using settings_test::writeFile;

namespace {

// An overhang element announcing 'count' records beside 'payload'.
std::string overhangElement(const std::string &count, const std::string &payload)
{
  return "<?xml version=\"1.0\" ?>\n<overhang_points value=\"\" overhang_points_num=\"" + count +
         "\" overhang_points=\"" + payload + "\" overhang_points_slices_num=\"0\" overhang_points_slices=\"\" />\n";
}

// Loads 'file' in a bounded child into a setting holding 3 records; tells the
// records held afterwards and the warnings about them.
MeshTest::BoundedResult loadOverhangs(const std::string &file)
{
  return MeshTest::runBounded(
      [&] {
        EnumerableSettings s;
        auto points = s.addUntypedSetting("overhang_points", "", "C", "", 0);
        points->type = EnumerableSettings::e_OverhangPoints;
        points->overhang_points.resize(3);
        bool loaded = false;
        std::istringstream lines(quietly([&] { loaded = s.loadSettings(file.c_str()); }));
        std::string text = std::string(loaded ? "loaded, " : "refused, ") +
                           std::to_string(points->overhang_points.size()) + " records;";
        for (std::string line; std::getline(lines, line);) {
          if (line.find("overhang") != std::string::npos) {
            text += " " + line;
          }
        }
        return text;
      },
      400ull << 20);
}

} // namespace

// 40,000,000 records (1.1 GB) announced beside 1.36 MB that is no packed
// stream: ignored with a warning naming the file and line, the records as they
// were, without the gigabyte being made.
TEST(SettingsOverhangPayload, ACountBeyondItsPayloadIsRefusedBeforeAllocating)
{
  settings_test::ScratchFolder here("SettingsOverhangPayload_ACountBeyondItsPayload");
  const std::string text =
      test_support::gunzipFile(std::string(zzSourceDir) + "/libcore/tests/fixtures/xml-overhang-count-1g.xml.gz");
  ASSERT_EQ(text.size(), 1357755u);
  writeFile("count1g.xml", text);
  const MeshTest::BoundedResult r = loadOverhangs("count1g.xml");
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "loaded, 3 records; [settings] count1g.xml:2: overhang points of 'overhang_points': 40000000 "
                    "points are more than the 4194304 a job may have; ignored");
  EXPECT_GE(r.peakGrowth, 0);
  EXPECT_LT(r.peakGrowth, 100ll << 20);
}

// Packed payloads of zero bytes (deflate packs them a thousand to one): the
// count must match what they unpack to, neither more nor fewer records.
TEST(SettingsOverhangPayload, TheCountMatchesWhatThePayloadUnpacksTo)
{
  settings_test::ScratchFolder here("SettingsOverhangPayload_TheCountMatches");
  const size_t records = 400000; // 11.2 MB
  const std::vector<unsigned char> zeros(records * 28, 0);
  std::vector<unsigned char> packed(ArrayHelpers::packBound(zeros.size()));
  packed.resize(ArrayHelpers::packRaw(zeros.data(), zeros.size(), packed.data(), packed.size()));
  const std::string payload = ArrayHelpers::base64_encode(packed.data(), packed.size());
  const std::string ignored =
      " [settings] zeros.xml:2: overhang points of 'overhang_points': payload does not match its size; ignored";
  struct Case
  {
    std::string count;
    std::string expected;
  } cases[] = {
      {"400000", "loaded, 400000 records;"},
      {"399999", "loaded, 3 records;" + ignored},
      {"400001", "loaded, 3 records;" + ignored},
      {"40000000", "loaded, 3 records; [settings] zeros.xml:2: overhang points of 'overhang_points': 40000000 points "
                   "are more than the 4194304 a job may have; ignored"},
  };
  for (const Case &c : cases) {
    writeFile("zeros.xml", overhangElement(c.count, payload));
    const MeshTest::BoundedResult r = loadOverhangs("zeros.xml");
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, c.expected) << c.count;
    EXPECT_LT(r.peakGrowth, 100ll << 20) << c.count;
  }
}

// The records a file may announce: points and slices at their bounds load,
// one past them is ignored from the count with its file and line, before a
// record is made or the payload inflated.
TEST(SettingsOverhangPayload, CountsAtTheirBoundsLoadAndOnePastIsIgnored)
{
  settings_test::ScratchFolder here("SettingsOverhangPayload_CountsAtTheirBounds");
  struct Case
  {
    uint64_t points;
    uint64_t slices;
    std::string expected;
    long long peakBelow;
  } cases[] = {
      {uint64_t(1) << 22, 0, "loaded, 4194304 records;", 300ll << 20},
      {(uint64_t(1) << 22) + 1, 0,
       "loaded, 3 records; [settings] bounds.xml:2: overhang points of 'overhang_points': 4194305 points are more "
       "than the 4194304 a job may have; ignored",
       32ll << 20},
      {1, uint64_t(1) << 20, "loaded, 1 records;", 100ll << 20},
      {1, (uint64_t(1) << 20) + 1,
       "loaded, 3 records; [settings] bounds.xml:2: overhang slices of 'overhang_points': 1048577 slices are more "
       "than the 1048576 a job may have; ignored",
       32ll << 20},
  };
  for (const Case &c : cases) {
    const std::string zeros = test_support::zlibZeros(c.points * 28);
    const std::string points = ArrayHelpers::base64_encode(zeros.data(), zeros.size());
    const std::string slicesZeros = test_support::zlibZeros(c.slices * 16);
    writeFile("bounds.xml", "<?xml version=\"1.0\" ?>\n<overhang_points value=\"\" overhang_points_num=\"" +
                                std::to_string(c.points) + "\" overhang_points=\"" + points +
                                "\" overhang_points_slices_num=\"" + std::to_string(c.slices) +
                                "\" overhang_points_slices=\"" +
                                ArrayHelpers::base64_encode(slicesZeros.data(), slicesZeros.size()) + "\" />\n");
    const MeshTest::BoundedResult r = loadOverhangs("bounds.xml");
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, c.expected) << c.points << " " << c.slices;
    EXPECT_LT(r.peakGrowth, c.peakBelow) << c.points << " " << c.slices;
  }
}
