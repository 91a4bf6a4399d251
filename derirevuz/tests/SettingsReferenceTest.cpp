// The settings reference the build writes into the package: every setting the
// slicer registers is covered by exactly one row, with the registry's default
// and range, and every row covers a registered setting.
#include "AppTestHost.h"
#include "SettingsReference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace app_test;

namespace {

// Reads the shipped settings table back into a map and compares it in both directions with the
// settings of a started slicer, then tries the row building and range texts on small registries
// made by hand. tableCells splits a line and readReference files its cells under the shown name.
// The comparison runs in a child process, where failures are reported through CHILD_CHECK and
// checkFor and reach the parent as a status and error text. A row such as
// infill_percentage_<brush> stands for all numbered members of its group, so several settings may
// lead to one row.
struct ReferenceCells
{
  std::string value;
  std::string range;
  // Lines found with this name. A repeated name overwrites the cells, so only a count above 1
  // gives it away.
  int count = 0;
};

// The cells of a table line, '\|' kept as '|'.
std::vector<std::string> tableCells(const std::string &line)
{
  std::vector<std::string> cells;
  std::string current;
  // Starts after the leading bar, which would otherwise add an empty first cell. A cell is stored
  // when its closing bar is reached: "| a | b |" gives "a" and "b", and text after the last bar is
  // dropped.
  for (size_t i = 1; i < line.size(); ++i) {
    // Has to be tested before the plain bar, or an escaped bar would end the cell. A backslash
    // before any other character is kept as it is.
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      current += '|';
      ++i;
    } else if (line[i] == '|') {
      const size_t begin = current.find_first_not_of(' ');
      const size_t end = current.find_last_not_of(' ');
      // A blank cell is stored as an empty string and not left out, so the later columns keep
      // their index.
      cells.push_back(begin == std::string::npos ? std::string() : current.substr(begin, end - begin + 1));
      current.clear();
    } else {
      current += line[i];
    }
  }
  return cells;
}

// The rows of the reference by the name they show (without its backticks).
std::map<std::string, ReferenceCells> readReference(const std::string &path)
{
  std::map<std::string, ReferenceCells> rows;
  // A file that cannot be opened yields no lines and thus an empty map; the caller's row count
  // check catches that.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 is a test for the start of the line. Only lines whose first cell opens
    // with a backtick are rows, which leaves out headings and separator lines.
    if (line.rfind("| `", 0) != 0) {
      continue;
    }
    const std::vector<std::string> cells = tableCells(line);
    // A row with another number of columns is skipped, so it later shows up as a setting without a
    // row.
    if (cells.size() != 6) {
      continue;
    }
    // Cuts the backtick at each end: "`grid`" has 6 characters, and the 4 from index 1 are "grid".
    ReferenceCells &row = rows[cells[0].substr(1, cells[0].size() - 2)];
    row.value = cells[2];
    row.range = cells[3];
    ++row.count;
  }
  return rows;
}

// The check of a child process about one setting.
void checkFor(bool condition, const char *what, const std::string &name)
{
  glTest::check(condition, (std::string(what) + " (" + name + ")").c_str());
}

} // namespace

TEST(SettingsReference, TheShippedReferenceCoversEveryRegisteredSettingOnceWithItsDefaultAndRange)
{
  const std::string path = std::string(zzSourceDir) + "/python/zizadovi/data/settings.md";
  const std::map<std::string, ReferenceCells> rows = readReference(path);
  // Stops the test when the table is missing or was not understood; the loop over the rows would
  // pass on an empty map.
  ASSERT_GT(rows.size(), 100u) << path;
  for (const auto &[name, row] : rows) {
    EXPECT_EQ(row.count, 1) << name;
  }
  // One row per per-extruder setting, a digit in its name or not.
  EXPECT_EQ(rows.count("max_volumetric_flow_mm3_sec_<extruder>"), 1u);
  EXPECT_EQ(rows.count("max_volumetric_flow_mm3_sec_0"), 0u);
  EXPECT_EQ(rows.count("extruder_temp_degree_c_<extruder>"), 1u);
  EXPECT_EQ(rows.count("infill_percentage_<brush>"), 1u);

  test_support::ScratchHome home("settings_reference");
  glTest::ChildResult result = glTest::runInChild([&rows] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host;
    CHILD_CHECK(host.start());
    auto *slicer = dynamic_cast<FilamentSlicer *>(host.getService("FilamentSlicer").raw());
    CHILD_CHECK(slicer != nullptr);
    const std::string brush = "_<brush>", extruder = "_<extruder>";
    std::map<std::string, int> covered;
    for (const auto &[name, nfo] : slicer->settingsMap()) {
      // Its own row, or its group's.
      std::string group;
      int64_t index = 0;
      auto row = rows.find(name);
      // The exact name goes first, so a setting with a row of its own is not looked up as a group
      // member. Otherwise the number is split off: infill_percentage_0 gives the group
      // infill_percentage and leads to infill_percentage_<brush>.
      if (row == rows.end() && SettingsReference::splitNumber(name, group, index)) {
        row = rows.find(group + brush);
        if (row == rows.end()) {
          row = rows.find(group + extruder);
        }
      }
      // Must come before the lines below, which use row as a real entry.
      checkFor(row != rows.end(), "row != rows.end()", name);
      ++covered[row->first];
      // Every member of a group is compared with the shared row, so one whose default differs from
      // the row's fails here.
      checkFor(row->second.value == EnumerableSettings::valueText(*nfo.raw()), "row->second.value == EnumerableSettings::valueText(*nfo.raw())", name);
      checkFor(row->second.range == SettingsReference::rangeText(*nfo.raw()), "row->second.range == SettingsReference::rangeText(*nfo.raw())", name);
    }
    // The other direction: a row to which no setting led describes something that is not
    // registered.
    for (const auto &[name, row] : rows) {
      checkFor(covered.count(name) == 1, "covered.count(name) == 1", name);
    }
    host.dispose();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(SettingsReference, GroupsAgreeingInAllButTheirNumberShareOneRow)
{
  EnumerableSettings settings;
  float width[3] = {0.4f, 0.4f, 0.4f};
  float odd[3] = {1.0f, 1.0f, 2.0f};
  const float low = 0.0f, high = 5.0f;
  // The number is part of the name and, for width, of the label too. odd_2 holds 2 where its
  // siblings hold 1, which is the one difference meant to split a group.
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    settings.addFloatSetting(&width[i], &low, &high, "width_" + n, "Width of " + n, "c", "", i);
    settings.addFloatSetting(&odd[i], nullptr, nullptr, "odd_" + n, "Odd", "c", "", i);
    settings.addFloatSetting(&width[i], &low, &high, "flow_mm3_" + n, "Flow", "c", "", i);
  }
  const std::vector<SettingsReference::Row> rows = SettingsReference::rows(settings.settingsMap(), {3, 2});
  std::map<std::string, SettingsReference::Row> byName;
  for (const SettingsReference::Row &row : rows) {
    byName[row.name] = row;
  }
  // width and flow_mm3 give one row each and odd gives three: 1 + 1 + 3 = 5.
  ASSERT_EQ(byName.size(), 5u);
  // A digit before the number does not keep the members apart.
  ASSERT_EQ(byName.count("flow_mm3_<brush>"), 1u);
  // operator[] would add an empty row for a missing name, so the count is asserted first.
  EXPECT_EQ(byName["flow_mm3_<brush>"].names.size(), 3u);
  ASSERT_EQ(byName.count("width_<brush>"), 1u);
  EXPECT_EQ(byName["width_<brush>"].names.size(), 3u);
  // The differing number in the labels "Width of 0" to "Width of 2" is shown as #.
  EXPECT_EQ(byName["width_<brush>"].label, "Width of #");
  EXPECT_EQ(byName["width_<brush>"].range, "0 .. 5");
  EXPECT_EQ(byName["width_<brush>"].value, "0.4");
  // A member that differs keeps every member in a row of its own.
  EXPECT_EQ(byName.count("odd_0") + byName.count("odd_1") + byName.count("odd_2"), 3u);
}

TEST(SettingsReference, ARangeSaysAValueMustBeAboveZeroWhenZeroIsRefused)
{
  EnumerableSettings settings;
  float grid = 0.001f, nozzle = 0.4f, layer = 0.2f, plain = 1.0f;
  const float zero = 0.0f, small = 0.001f, five = 5.0f;
  // A null bound leaves that side open: 'grid' has a minimum of 0 and no maximum.
  settings.addFloatSetting(&grid, &zero, nullptr, "grid", "", "c", "", 0)->must_be_positive = true;
  settings.addFloatSetting(&nozzle, &zero, &five, "nozzle", "", "c", "", 1)->must_be_positive = true;
  settings.addFloatSetting(&layer, &small, &five, "layer", "", "c", "", 2)->must_be_positive = true;
  settings.addFloatSetting(&plain, &zero, nullptr, "plain", "", "c", "", 3);
  const auto range = [&settings](const char *name) {
    return SettingsReference::rangeText(*settings.findSettingData(name).raw());
  };
  EXPECT_EQ(range("grid"), "> 0");
  EXPECT_EQ(range("nozzle"), "> 0, <= 5");
  // The minimum 0.001 already excludes zero, so must_be_positive changes nothing and the usual
  // form stays. With a minimum of 0, as for 'nozzle', the text turns into "> 0, <= 5".
  EXPECT_EQ(range("layer"), "0.001 .. 5");
  EXPECT_EQ(range("plain"), ">= 0");
}
