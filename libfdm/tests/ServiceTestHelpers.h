// Helpers of the slicer-service tests: a scratch home with one installed
// printer ("Minimal", whose features add no setting), the application a
// service belongs to, and the preferences file of that application.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Application.h"
#include "View.h"
#include "FDMTestSettings.h"
#include "FilamentSlicer.h"

namespace service_test {

// The least application a service needs: its assets folder and environment.
class TestApplication : public Application
{
public:
  explicit TestApplication(const std::string &assetsDir)
  {
    m_AssetsDir = assetsDir;
    m_Environment = EnvironmentPtr(new Environment(this, m_PreferencesFile));
  }
  ViewPtr createView(int, int) override { return ViewPtr(); }
  void registerServices() override {}
  void setServiceMode(bool on) { m_ServiceMode = on; }
};

// A scratch home and assets, and an application over them.
class ServiceScratch : public fdm_test::ScratchAssets
{
public:
  explicit ServiceScratch(const std::string &name)
      : ScratchAssets(name), m_Application(assetFolder())
  {
  }

  Application &application() { return m_Application; }
  void setServiceMode(bool on) { m_Application.setServiceMode(on); }
  std::unique_ptr<FilamentSlicer> makeService() { return std::make_unique<FilamentSlicer>(&m_Application); }

  std::filesystem::path preferencesPath() const { return m_Application.getEnvironment()->preferencesPath(); }
  // Replaces the preferences file by 'text'.
  void writePreferences(const std::string &text) const
  {
    std::filesystem::create_directories(preferencesPath().parent_path());
    std::ofstream out(preferencesPath(), std::ios::binary);
    out << text;
  }
  std::string readPreferences() const
  {
    std::ifstream in(preferencesPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A printer folder with a features script that adds no setting, and
  // 'profiles' profiles and 'materials' materials.
  void addPrinter(const std::string &name, int profiles = 0, int materials = 0) const
  {
    writeFile("korvan-printers/fff/" + name + "/features.lua", "bed_size_x_mm = 100\n");
    writeFile("korvan-printers/fff/" + name + "/printer.lua", fdm_test::printerScript());
    for (int i = 0; i < profiles; ++i) {
      writeFile("korvan-printers/fff/" + name + "/profiles/p" + std::to_string(i) + ".lua",
                "name_en = \"P" + std::to_string(i) + "\"\n");
    }
    for (int i = 0; i < materials; ++i) {
      writeFile("korvan-printers/fff/" + name + "/materials/m" + std::to_string(i) + ".lua",
                "name_en = \"M" + std::to_string(i) + "\"\n");
    }
  }

private:
  TestApplication m_Application;
};

} // namespace service_test
