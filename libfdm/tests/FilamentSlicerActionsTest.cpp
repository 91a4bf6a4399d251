// FilamentSlicer's button actions without a view: the rules without a scene,
// the density-field actions storing a computed grid (a field computation of
// the test's own) and the storage of a grid into a setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CSGTree_brush.h"
#include "CSGTree_sphere.h"
#include "Cadmo/Errors/Fatal.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using NfoPtr = EnumerableSettings::NfoPtr;
using Grid = FilamentSlicer::DensityGrid;
using Box = FilamentSlicer::Box;

// Evaluates the visibility rule afresh on each call, so a test can change a field of the service
// and ask again. A setting without a rule counts as shown.
bool shown(const EnumerableSettings &s, const std::string &name)
{
  const NfoPtr nfo = s.findSettingData(name);
  EXPECT_FALSE(nfo.isNull()) << name;
  return !nfo->visibility || nfo->visibility();
}

// Runs the setting's on_change directly, whether or not the button is shown. The ASSERT macros
// return from this function only, which is why it returns void; the calling test goes on after a
// failure here.
void press(const EnumerableSettings &s, const std::string &name)
{
  const NfoPtr nfo = s.findSettingData(name);
  ASSERT_FALSE(nfo.isNull()) << name;
  ASSERT_TRUE(bool(nfo->on_change)) << name;
  nfo->on_change();
}

// The message of the Fatal 'f' throws; empty when it throws none.
std::string fatalOf(const std::function<void()> &f)
{
  try {
    // Only a Fatal is turned into text; another exception type passes through and fails the test
    // under its own name.
    f();
  } catch (const Cadmo::Errors::Fatal &error) {
    return error.message();
  }
  // No throw and a Fatal with an empty message read alike, so the tests that expect a failure look
  // for words in the message.
  return "";
}

// A 64^3 grid whose byte at cell i is i mod 251, over the 20 mm cube.
Grid cubeGrid()
{
  Grid grid;
  grid.size[0] = grid.size[1] = grid.size[2] = 64;
  grid.bytes.resize(64 * 64 * 64);
  for (size_t i = 0; i < grid.bytes.size(); ++i) {
    // The period 251 does not divide the row length of 64, so rows start on different values: cell
    // 64 holds 64, cell 256 holds 5. The largest value, 250, fits a byte.
    grid.bytes[i] = uint8_t(i % 251);
  }
  grid.box = Box(Cadmo::Math::v3f(-10.0f, -10.0f, 0.0f), Cadmo::Math::v3f(10.0f, 10.0f, 20.0f));
  return grid;
}

// Gives each test a fresh service and field computations that log their arguments in m_Calls and
// return cubeGrid(). A test can then tell which computation a button ran, with what values, and
// whether it ran at all.
class FilamentSlicerActionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    printer_test::CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
    FilamentSlicer::FieldComputations computations;
    // The three lambdas capture the fixture, so they must be taken back before it goes; TearDown
    // does that.
    computations.distance = [this](const FilamentSlicer::TreePtr &scene, int brush, float crust, float base,
                                   float maximum, bool xyOnly, bool outside) {
      // std::to_string writes a float with six decimals and a bool as 0 or 1, so a crust of 3 mm
      // reads "3.000000". The last word tells whether the action handed over the very tree of
      // loadScene(), compared by address.
      m_Calls.push_back("distance " + std::to_string(brush) + " " + std::to_string(crust) + " " +
                        std::to_string(base) + " " + std::to_string(maximum) + " " + std::to_string(xyOnly) + " " +
                        std::to_string(outside) + (scene.raw() == m_Scene.raw() ? " scene" : " other"));
      return cubeGrid();
    };
    computations.cover = [this](const FilamentSlicer::TreePtr &, int brush, float cover, float crust, float base,
                                float maximum) {
      // The order is brush, cover, crust, base, maximum; the expected text in the density test
      // follows it.
      m_Calls.push_back("cover " + std::to_string(brush) + " " + std::to_string(cover) + " " +
                        std::to_string(crust) + " " + std::to_string(base) + " " + std::to_string(maximum));
      return cubeGrid();
    };
    computations.overhang = [this](const FilamentSlicer::TreePtr &, float, float, float) {
      m_Calls.push_back("overhang");
      return cubeGrid();
    };
    FilamentSlicer::setFieldComputations(computations);
  }
  // The computations are set on the class and not on one service, so they would outlive this test
  // and call into a destroyed fixture.
  void TearDown() override { FilamentSlicer::setFieldComputations({}); }

  // A 20 mm cube of brush 2 (its shape does not matter to the test's fields).
  void loadScene()
  {
    m_Scene = CSGTree::Holder(new CSGTree_brush(CSGTree::Holder(new CSGTree_sphere()), 2));
    // The service finds its scene through the application's root, so setting it is enough to
    // change the buttons' rules; the service need not be made again.
    m_Scratch.application().m_Root = m_Scene;
  }

  // Declared before the service, so destroyed after it: the service still writes its recent
  // printers through the application when it goes.
  service_test::ServiceScratch m_Scratch{"service_actions"};
  std::unique_ptr<FilamentSlicer> m_Service;
  CSGTree::Holder m_Scene;
  std::vector<std::string> m_Calls;
};

TEST_F(FilamentSlicerActionsTest, WithoutASceneTheFieldButtonsHideAndTheirActionsDoNothing)
{
  FilamentSlicer &s = *m_Service;
  for (int brush = 0; brush < MetricsFDM::e_NumBrushes; ++brush) {
    EXPECT_FALSE(shown(s, "button_distance_density_field_" + std::to_string(brush))) << brush;
    EXPECT_FALSE(shown(s, "button_cover_density_field_" + std::to_string(brush))) << brush;
  }
  // The fan rule answers false rather than failing on the empty scene.
  EXPECT_FALSE(shown(s, "button_optimize_fan_speed"));
  // Hiding a button does not disable its on_change, so the actions themselves have to cope with
  // the missing scene: no Fatal, no computation, no field stored.
  for (const char *button : {"button_distance_density_field_2", "button_cover_density_field_2",
                             "button_optimize_fan_speed"}) {
    EXPECT_EQ(fatalOf([&] { press(s, button); }), "") << button;
  }
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_FALSE(s.findSettingData("infill_percentage_2")->isField());
  EXPECT_FALSE(s.findSettingData("fan_speed_percent")->isField());
  // Without an interactive view the layer-height button hides too.
  EXPECT_FALSE(shown(s, "button_optimize_z_layer_height_mm"));
}

TEST_F(FilamentSlicerActionsTest, OverhangButtonShowsWhileSupportsAreOn)
{
  FilamentSlicer &s = *m_Service;
  s.gen_supports = false;
  EXPECT_FALSE(shown(s, "button_overhangs"));
  s.gen_supports = true;
  EXPECT_TRUE(shown(s, "button_overhangs"));
  // A scene makes no difference to this button: it showed without one while supports were on, and
  // hides with one once they are off.
  loadScene();
  s.gen_supports = false;
  EXPECT_FALSE(shown(s, "button_overhangs"));
}

TEST_F(FilamentSlicerActionsTest, DensityActionsStoreTheGridAsTheBrushField)
{
  for (const char *kind : {"distance", "cover"}) {
    SCOPED_TRACE(kind);
    // The old service has to go first. Assigning the new one directly would construct it while the
    // old one still lived on the same scratch application.
    m_Service = nullptr;
    {
      printer_test::CapturedStreams quiet(true);
      m_Service = m_Scratch.makeService();
    }
    FilamentSlicer &s = *m_Service;
    m_Calls.clear();
    loadScene();
    const NfoPtr density = s.findSettingData("infill_percentage_2");
    // Values graded by height and by ratio are put in place first, so that the test can see them
    // cleared once the field is stored.
    density->key_values = {{0.2, 30.0}, {5.0, 40.0}};
    density->key_ratios = {{0.2f, Cadmo::Math::Tuple<float, 5>(0.2f)}};
    // Brush 3 is not in the scene, yet its buttons show as well: the rule does not ask whether the
    // brush is used.
    for (int brush : {2, 3}) {
      EXPECT_TRUE(shown(s, "button_distance_density_field_" + std::to_string(brush)));
      EXPECT_TRUE(shown(s, "button_cover_density_field_" + std::to_string(brush)));
    }
    // The two crusts differ, so the logged value shows that each action reads its own setting.
    s.distance_density_crust_mm = 3.0f;
    s.cover_density_crust_mm = 1.5f;
    press(s, std::string("button_") + kind + "_density_field_2");

    ASSERT_EQ(m_Calls.size(), 1u);
    // Read after the press: the setting still answers with its plain number although it now holds
    // a field, and that number is the base the computation received.
    const float base = s.getFloat("infill_percentage_2");
    if (std::string(kind) == "distance") {
      EXPECT_EQ(m_Calls[0], "distance 2 3.000000 " + std::to_string(base) + " 90.000000 0 0 scene");
    } else {
      EXPECT_EQ(m_Calls[0], "cover 2 " + std::to_string(s.getFloat("cover_thickness_mm_2")) + " 1.500000 " +
                                std::to_string(base) + " 90.000000");
    }
    ASSERT_TRUE(density->isField());
    EXPECT_EQ(density->field.xsize, 64u);
    EXPECT_EQ(density->field.ysize, 64u);
    EXPECT_EQ(density->field.zsize, 64u);
    const Grid grid = cubeGrid();
    // The four cells hold 0, 1, 49 (300 mod 251) and 99 (262143 mod 251). Each byte is stored in
    // all four channels of its voxel.
    for (size_t i : {size_t(0), size_t(1), size_t(300), size_t(64 * 64 * 64 - 1)}) {
      const uint8_t b = grid.bytes[i];
      EXPECT_EQ(density->field.voxels[i], Cadmo::Math::v4b(b, b, b, b)) << i;
    }
    EXPECT_EQ(density->field_box.mins, grid.box.mins);
    EXPECT_EQ(density->field_box.maxs, grid.box.maxs);
    EXPECT_TRUE(density->key_values.empty());
    EXPECT_TRUE(density->key_ratios.empty());
    // Brush 2 has its field: both its buttons hide; brush 3's stay.
    EXPECT_FALSE(shown(s, "button_distance_density_field_2"));
    EXPECT_FALSE(shown(s, "button_cover_density_field_2"));
    EXPECT_TRUE(shown(s, "button_distance_density_field_3"));
    EXPECT_TRUE(shown(s, "button_cover_density_field_3"));
    EXPECT_FALSE(s.findSettingData("infill_percentage_3")->isField());
  }
}

TEST_F(FilamentSlicerActionsTest, FanActionNeedsAnInteractiveView)
{
  FilamentSlicer &s = *m_Service;
  loadScene();
  EXPECT_TRUE(shown(s, "button_optimize_fan_speed"));
  // The rule asks only for a scene, but the action also needs a view, which this application
  // lacks. It fails on the null pointer before a computation runs or a field is stored.
  const std::string message = fatalOf([&] { press(s, "button_optimize_fan_speed"); });
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(message.rfind("Invalid pointer !", 0), 0u) << message;
  EXPECT_TRUE(m_Calls.empty());
  EXPECT_FALSE(s.findSettingData("fan_speed_percent")->isField());
}

TEST_F(FilamentSlicerActionsTest, StoringAGridChecksTheSettingAndTheSizes)
{
  FilamentSlicer &s = *m_Service;
  EXPECT_EQ(fatalOf([&] { s.storeDensityGrid("no_such_setting", cubeGrid()); }).rfind("Invalid pointer !", 0), 0u);
  Grid broken = cubeGrid();
  // One byte short: 262143 instead of 64 * 64 * 64 = 262144. The refusal names the sizes and
  // leaves the setting without a field.
  broken.bytes.pop_back();
  const std::string message = fatalOf([&] { s.storeDensityGrid("infill_percentage_0", broken); });
  EXPECT_NE(message.find("64 x 64 x 64"), std::string::npos) << message;
  EXPECT_FALSE(s.findSettingData("infill_percentage_0")->isField());
}

TEST_F(FilamentSlicerActionsTest, MissingFieldComputationIsAFatal)
{
  // Takes back what SetUp installed. The button is still there with a scene, so the press gets as
  // far as looking for the computation and has to report that it is missing.
  FilamentSlicer::setFieldComputations({});
  loadScene();
  const std::string message = fatalOf([&] { press(*m_Service, "button_distance_density_field_2"); });
  EXPECT_NE(message.find("not available"), std::string::npos) << message;
  EXPECT_FALSE(m_Service->findSettingData("infill_percentage_2")->isField());
}

} // namespace
