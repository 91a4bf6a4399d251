// Plugin registration: each plugin object of the host is given to the script
// host or the filament slicer, with the settings that switch post-processing
// plugins on and order them, and the option names of the others.
#include "AppTestHost.h"

#include "MetricsFDM.h"

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

using namespace app_test;
using namespace KorvanInterface;

namespace {

// A Lua plugin whose binder sets the global "from_plugin" to 42.
class LuaTestPlugin : public TestPlugin<ILuaPlugin, IPostProcessingPlugin>
{
public:
  using TestPlugin::TestPlugin;
  Binder binder() override
  {
    // The function runs later, with the script host's Lua state. lua_setglobal pops the number
    // pushed before it, so the stack is left as it was.
    return [](lua_State *L) {
      lua_pushnumber(L, 42);
      lua_setglobal(L, "from_plugin");
    };
  }
};

// Only for a started host that has the "FilamentSlicer" service: the result of the cast is
// dereferenced unchecked.
MetricsFDM &slicerOf(TestHost &host)
{
  return *dynamic_cast<MetricsFDM *>(host.getService("FilamentSlicer").raw());
}

// The registered record of a setting (the child exits when it is missing).
EnumerableSettings::NfoPtr setting(TestHost &host, const std::string &name)
{
  EnumerableSettings::NfoPtr nfo = slicerOf(host).findSettingData(name);
  if (nfo.isNull()) {
    // Printed to the error stream, which the parent shows when it finds the status isn't 0.
    std::fprintf(stderr, "missing setting %s\n", name.c_str());
    std::exit(2);
  }
  return nfo;
}

void quietStart(TestHost &host)
{
  // Has to come before start, so that the stub is in place for whatever start does with it.
  Application::setReleaseCheckFunction([] { return false; });
  CHILD_CHECK(host.start());
}

} // namespace

TEST(PluginRegistration, TwoPostProcessingPluginsGetTwoSettingsEach)
{
  test_support::ScratchHome home("pp");
  glTest::ChildResult result = glTest::runInChild([] {
    TestPlugin<IPostProcessingPlugin> a("A"), b("B");
    TestHost host;
    // The list is filled before start, which does the registration. B stands first here but A gets
    // index 0 below, so the order of this list doesn't decide the numbering.
    host.m_Plugins = {&b, &a};
    quietStart(host);
    MetricsFDM &fdm = slicerOf(host);
    CHILD_CHECK(fdm.m_PostProcessingPlugins.size() == 2);
    CHILD_CHECK(fdm.m_PostProcessingPlugins[0] == &a);
    CHILD_CHECK(fdm.m_PostProcessingSwitches.size() == 2);

    auto on = setting(host, "post_processing_plugin_0");
    // Each plugin takes two places in the display order from 500 on: 500 and 501 for A, 502 and
    // 503 for B.
    CHILD_CHECK(on->order == 500);
    CHILD_CHECK(on->label == "Post-processing: A");
    CHILD_CHECK(on->category == "Processing");
    // A setting without a visibility function counts as shown, so both forms are accepted.
    CHILD_CHECK(!on->visibility || on->visibility());
    auto order = setting(host, "post_processing_plugin_0_order");
    CHILD_CHECK(order->order == 501);
    CHILD_CHECK(order->label == "A (order)");
    CHILD_CHECK(order->description == "Execution order (i.e., 0 means first)");
    // The limits are untyped pointers; the cast must name the setting's real type, here int32_t.
    CHILD_CHECK(order->rawptr_min != nullptr && *static_cast<const int32_t *>(order->rawptr_min) == 0);
    // Every number has a maximum: an order past any number of plugins.
    CHILD_CHECK(order->rawptr_max != nullptr && *static_cast<const int32_t *>(order->rawptr_max) == 1000000);
    // Hidden while its plugin is off.
    CHILD_CHECK(order->visibility && !order->visibility());
    *static_cast<bool *>(on->rawptr) = true;
    // The function looks at the switch on each call, so turning the plugin on shows its order
    // setting without a new registration.
    CHILD_CHECK(order->visibility());
    // The setting's pointer leads straight into this element. The container therefore must not
    // move its elements once their settings are registered.
    CHILD_CHECK(fdm.m_PostProcessingSwitches.front().enabled);
    *static_cast<int32_t *>(order->rawptr) = 7;
    CHILD_CHECK(fdm.m_PostProcessingSwitches.front().order == 7);

    CHILD_CHECK(setting(host, "post_processing_plugin_1")->order == 502);
    CHILD_CHECK(setting(host, "post_processing_plugin_1")->label == "Post-processing: B");
    CHILD_CHECK(setting(host, "post_processing_plugin_1_order")->order == 503);
    // The plugin object is told the name of its switch, without the "_order" ending.
    CHILD_CHECK(a.m_SettingName == "post_processing_plugin_0");
    CHILD_CHECK(b.m_SettingName == "post_processing_plugin_1");
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(PluginRegistration, ContourSettingsContinueTheDisplayOrder)
{
  test_support::ScratchHome home("contours");
  glTest::ChildResult result = glTest::runInChild([] {
    TestPlugin<IPostProcessingPlugin> layer("L");
    TestPlugin<IPostProcessingContoursPlugin> contour("C");
    TestHost host;
    host.m_Plugins = {&layer, &contour};
    quietStart(host);
    auto on = setting(host, "post_processing_contours_plugin_0");
    // The display order runs on after the layer plugin's 500 and 501, while the number in the name
    // starts again at 0 for this kind.
    CHILD_CHECK(on->order == 502);
    CHILD_CHECK(on->label == "Post-processing contours: C");
    CHILD_CHECK(setting(host, "post_processing_contours_plugin_0_order")->order == 503);
    CHILD_CHECK(contour.m_SettingName == "post_processing_contours_plugin_0");
    CHILD_CHECK(slicerOf(host).m_PostProcessingContoursPlugins.size() == 1);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(PluginRegistration, InfillAndMachineCodePluginsBecomeTheLastOptions)
{
  test_support::ScratchHome home("options");
  glTest::ChildResult result = glTest::runInChild([] {
    TestPlugin<IInfillerPlugin> infill("P");
    TestPlugin<IMachineCodePlugin> machine("M");
    TestHost host;
    host.m_Plugins = {&infill, &machine};
    quietStart(host);
    // Each brush has an infill setting of its own, so the plugin's name must be added to every one
    // of them, behind the existing choices.
    for (int i = 0; i < MetricsFDM::e_NumBrushes; ++i) {
      CHILD_CHECK(setting(host, "infill_type_" + std::to_string(i))->selections.back() == "P");
    }
    CHILD_CHECK(setting(host, "output_machine_code")->selections.back() == "M");
    CHILD_CHECK(slicerOf(host).m_InfillerPlugins.size() == 1);
    CHILD_CHECK(slicerOf(host).m_MachineCodePlugins.size() == 1);
    // These two kinds are offered as choices of existing settings and get no entry among the
    // post-processing plugins.
    CHILD_CHECK(slicerOf(host).m_PostProcessingPlugins.empty());
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(PluginRegistration, ALuaPluginsBinderReachesScriptsAlsoWithoutTheSlicer)
{
  test_support::ScratchHome home("lua");
  const std::string script = (home.folder() / "p.lua").string();
  writeFile(script, "print(tostring(from_plugin))\n");
  glTest::ChildResult result = glTest::runInChild([&script] {
    LuaTestPlugin plugin("Lua");
    // The false leaves out the slicer, so slicerOf and setting can't be used in this test.
    TestHost host(false);
    host.m_Plugins = {&plugin};
    quietStart(host);
    // Without "FilamentSlicer" only its Lua role is registered.
    CHILD_CHECK(plugin.m_SettingName.empty());
    // The binder must have run before the script does, or the global would still be nil.
    CHILD_CHECK(!host.load(script).isNull());
  });
  EXPECT_EQ(result.status, 0) << result.errors;
  // The script's print reaches the child's error stream behind "[lua] "; without the binder the
  // line would end in nil.
  EXPECT_NE(result.errors.find("[lua] 42"), std::string::npos) << result.errors;
}

TEST(PluginRegistration, APluginOfTwoKindsIsRegisteredInBothRoles)
{
  test_support::ScratchHome home("both");
  glTest::ChildResult result = glTest::runInChild([] {
    LuaTestPlugin plugin("Both");
    TestHost host;
    host.m_Plugins = {&plugin};
    quietStart(host);
    // One object is found under both of its interfaces: the setting name shows the slicer's role,
    // the binder list the script host's.
    CHILD_CHECK(plugin.m_SettingName == "post_processing_plugin_0");
    // A lower bound, because the host has at least one binder besides the plugin's.
    CHILD_CHECK(host.getScriptHost()->binders().size() >= 2);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}
