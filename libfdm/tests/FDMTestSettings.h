// Helpers of the FDM settings tests: a scratch home and asset folder holding
// a "korvan-infillers" folder (empty unless the test adds infillers), and a
// MetricsFDM built over it and reset to its defaults.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "MetricsFDM.h"

namespace fdm_test {

class ScratchAssets
{
public:
  explicit ScratchAssets(const std::string &name)
  {
    m_Folder = std::filesystem::absolute("scratch_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder / "assets" / "korvan-infillers");
    // The settings need at least one installed printer.
    writeFile("korvan-printers/fff/Minimal/features.lua", "bed_size_x_mm = 100\n");
    writeFile("korvan-printers/fff/Minimal/printer.lua", minimalPrinterScript());
    keep("HOME", m_OldHome, m_HadHome);
    keep("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    ::setenv("HOME", m_Folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_Folder / "config").c_str(), 1);
  }
  ~ScratchAssets()
  {
    restore("HOME", m_OldHome, m_HadHome);
    restore("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    std::error_code ec;
    std::filesystem::remove_all(m_Folder, ec);
  }

  // A printer.lua defining every callback a printer needs, each doing nothing.
  static std::string minimalPrinterScript()
  {
    std::string script;
    for (const char *name : {"header", "footer", "comment", "layer_start", "layer_stop", "extruder_start",
                             "extruder_stop", "select_extruder", "swap_extruder", "move_e", "move_xyz",
                             "move_xyze", "progress", "set_feedrate", "set_fan_speed", "set_extruder_temperature"}) {
      script += std::string("function ") + name + "() end\n";
    }
    script += "function prime(e, v) return v end\nfunction retract(e, v) return v end\n";
    return script;
  }

  std::string assetFolder() const { return (m_Folder / "assets").string(); }

  void writeFile(const std::string &relative, const std::string &content) const
  {
    const std::filesystem::path path = m_Folder / "assets" / relative;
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

private:
  static void keep(const char *name, std::string &value, bool &had)
  {
    const char *v = std::getenv(name);
    had = v != nullptr;
    value = had ? v : "";
  }
  static void restore(const char *name, const std::string &value, bool had)
  {
    if (had) {
      ::setenv(name, value.c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::filesystem::path m_Folder;
  std::string m_OldHome, m_OldXdg;
  bool m_HadHome = false, m_HadXdg = false;
};

} // namespace fdm_test
