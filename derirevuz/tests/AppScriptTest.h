// Helpers of the tests of the application's Lua functions: a service of the
// test's own with one setting of each kind, an application host that is not
// started (no window, no view) holding it as the selected service, and scripts
// run under the application's script host with their output kept.
#pragma once

#include "AppTestHost.h"

#include "ApplicationService.h"
#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

#include "EnumerableSettingsInterface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace app_test {

// Settings: "i" integer in [0, 10], "f" float, "sel" a selection of "a", "b",
// "c", "b" boolean, "s" text (per-layer capable), "layer" a per-layer float,
// "t" a per-layer tuple of 4, "fld" a field, "ang" a field in degrees.
class SettingsTestService : public ApplicationService
{
public:
  using KI = KorvanInterface::EnumerableSettingsInterface;

  explicit SettingsTestService(Application *application) : ApplicationService(application)
  {
    m_Name = "TestService";
    addIntSetting(&i, &iMin, &iMax, "i", "I", "Test", "", 0);
    addFloatSetting(&f, "f", "F", "Test", "", 1);
    addSelectSetting(&sel, {"a", "b", "c"}, &SettingsTestService::selected, this, "sel", "Sel", "Test", "", 2);
    addBoolSetting(&b, "b", "B", "Test", "", 3);
    addStringSetting(&s, "s", "S", "Test", "", 4, {}, 0, KI::e_CanBePerLayer);
    addFloatSetting(&layer, "layer", "Layer", "Test", "", 5, {}, 0, KI::e_CanBePerLayer);
    addTupleSetting(&t, nullptr, nullptr, "t", "T", "Test", "", 6, {}, 0, KI::e_CanBePerLayer)->num_values = 4;
    addFieldSetting("fld", "Field", "Test", "", 7);
    addFieldSetting("ang", "Angle", "Test", "", 8, {}, KI::e_Angle);
  }
  void prepareLaunch() override {}

  static void selected(void *self) { ++static_cast<SettingsTestService *>(self)->selections; }

  int32_t i = 3, iMin = 0, iMax = 10;
  float f = 1.0f;
  int32_t sel = 0;
  int selections = 0;
  bool b = false;
  std::string s = "start";
  float layer = 0.2f;
  Cadmo::Math::Tuple<float, 5> t = Cadmo::Math::Tuple<float, 5>(0.0f);
};

// Runs scripts under the application's script host with the test service
// selected. Each script ends by emitting a sphere (an empty scene fails).
class AppScriptTest : public ::testing::Test
{
protected:
  AppScriptTest() : app(false)
  {
    service = new SettingsTestService(&app);
    app.m_Services[service->name()] = Application::ServicePtr(service);
    app.setCurrentService(service->name());
    host = Script::HostRef(new KorvanScriptHost(&app));
  }

  // Runs the text as a new script; true when the run failed.
  bool run(const std::string &text)
  {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "_" + info->name() + ".lua";
    std::ofstream(name, std::ios::binary) << text << "\nemit(sphere(1), 0)\n";
    script = std::make_unique<Script>(name, host);
    ::testing::internal::CaptureStderr();
    const bool failed = script->run();
    err = ::testing::internal::GetCapturedStderr();
    return failed;
  }
  // The run's error message (empty after a good run).
  std::string error() const { return script->errorMessage(); }
  // True when print received exactly this text.
  bool logged(const std::string &text) const
  {
    for (const std::wstring &line : script->log()) {
      if (std::string(line.begin(), line.end()) == text) {
        return true;
      }
    }
    return false;
  }
  ParameterNfo &setting(const std::string &name) { return *service->findSettingData(name); }

  TestHost app;
  SettingsTestService *service; // owned by the application
  Script::HostRef host;
  std::unique_ptr<Script> script;
  std::string err;
};

} // namespace app_test
