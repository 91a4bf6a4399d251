// MetricsFDM with infillers in the infiller folder: the infill-type choices,
// the rows of shader-infiller parameters and the order numbers after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FDMTestSettings.h"

namespace {

using NfoPtr = EnumerableSettings::NfoPtr;

// Writes one image infiller and two shader infillers into a scratch assets folder, builds a
// MetricsFDM from it, and checks the settings that come out of the shaders' uniforms. SetUp() runs
// again for each test, so a value changed in one test does not reach the next. The tests read a
// setting's metadata through findSettingData(), its value as text through valueToString(), and the
// stored state through brush() and brushShaderParameters().
class ShaderInfillerSettingsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Listed in name order: cells (image, type 6), waves (7), zeta (8).
    m_Assets.addImageInfiller("cells");
    // The ui_ prefix is dropped and the infiller's name put in front, so ui_amplitude becomes
    // waves_amplitude_0 for brush 0. The trailing comment ends up in the description.
    m_Assets.addShaderInfiller("waves", "uniform float ui_amplitude = 0.5; // Wave height\n"
                                        "uniform bool ui_flip = false; // Flip\n"
                                        "void main() {}\n");
    // ui_count has no trailing comment and ui_gain a negative default, to cover both cases.
    m_Assets.addShaderInfiller("zeta", "uniform int ui_count = 3;\n"
                                       "uniform float ui_gain = -1.5; // Gain\n"
                                       "uniform bool ui_on = true; // On\n");
    m_Metrics = m_Assets.makeMetrics();
  }

  // A setting without a visibility function counts as offered. The function is called anew each
  // time, so the answer follows the brush's current state.
  bool offered(const std::string &name) const
  {
    const NfoPtr nfo = m_Metrics->findSettingData(name);
    EXPECT_FALSE(nfo.isNull()) << name;
    return !nfo->visibility || nfo->visibility();
  }

  // Declared before m_Metrics, so it is destroyed after it.
  fdm_test::ScratchAssets m_Assets{"shaders"};
  std::unique_ptr<MetricsFDM> m_Metrics;
};

TEST_F(ShaderInfillerSettingsTest, InfillTypeChoicesEndWithTheFolderInfillers)
{
  // The position in this list is the infill_type number: Automatic is 0, Optizor 5 and zeta 8.
  const std::vector<std::string> expected = {"Automatic", "Progressive", "Cubic", "Polyfoam", "Phasor",
                                             "Optizor",   "cells",       "waves", "zeta"};
  EXPECT_EQ(m_Metrics->findSettingData("infill_type_4")->selections, expected);
  // Six entries, as many as come before cells above: the folder's infillers are not offered as a
  // fallback.
  EXPECT_EQ(m_Metrics->findSettingData("infill_type_fallback_4")->selections.size(), 6u);
  m_Metrics->setValueFromString("infill_type_2", "zeta", false);
  EXPECT_EQ(m_Metrics->brush(2).infill_type, 8);
}

TEST_F(ShaderInfillerSettingsTest, ParameterRowsAndOrders)
{
  // Two uniforms in waves and three in zeta give five rows for each of the 256 brushes, 1280 in
  // all.
  EXPECT_EQ(m_Metrics->settingsMap().size(), 14389u + 256u * 5u);
  struct Case
  {
    const char *base;
    EnumerableSettings::SettingType type;
    int order;
    const char *value;
    const char *description;
  };
  // Orders run on from one infiller to the next in declaration order: waves takes 35 and 36, zeta
  // 37 to 39.
  const Case cases[] = {
      {"waves_amplitude", EnumerableSettings::e_Float, 35, "0.5", "- Infiller waves -\n\nWave height"},
      {"waves_flip", EnumerableSettings::e_Bool, 36, "False", "- Infiller waves -\n\nFlip"},
      {"zeta_count", EnumerableSettings::e_Int, 37, "3", "- Infiller zeta -\n\n"},
      {"zeta_gain", EnumerableSettings::e_Float, 38, "-1.5", "- Infiller zeta -\n\nGain"},
      {"zeta_on", EnumerableSettings::e_Bool, 39, "True", "- Infiller zeta -\n\nOn"},
  };
  // The first brush, one in between and the last.
  for (int i : {0, 131, 255}) {
    const std::string s = "_" + std::to_string(i);
    for (const Case &c : cases) {
      const NfoPtr nfo = m_Metrics->findSettingData(c.base + s);
      ASSERT_FALSE(nfo.isNull()) << c.base << s;
      EXPECT_EQ(nfo->type, c.type) << c.base;
      EXPECT_EQ(nfo->order, c.order) << c.base;
      EXPECT_EQ(nfo->category, "Brush" + s);
      EXPECT_EQ(nfo->quantity, 0);
      EXPECT_EQ(nfo->flags, 0u);
      // A number a shader declares takes any value of a million either side
      // of 0 (the shader does not say more); a flag has no bounds.
      if (c.type == EnumerableSettings::e_Float) {
        // The bounds are untyped pointers, so the cast must match the setting's type; the
        // assertions stop the test before a null one is read.
        ASSERT_NE(nfo->rawptr_min, nullptr);
        ASSERT_NE(nfo->rawptr_max, nullptr);
        EXPECT_EQ(*static_cast<const float *>(nfo->rawptr_min), -1.0e6f);
        EXPECT_EQ(*static_cast<const float *>(nfo->rawptr_max), 1.0e6f);
      } else if (c.type == EnumerableSettings::e_Int) {
        ASSERT_NE(nfo->rawptr_min, nullptr);
        ASSERT_NE(nfo->rawptr_max, nullptr);
        EXPECT_EQ(*static_cast<const int32_t *>(nfo->rawptr_min), -1000000);
        EXPECT_EQ(*static_cast<const int32_t *>(nfo->rawptr_max), 1000000);
      } else {
        EXPECT_EQ(nfo->rawptr_min, nullptr);
        EXPECT_EQ(nfo->rawptr_max, nullptr);
      }
      EXPECT_EQ(nfo->description, c.description);
      EXPECT_EQ(m_Metrics->valueToString(c.base + s), c.value) << c.base;
    }
    EXPECT_EQ(m_Metrics->findSettingData("waves_amplitude" + s)->label, "amplitude");
    // The first order after the five parameter rows, 35 + 5 = 40.
    EXPECT_EQ(m_Metrics->findSettingData("kgon_min_angle" + s)->order, 40);
    EXPECT_EQ(m_Metrics->findSettingData("button_optizor_image" + s)->order, 50);
    EXPECT_EQ(m_Metrics->findSettingData("optizor_image_field_half_range" + s)->order, 52);
    // Shares 52 with the setting above, so orders are not unique.
    EXPECT_EQ(m_Metrics->findSettingData("optizor_restricted_infill_direction" + s)->order, 52);
    EXPECT_EQ(m_Metrics->findSettingData("printed_first" + s)->order, 58);
  }
}

TEST_F(ShaderInfillerSettingsTest, RulesFollowTheSelectedInfillType)
{
  struct Case
  {
    int type;
    bool waves, zeta, labeling, percentage, fallback;
  };
  // Type 9 lies one past zeta, the last choice, and is the one case here that offers the fallback.
  const Case cases[] = {
      {0, false, false, false, true, false}, {5, false, false, false, true, false},
      {6, false, false, true, false, false}, {7, true, false, false, true, false},
      {8, false, true, false, true, false},  {9, false, false, false, true, true},
  };
  for (const Case &c : cases) {
    m_Metrics->brush(3).infill_type = c.type;
    EXPECT_EQ(offered("waves_amplitude_3"), c.waves) << c.type;
    EXPECT_EQ(offered("zeta_on_3"), c.zeta) << c.type;
    EXPECT_EQ(offered("labeling_x_offset_mm_3"), c.labeling) << c.type;
    EXPECT_EQ(offered("infill_percentage_3"), c.percentage) << c.type;
    EXPECT_EQ(offered("infill_type_fallback_3"), c.fallback) << c.type;
    // Brush 4 is never changed, so selecting waves on brush 3 must not reveal brush 4's
    // parameters.
    EXPECT_FALSE(offered("waves_amplitude_4")) << c.type;
  }
}

TEST_F(ShaderInfillerSettingsTest, ResetKeepsParameterValues)
{
  m_Metrics->setValueFromString("waves_amplitude_1", "2.5", false);
  // The value set on brush 1 must survive this call, while brush 2 still shows the shader's own
  // 0.5.
  m_Metrics->setDefaults();
  EXPECT_EQ(m_Metrics->valueToString("waves_amplitude_1"), "2.5");
  EXPECT_EQ(m_Metrics->valueToString("waves_amplitude_2"), "0.5");
  // Values are looked up by infiller, then by uniform name without ui_. 2.5 is exact in binary, so
  // comparing for equality works.
  EXPECT_EQ(m_Metrics->brushShaderParameters(1)["waves"]["amplitude"].f, 2.5f);
}

} // namespace
