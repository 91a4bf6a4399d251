// Helpers of the FDM settings tests: a scratch home (the user's folders point
// into it) holding an asset folder with a "korvan-infillers" folder (empty
// unless the test adds infillers), printer scripts defining the callbacks a
// printer needs, and a MetricsFDM built over the scratch assets and reset to
// its defaults.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "MetricsFDM.h"
#include "ScratchHome.h"

namespace fdm_test {

// The callbacks a printer.lua needs.
inline const std::vector<std::string> &requiredCallbacks()
{
  static const std::vector<std::string> names = {
      "header",         "footer",        "comment",         "layer_start",   "layer_stop",
      "extruder_start", "extruder_stop", "select_extruder", "swap_extruder", "prime",
      "retract",        "move_e",        "move_xyz",        "move_xyze",     "progress",
      "set_feedrate",   "set_fan_speed", "set_extruder_temperature"};
  return names;
}

// A printer.lua defining every needed callback (each doing nothing), but
// 'missing', plus the optional callbacks named in 'extra'.
inline std::string printerScript(const std::string &missing = "", const std::vector<std::string> &extra = {})
{
  std::string script;
  for (const std::string &name : requiredCallbacks()) {
    if (name == missing) {
      continue;
    }
    if (name == "prime" || name == "retract") {
      script += "function " + name + "(extruder, e) return e end\n";
    } else {
      script += "function " + name + "() end\n";
    }
  }
  for (const std::string &name : extra) {
    script += "function " + name + "() end\n";
  }
  return script;
}

// A scratch folder standing for the user's home (HOME and XDG_CONFIG_HOME
// point into it while the holder lives) with an asset folder holding an empty
// "korvan-infillers"; removed with the holder.
class ScratchHome : public test_support::ScratchHome
{
public:
  explicit ScratchHome(const std::string &name) : test_support::ScratchHome(name, "config")
  {
    std::filesystem::create_directories(folder() / "assets" / "korvan-infillers");
  }

  std::string assetFolder() const { return (folder() / "assets").string(); }
  // The per-user folder of the metrics.
  std::filesystem::path userFolder() const { return folder() / "config" / "Korvan"; }
};

// Scratch assets with one installed printer, "Minimal".
class ScratchAssets : public ScratchHome
{
public:
  explicit ScratchAssets(const std::string &name) : ScratchHome(name)
  {
    // The settings need at least one installed printer.
    writeFile("korvan-printers/fff/Minimal/features.lua", "bed_size_x_mm = 100\n");
    writeFile("korvan-printers/fff/Minimal/printer.lua", printerScript());
  }

  void writeFile(const std::string &relative, const std::string &content) const
  {
    const std::filesystem::path path = folder() / "assets" / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  // A shader infiller: 'program' is the text of its shader.glsl.
  void addShaderInfiller(const std::string &name, const std::string &program) const
  {
    writeFile("korvan-infillers/" + name + "/shader.glsl", program);
  }
  // A cell-image infiller (the picture is not read while listing).
  void addImageInfiller(const std::string &name) const
  {
    writeFile("korvan-infillers/" + name + "/cells.png", "png");
  }

  std::unique_ptr<MetricsFDM> makeMetrics(bool reset = true) const
  {
    auto metrics = std::make_unique<MetricsFDM>("en", "korvan_settings.txt", "test", assetFolder());
    if (reset) {
      metrics->setDefaults();
    }
    return metrics;
  }
};

} // namespace fdm_test
