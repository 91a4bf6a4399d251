// Metrics and MetricsAM: settings folder, default file and brush records.
#include <gtest/gtest.h>

#include <filesystem>

#include "MetricsAM.h"
#include "SettingsTestHelpers.h"

using settings_test::ScratchHome;

namespace {

// Checks the defaults, brush records and setting registry of MetricsAM through a subclass that
// supplies brushValue. In each test a ScratchHome is made before the metrics object, since the
// settings folder is expected to lie under the scratch home.
class TestMetrics : public MetricsAM
{
public:
  float brushValue(int brush) override { return float(brush); }
};

} // namespace

TEST(Metrics, FolderDefaultFileAndEmptyPaths)
{
  ScratchHome home("metrics");
  TestMetrics m;
  EXPECT_EQ(m.settingsFolder(), (home.folder() / ".config" / "Korvan").string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(m.settingsFolder()));
  EXPECT_EQ(m.settingsFileName(), "settings.lua");
  // An empty path is accepted by loading and saving alike, while a named file that does not exist
  // makes loading return false.
  EXPECT_TRUE(m.loadSettings(std::string()));
  EXPECT_TRUE(m.saveSettings(std::string(), "1.0"));
  EXPECT_FALSE(m.loadSettings((home.folder() / "missing.lua").string()));
  EXPECT_TRUE(m.assetFolder().empty());
}

TEST(Metrics, BrushCountsAndDefaults)
{
  ScratchHome home("metrics_defaults");
  TestMetrics m;
  EnumerableSettings plain;
  KorvanInterface::EnumerableSettingsInterface &asInterface = m;
  EXPECT_EQ(asInterface.maxBrushes(), 256);
  EXPECT_EQ(static_cast<KorvanInterface::EnumerableSettingsInterface &>(plain).maxBrushes(), 0);

  // The 300 records exceed the limit of 256, so setDefaults has to cut the list; index 255 is the
  // last record that remains.
  m.brushes().resize(300);
  m.brush(255).infill_percentage = 80.0f;
  m.brush(255).infill_angle = 30.0f;
  m.brush(3).phasor_seed = 7;
  m.z_layer_height_mm = 1.0f;
  m.setDefaults();
  EXPECT_EQ(m.brushes().size(), 256u);
  EXPECT_EQ(m.brush(255).infill_percentage, 20.0f);
  EXPECT_EQ(m.brush(255).infill_angle, 0.0f);
  EXPECT_EQ(m.brush(255).kgon_min_angle, 45.0f);
  const BrushSettings &record = m.brush(255);
  EXPECT_EQ(record.infill_type, 0);
  EXPECT_EQ(m.brush(3).phasor_seed, 7); // left for the FDM reset
  EXPECT_EQ(m.z_layer_height_mm, 0.2f);
  EXPECT_EQ(m.xy_mm_per_pixel, 0.05f);
  EXPECT_EQ(m.bed_size_z_mm, 100.0f);
  EXPECT_EQ(m.m_Bounds.seed_max, 1000);
  EXPECT_EQ(m.m_BoundFloat360, 360.0f);

  auto &cell = m.brushShaderParameters(12)["cells"]["scale"];
  cell.f = 2.0f;
  // Equal addresses show that a second lookup finds the stored entry instead of making another.
  EXPECT_EQ(&m.brushShaderParameters(12)["cells"]["scale"], &cell);
}

TEST(Metrics, OneRegistryThroughVirtualBases)
{
  ScratchHome home("metrics_shared");
  TestMetrics m;
  float v = 1.0f;
  Metrics &asMetrics = m;
  asMetrics.addFloatSetting(&v, "f", "", "C", "", 0);
  // Added through one base and found through another, the setting shows that both reach one
  // registry.
  EnumerableSettings &asRegistry = m;
  EXPECT_TRUE(asRegistry.hasSetting("f"));
  EXPECT_EQ(m.brushValue(4), 4.0f);
}
