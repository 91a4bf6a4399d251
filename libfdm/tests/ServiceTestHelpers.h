// Helpers of the slicer-service tests: a scratch home with one installed
// printer ("Minimal", whose features add no setting), the application a
// service belongs to (a host of the test's own by default) and the
// preferences file of that application.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "CSGTree.h"
#include "Environment.h"
#include "FDMTestSettings.h"
#include "FilamentSlicer.h"
#include "ApplicationServiceHost.h"

namespace service_test {

// The least application a service needs: its assets folder and environment,
// the scene root and the file it came from. It has no view, no script host
// and no plugins.
class TestApplication : public ApplicationServiceHost
{
public:
  explicit TestApplication(const std::string &assetsDir) : m_AssetsDir(assetsDir)
  {
    m_Environment = EnvironmentPtr(new Environment(nullptr, m_PreferencesFile));
  }
  std::string getPreferencesFileName() const override { return m_PreferencesFile; }
  std::string getAssetsDir() const override { return m_AssetsDir; }
  EnvironmentPtr getEnvironment() const override { return m_Environment; }
  TreePtr sceneRoot() const override { return m_Root; }
  std::string sceneFileName() const override { return m_FileName; }
  bool serviceMode() const override { return m_ServiceMode; }
  bool scriptIoAndOsAllowed() const override { return false; }
  ImagePtr viewScreenshot(unsigned, unsigned, const TreePtr &) const override { return ImagePtr(); }
  int viewWidth() const override { return 0; }
  bool sceneHasErrors() const override { return false; }
  std::unique_ptr<InteractiveView> interactiveView() const override { return nullptr; }
  const KorvanInterface::PluginMap *plugins() const override { return nullptr; }
  void setServiceMode(bool on) { m_ServiceMode = on; }

  std::string m_PreferencesFile = Environment::DefaultPreferencesFileName;
  std::string m_AssetsDir;
  EnvironmentPtr m_Environment;
  TreePtr m_Root;
  std::string m_FileName;
  bool m_ServiceMode = false;
};

// A scratch home and assets, and an application of type 'Host' over them
// (built from the assets folder; with setServiceMode and getEnvironment).
template <class Host>
class BasicServiceScratch : public fdm_test::ScratchAssets
{
public:
  explicit BasicServiceScratch(const std::string &name)
      : ScratchAssets(name), m_Application(assetFolder())
  {
  }

  Host &application() { return m_Application; }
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
  Host m_Application;
};

using ServiceScratch = BasicServiceScratch<TestApplication>;

} // namespace service_test
