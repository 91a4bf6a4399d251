// The slicer service's view actions on a started application (a headless
// window): with the system's View they fail with the null-pointer error and
// change nothing; with a test ViewUI they set the view's message, open the
// support-point and per-layer editors (unless the view keeps its context) and
// start the layer-height optimiser; the layer-height rule.
#include "AppTestHost.h"

#include "CSGTree_sphere.h"
#include "engine.h"
#include "PerLayerEditingContext.h"
#include "SupportPointsEditingContext.h"
#include "ViewUI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <functional>
#include <set>
#include <string>

using namespace app_test;
using NfoPtr = EnumerableSettings::NfoPtr;
using Cadmo::Math::v3f;

namespace {

// Remembers the calls of setParameter.
class RecordingOptimizer : public SettingOptimizer
{
public:
  void setParameter(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &scene,
                    Cadmo::Memory::Pointer::AutoPtr<ParameterNfo> setting) override
  {
    ++calls;
    lastScene = scene.raw();
    lastSetting = setting.raw();
  }
  bool renderUI(bool &closed, bool &changed) override
  {
    closed = changed = false;
    return false;
  }
  void reset() override {}
  int calls = 0;
  const CSGTree *lastScene = nullptr;
  const ParameterNfo *lastSetting = nullptr;
};

// The host with the slicer service and an interactive view (a ViewUI of the
// test's own) or the system's View.
class ActionsHost : public TestHost
{
public:
  explicit ActionsHost(bool interactive) : TestHost(true), m_Interactive(interactive) {}
  ViewPtr createView(int, int) override
  {
    return m_Interactive ? ViewPtr(new TestViewUI(this)) : ViewPtr(new View(this));
  }
  class TestViewUI : public ViewUI
  {
  public:
    using ViewUI::ViewUI;
  };
  FilamentSlicer &slicer() { return *dynamic_cast<FilamentSlicer *>(getService("FilamentSlicer").raw()); }
  ViewUI &view() { return *dynamic_cast<ViewUI *>(m_View.get()); }
  void loadScene()
  {
    m_Root = CSGTree::Holder(new CSGTree_sphere());
    if (m_Interactive) {
      view().m_BoundingBox = View::Box(v3f(-1.0f), v3f(1.0f));
    }
  }
  bool m_Interactive;
};

std::string fatalOf(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &error) {
    return error.message();
  }
  return "";
}

bool isInvalidPointer(const std::string &message) { return message.rfind("Invalid pointer !", 0) == 0; }

void press(FilamentSlicer &s, const char *button) { s.findSettingData(button)->on_change(); }

bool shown(FilamentSlicer &s, const char *name)
{
  const NfoPtr nfo = s.findSettingData(name);
  return !nfo->visibility || nfo->visibility();
}

// One point on slice 0, selected.
void givePoint(ParameterNfo &points)
{
  Cadmo::Math::Tuple<unsigned char, 28> record(static_cast<unsigned char>(0));
  record[24] = 1;
  points.overhang_points = {record};
  Cadmo::Math::Tuple<unsigned char, 16> slice(static_cast<unsigned char>(0));
  const double bounds[2] = {0.0, 0.2};
  std::memcpy(slice.data(), bounds, 16);
  points.overhang_slices = {slice};
  points.overhang_xy_mm_per_int = 0.001f;
}

void runChild(const std::function<void()> &body)
{
  test_support::ScratchHome home("service_actions");
  glTest::ChildResult result = glTest::runInChild(body);
  EXPECT_EQ(result.status, 0) << result.errors;
}

} // namespace

TEST(ServiceActions, SystemViewIsNotInteractive)
{
  runChild([] {
    ActionsHost host(false);
    Application::setReleaseCheckFunction([] { return false; });
    CHILD_CHECK(host.start());
    FilamentSlicer &s = host.slicer();
    host.loadScene();
    givePoint(*s.findSettingData("overhang_points"));
    auto *optimizer = new RecordingOptimizer();
    const NfoPtr layerHeight = s.findSettingData("z_layer_height_mm");
    layerHeight->optimizer = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>(optimizer);
    for (const char *button : {"button_optimize_fan_speed", "button_overhangs", "button_optimize_z_layer_height_mm"}) {
      CHILD_CHECK(isInvalidPointer(fatalOf([&] { press(s, button); })));
    }
    CHILD_CHECK(optimizer->calls == 0);
    CHILD_CHECK(!s.findSettingData("fan_speed_percent")->isField());
    // The layer-height rule hides the button instead of failing.
    CHILD_CHECK(!shown(s, "button_optimize_z_layer_height_mm"));
    CHILD_CHECK(shown(s, "button_optimize_fan_speed"));
  });
}

TEST(ServiceActions, OverhangButtonOnAnInteractiveView)
{
  runChild([] {
    ActionsHost host(true);
    Application::setReleaseCheckFunction([] { return false; });
    CHILD_CHECK(host.start());
    FilamentSlicer &s = host.slicer();
    ViewUI &view = host.view();
    host.loadScene();

    // Before any slice: a message and no editor.
    press(s, "button_overhangs");
    CHILD_CHECK(view.m_Message == "Slice at least once before doing this");
    CHILD_CHECK(view.editingContext() == nullptr);

    // With points: the support-point editor of "overhang_points", unless the
    // view keeps its context.
    const NfoPtr points = s.findSettingData("overhang_points");
    givePoint(*points);
    view.m_KeepEditingContext = true;
    press(s, "button_overhangs");
    CHILD_CHECK(view.editingContext() == nullptr);
    view.m_KeepEditingContext = false;
    press(s, "button_overhangs");
    auto *editor = dynamic_cast<SupportPointsEditingContext *>(view.editingContext());
    CHILD_CHECK(editor != nullptr);
    CHILD_CHECK(editor != nullptr && editor->selected(0));
  });
}

TEST(ServiceActions, LayerHeightButtonOnAnInteractiveView)
{
  runChild([] {
    ActionsHost host(true);
    Application::setReleaseCheckFunction([] { return false; });
    CHILD_CHECK(host.start());
    FilamentSlicer &s = host.slicer();
    ViewUI &view = host.view();
    const NfoPtr layerHeight = s.findSettingData("z_layer_height_mm");

    // No scene shown: hidden; a scene: shown.
    view.m_BoundingBox = View::Box();
    CHILD_CHECK(!shown(s, "button_optimize_z_layer_height_mm"));
    host.loadScene();
    CHILD_CHECK(shown(s, "button_optimize_z_layer_height_mm"));

    // Without an optimiser: the null-pointer error.
    layerHeight->optimizer = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>();
    CHILD_CHECK(isInvalidPointer(fatalOf([&] { press(s, "button_optimize_z_layer_height_mm"); })));
    view.setEditingContext(nullptr);

    auto *optimizer = new RecordingOptimizer();
    layerHeight->optimizer = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>(optimizer);
    press(s, "button_optimize_z_layer_height_mm");
    CHILD_CHECK(dynamic_cast<PerLayerEditingContext *>(view.editingContext()) != nullptr);
    CHILD_CHECK(optimizer->calls == 1 && optimizer->lastScene == host.m_Root.raw() &&
                optimizer->lastSetting == layerHeight.raw());

    // Keeping the context: the editor stays, the optimiser still starts.
    view.setEditingContext(nullptr);
    view.m_KeepEditingContext = true;
    press(s, "button_optimize_z_layer_height_mm");
    CHILD_CHECK(view.editingContext() == nullptr && optimizer->calls == 2);
    view.m_KeepEditingContext = false;

    // Per-layer values hide the button.
    layerHeight->key_values = {{0.2, 0.2}};
    CHILD_CHECK(!shown(s, "button_optimize_z_layer_height_mm"));
    layerHeight->key_values.clear();
    layerHeight->optimizer = Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer>();
  });
}

// The density and fan-speed buttons of a started application compute real
// fields of the scene with the GPU CSG engine.
TEST(ServiceActions, FieldButtonsMakeRealFields)
{
  runChild([] {
    ActionsHost host(true);
    Application::setReleaseCheckFunction([] { return false; });
    CHILD_CHECK(host.start());
    FilamentSlicer &s = host.slicer();
    // A 10 mm cube standing on the plate.
    host.m_Root = makeBox(10.0f, 10.0f, 10.0f, false);
    host.view().m_BoundingBox = View::Box(v3f(0.0f), v3f(10.0f));

    const auto checkField = [&](const char *name) {
      const NfoPtr nfo = s.findSettingData(name);
      CHILD_CHECK(nfo->isField());
      CHILD_CHECK(nfo->field.xsize == 64 && nfo->field.ysize == 64 && nfo->field.zsize == 64);
      CHILD_CHECK(std::fabs(nfo->field_box.mins[2] - 0.078125f) < 1e-4f);
      CHILD_CHECK(std::fabs(nfo->field_box.maxs[2] - 9.921875f) < 1e-4f);
      std::set<int> values;
      for (const Cadmo::Math::v4b &v : nfo->field.voxels) {
        values.insert(v[0]);
      }
      return values;
    };

    press(s, "button_cover_density_field_0");
    const std::set<int> cover = checkField("infill_percentage_0");
    // The base density and more under the top.
    CHILD_CHECK(cover.size() > 1);
    CHILD_CHECK(*cover.begin() == int(s.getFloat("infill_percentage_0") * 255 / 100));

    press(s, "button_distance_density_field_1");
    CHILD_CHECK(checkField("infill_percentage_1").size() > 1);

    press(s, "button_optimize_fan_speed");
    const std::set<int> fan = checkField("fan_speed_percent");
    CHILD_CHECK(*fan.begin() == int(s.getFloat("fan_speed_percent_opt_min") * 255 / 100));
  });
}
