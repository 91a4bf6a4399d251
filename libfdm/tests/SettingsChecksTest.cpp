// ToolpathProcessor's checks before a run: the feature the minimum layer time
// needs is switched on, and settings that colour mixing cannot print with are
// refused.
#include <gtest/gtest.h>

#include <string>

#include "FDMTestSettings.h"
#include "PrinterTestHelpers.h"
#include "ToolpathProcessor.h"

namespace {

using printer_test::CapturedStreams;

// Neither warning holds its line end; the tests append "\n" and compare the result with the whole
// captured error text, so any extra output also fails them.
const char *const s_ShieldWarning = "[warning] auto-enabling shield and overriding parameters for minimum layer time";
const char *const s_TowerWarning = "[warning] auto-enabling tower and overriding parameters for minimum layer time";
const char *const s_MinTime =
    "Cannot use minimum printing time per layer with color mixing ('enable_min_layer_time' parameter)";
const char *const s_Shield = "Shield creation must be enabled when using color mixing ('gen_shield' parameter)";
const char *const s_Tower = "Cannot use a tower with color mixing ('gen_tower' parameter)";
const char *const s_Filaments =
    "Cannot use more than 5 base filaments with color mixing ('extruder_count' parameter)";

// GoogleTest builds a new fixture for each test, so changes to the settings in one test never
// reach the next.
class SettingsChecksTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // This capture ends with SetUp, so adjust() opens its own and sees nothing printed while the
    // settings were made.
    CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
  }
  // Micro mixing over a painted field of two extruders.
  void paintMixingField()
  {
    m_Metrics->m_MultiMaterial = true;
    m_Metrics->extruder_count = 2;
    const EnumerableSettings::NfoPtr field = m_Metrics->findSettingData("micro_mixing_field");
    field->num_values = 2;
    field->field.allocate(1, 1, 1);
    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on after it.
    ASSERT_TRUE(m_Metrics->usesMicroMixingField());
  }
  std::string adjust()
  {
    // A new capture for each call, so that the returned text holds the warnings of this call alone
    // and "" means it printed nothing.
    CapturedStreams streams;
    EXPECT_EQ(ToolpathProcessor::adjustMinLayerTimeSettings(*m_Metrics), "");
    return streams.err();
  }

  fdm_test::ScratchAssets m_Assets{"checks"};
  std::unique_ptr<MetricsFDM> m_Metrics;
};

TEST_F(SettingsChecksTest, MinimumLayerTimeSwitchesTheShieldOn)
{
  MetricsFDM &m = *m_Metrics;
  m.enable_min_layer_time = true;
  m.min_layer_time_method = 1;
  // These three start away from the values expected below (5 becomes 2, 4 becomes 1, 7 becomes 3),
  // so that the overriding shows.
  m.shield_distance_to_part_mm = 5.0f;
  m.shield_num_contours = 4;
  m.shield_brim_num_contours = 7;
  EXPECT_EQ(adjust(), std::string(s_ShieldWarning) + "\n");
  EXPECT_TRUE(m.gen_shield);
  EXPECT_EQ(m.shield_distance_to_part_mm, 2.0f);
  EXPECT_EQ(m.shield_num_contours, 1);
  EXPECT_EQ(m.shield_brim_num_contours, 3);
  EXPECT_FALSE(m.gen_tower);

  // A shield already on keeps its parameters.
  m.shield_num_contours = 4;
  EXPECT_EQ(adjust(), "");
  EXPECT_EQ(m.shield_num_contours, 4);
}

TEST_F(SettingsChecksTest, MinimumLayerTimeSwitchesTheTowerOn)
{
  MetricsFDM &m = *m_Metrics;
  m.enable_min_layer_time = true;
  m.min_layer_time_method = 0;
  EXPECT_EQ(adjust(), std::string(s_TowerWarning) + "\n");
  EXPECT_TRUE(m.gen_tower);
  EXPECT_FALSE(m.gen_shield);
  EXPECT_EQ(adjust(), "");

  // Another method, or the feature off, changes nothing.
  m.gen_tower = false;
  // The tower is off again by now, so the silence comes from method 2 and not from a tower that is
  // already on.
  m.min_layer_time_method = 2;
  EXPECT_EQ(adjust(), "");
  m.min_layer_time_method = 0;
  m.enable_min_layer_time = false;
  EXPECT_EQ(adjust(), "");
  EXPECT_FALSE(m.gen_tower);
}

TEST_F(SettingsChecksTest, ColourMixingRefusesSettingsInRuleOrder)
{
  MetricsFDM &m = *m_Metrics;
  m.enable_min_layer_time = true;
  m.gen_tower = true;
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), ""); // no mixing: always accepted
  paintMixingField();

  // One combination of switches and the first refusal it must give. The rows overlap to fix the
  // order: without a shield, minimum time still answers first, and a tower with no shield gets the
  // shield message. The tower is named only once the other two rules are met.
  struct Case
  {
    bool minTime, shield, tower;
    const char *message;
  };
  const Case cases[] = {
      {true, false, false, s_MinTime}, {true, true, true, s_MinTime}, {false, false, true, s_Shield},
      {false, true, true, s_Tower},    {false, true, false, ""},
  };
  for (const Case &c : cases) {
    m.enable_min_layer_time = c.minTime;
    m.gen_shield = c.shield;
    m.gen_tower = c.tower;
    EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), c.message)
        << c.minTime << c.shield << c.tower;
  }
}

TEST_F(SettingsChecksTest, MixingStillRefusesTheMinimumTimeAfterTheShieldWasSwitchedOn)
{
  MetricsFDM &m = *m_Metrics;
  paintMixingField();
  m.enable_min_layer_time = true;
  m.min_layer_time_method = 1;
  EXPECT_EQ(adjust(), std::string(s_ShieldWarning) + "\n");
  EXPECT_TRUE(m.gen_shield);
  // Switching the shield on meets the shield rule, but enable_min_layer_time stays set and is
  // refused by itself.
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), s_MinTime);
}

TEST_F(SettingsChecksTest, MixingBlendsAtMostFiveBaseFilaments)
{
  MetricsFDM &m = *m_Metrics;
  paintMixingField();
  // Without the shield its own refusal would come before the filament count.
  m.gen_shield = true;
  // One filament per extruder, unless extruder 0 mixes several.
  m.extruder_count = 6;
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), s_Filaments);
  m.extruder_count = 5;
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), "");
  ASSERT_NE(m.m_MixCountCells[0], nullptr);
  *m.m_MixCountCells[0] = 3;
  // Nine extruders would be too many, but the mix count of 3 in extruder 0 is what counts now.
  // Raising it to 6 is refused again.
  m.extruder_count = 9;
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), "");
  *m.m_MixCountCells[0] = 6;
  EXPECT_EQ(ToolpathProcessor::checkColorMixingSettings(m), s_Filaments);
}

} // namespace
