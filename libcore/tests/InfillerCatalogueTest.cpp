// Custom infillers: asset search, catalogue and shader parameters.
#include <gtest/gtest.h>

#include <filesystem>

#include "Cadmo/Errors/Fatal.h"
#include "MetricsAM.h"
#include "SettingsTestHelpers.h"

using settings_test::ScratchHome;
using settings_test::writeFile;

namespace {

// Checks how custom infillers are found and described: folders are laid out in a scratch home, a
// metrics object is pointed at them, and listInfillers turns them into names, kinds and shader
// parameters. The asset folder has to be set before the listing, and custom infillers are numbered
// from the count of built-in ones upwards. Results are checked both through the getters and in the
// text on the two output streams. The small subclass only supplies a brushValue that gives 0,
// which no check here looks at.
class TestMetrics : public MetricsAM
{
public:
  float brushValue(int) override { return 0.0f; }
};

} // namespace

TEST(InfillerCatalogue, FoldersAreSortedAndKindsFollowTheirFiles)
{
  ScratchHome home("infillers");
  const auto assets = home.folder() / "assets";
  const auto root = assets / "korvan-infillers";
  // b is written before a, so the sorted result cannot simply be the order of creation.
  writeFile(root / "b" / "cells.png", "png");
  // Of these seven uniforms four are kept: scale, count, flip and scale_2, with the ui_ prefix cut
  // from their names. ui_color, ui_x and ui_a must not turn up.
  writeFile(root / "a" / "shader.glsl",
            "// a cellular infill\n"
            "uniform float ui_scale = 0.5; // Cell scale\\nin mm\n"
            "uniform int ui_count = 3;\r\n"
            "uniform bool ui_flip = true; flips\n"
            "uniform vec3 ui_color = 1;\n"
            "uniform float ui_x=1;\n"
            "uniform float ui_a = 1;\n"
            "uniform float ui_scale_2 = -2,5; second\n");
  // An empty folder holds neither a shader nor an image: it is still announced as found, but then
  // left out with a message.
  std::filesystem::create_directories(root / "c");

  TestMetrics m;
  m.setAssetFolder(assets.string());
  // Ten built-in infillers take the types 0 to 9, so a becomes 10 and b becomes 11.
  m.setNumBuiltinInfillers(10);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  m.listInfillers();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(m.infillerNamesAndLocations().size(), 2u);
  EXPECT_EQ(m.infillerNamesAndLocations()[0].first, "a");
  EXPECT_EQ(m.infillerNamesAndLocations()[0].second, (root / "a").string());
  EXPECT_EQ(m.infillerKinds(), (std::vector<std::pair<std::string, int32_t>>{{"a", 1}, {"b", 2}}));
  EXPECT_NE(err.find("Custom infiller in '" + (root / "c").string() + "' ommitted"), std::string::npos);
  EXPECT_NE(out.find("Found infiller a\nFound infiller b\nFound infiller c\n"), std::string::npos);

  const auto &params = m.shaderInfillerParameters().at("a");
  ASSERT_EQ(params.size(), 4u);
  // The shader's comment holds a backslash and an n as two characters; they become a real line
  // break, below a heading that names the infiller.
  EXPECT_EQ(params.at("scale").description, "- Infiller a -\n\nCell scale\nin mm");
  EXPECT_EQ(params.at("scale").default_text, "0.5");
  // The type follows the GLSL keyword: 1 for float, 2 for int, 3 for bool.
  EXPECT_EQ(params.at("scale").type, 1);
  // With nothing after the semicolon only the heading is left, and the carriage return of that
  // line does not slip in.
  EXPECT_EQ(params.at("count").description, "- Infiller a -\n\n");
  EXPECT_EQ(params.at("count").default_text, "3");
  EXPECT_EQ(params.at("count").type, 2);
  EXPECT_EQ(params.at("flip").type, 3);
  // Text after the semicolon is taken even without comment slashes.
  EXPECT_EQ(params.at("flip").description, "- Infiller a -\n\nflips");
  // The default is kept as text, so the comma stays as it was written.
  EXPECT_EQ(params.at("scale_2").default_text, "-2,5");

  // The cases walk over both edges of the custom range: 9 is the last built-in type, 10 and 11 are
  // a and b, and 12 is one past the end, which counts as a plugin and has no name.
  struct Case
  {
    int type, kind;
    bool shader, plugin;
    const char *name;
  } cases[] = {{9, 0, false, false, ""}, {10, 1, true, false, "a"}, {11, 2, true, false, "b"},
               {12, 3, false, true, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(m.infillerKind(c.type), c.kind) << c.type;
    EXPECT_EQ(m.isShaderInfiller(c.type), c.shader) << c.type;
    EXPECT_EQ(m.isPluginInfiller(c.type), c.plugin) << c.type;
    EXPECT_EQ(m.infillerName(c.type), c.name) << c.type;
  }
  EXPECT_EQ(m.infillerLocation(11), (root / "b").string());
  // Only catalogue entries have a folder. Types on either side of them throw here, although
  // infillerName answers both with an empty string.
  EXPECT_THROW(m.infillerLocation(12), Cadmo::Errors::Fatal);
  EXPECT_THROW(m.infillerLocation(9), Cadmo::Errors::Fatal);

  // Listing again rebuilds rather than appends.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  m.listInfillers();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.infillerKinds().size(), 2u);
}

TEST(InfillerCatalogue, AssetSearchOrderAndTheWorkingFolderIsNotSearched)
{
  ScratchHome home("assets");
  TestMetrics m;
  // A failed search must leave the argument alone, so it starts with a text that no search would
  // return.
  std::string path = "unchanged";
  // A planted folder in the working folder's parent is never found.
  const auto planted = std::filesystem::current_path().parent_path() / "korvan-planted-asset";
  std::filesystem::create_directories(planted);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.findAssetPath("/korvan-planted-asset", path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot find path for /korvan-planted-asset\n");
  // Removed by hand, since the folder was planted beside the working folder and not under the
  // scratch home's own path.
  std::filesystem::remove_all(planted);
  EXPECT_EQ(path, "unchanged");

  // The per-user folder, then an explicit folder, with the asset folder first.
  writeFile(home.folder() / ".config" / "Korvan" / "korvan-printers" / "fff" / "x", "");
  // No asset folder has been set yet, so the per-user copy is the one to be found.
  EXPECT_TRUE(m.findAssetPath("/korvan-printers/fff", path));
  EXPECT_EQ(path, (home.folder() / ".config" / "Korvan" / "korvan-printers" / "fff").string());
  writeFile(home.folder() / "extra" / "thing", "");
  m.addAssetSearchFolder((home.folder() / "extra").string());
  EXPECT_TRUE(m.findAssetPath("/thing", path));
  EXPECT_EQ(path, (home.folder() / "extra" / "thing").string());
  writeFile(home.folder() / "assets" / "korvan-printers" / "fff" / "y", "");
  // The same relative path now exists in the per-user folder and in the asset folder, and the
  // asset copy must win.
  m.setAssetFolder((home.folder() / "assets").string());
  EXPECT_TRUE(m.findAssetPath("/korvan-printers/fff", path));
  EXPECT_EQ(path, (home.folder() / "assets" / "korvan-printers" / "fff").string());
}

TEST(InfillerCatalogue, MissingOrEmptyFolders)
{
  ScratchHome home("infillers_missing");
  TestMetrics m;
  m.setAssetFolder((home.folder() / "nowhere").string());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  m.listInfillers();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MetricsAM::listInfillers() Cannot find directory korvan-infillers/\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot find directory korvan-infillers/"),
            std::string::npos);

  // The folder now exists but is empty, which is reported with a different message from a missing
  // one.
  std::filesystem::create_directories(home.folder() / "assets" / "korvan-infillers");
  m.setAssetFolder((home.folder() / "assets").string());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  m.listInfillers();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "MetricsAM::listInfillers() Cannot find any infiller in directory korvan-infillers/\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot find any infiller in directory korvan-infillers/"),
            std::string::npos);
  EXPECT_TRUE(m.infillerNamesAndLocations().empty());

  // A program that cannot be read leaves its infiller out.
  const auto unreadable = home.folder() / "assets" / "korvan-infillers" / "z";
  // A directory named shader.glsl matches the name looked for but cannot be read as text. Unlike
  // permission bits, this also works when the tests run as root.
  std::filesystem::create_directories(unreadable / "shader.glsl");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  m.listInfillers();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Custom infiller in '" + unreadable.string() + "' ommitted"),
            std::string::npos);
  EXPECT_TRUE(m.infillerNamesAndLocations().empty());
  // Names and kinds have to stay in step, so an infiller left out must be missing from both.
  EXPECT_TRUE(m.infillerKinds().empty());

  // Called directly, a shader that cannot be read throws; during a listing it only costs that
  // infiller its entry.
  EXPECT_THROW(m.addShaderInfillerParameters((home.folder() / "none.glsl").string(), "x"),
               Cadmo::Errors::Fatal);
  EXPECT_EQ(chooseFile(home.folder().string(), "All\0*.*\0", true), "");
}
