// Helpers of the printer-profile tests: a scratch home and asset folder with a
// printers tree the test fills, printer scripts with every callback, captured
// error and output streams, and the shipped printers of the repository.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "MetricsFDM.h"

namespace printer_test {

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

inline std::string readFile(const std::filesystem::path &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder standing for the user's home (preferences, custom
// settings) and holding an asset folder with "korvan-infillers" and
// "korvan-printers/fff".
class PrinterScratch
{
public:
  explicit PrinterScratch(const std::string &name)
  {
    m_Folder = std::filesystem::absolute("scratch_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_Folder);
    std::filesystem::create_directories(m_Folder / "assets" / "korvan-infillers");
    std::filesystem::create_directories(printersFolder());
    keep("HOME", m_OldHome, m_HadHome);
    keep("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    ::setenv("HOME", m_Folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_Folder / "config").c_str(), 1);
  }
  ~PrinterScratch()
  {
    restore("HOME", m_OldHome, m_HadHome);
    restore("XDG_CONFIG_HOME", m_OldXdg, m_HadXdg);
    std::error_code ec;
    std::filesystem::permissions(printersFolder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_Folder, ec);
  }

  const std::filesystem::path &folder() const { return m_Folder; }
  std::string assetFolder() const { return (m_Folder / "assets").string(); }
  std::filesystem::path printersFolder() const { return m_Folder / "assets" / "korvan-printers" / "fff"; }
  // The per-user folder of the metrics.
  std::filesystem::path userFolder() const { return m_Folder / "config" / "Korvan"; }

  // Writes a file below the printers folder.
  void write(const std::string &relative, const std::string &content) const
  {
    const std::filesystem::path path = printersFolder() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  // A printer folder with its two scripts.
  void addPrinter(const std::string &name, const std::string &features = "",
                  const std::string &printer = printerScript()) const
  {
    write(name + "/features.lua", features);
    write(name + "/printer.lua", printer);
  }
  // A profile or material ('kind' "profiles" or "materials") named 'display'.
  void addProfile(const std::string &printer, const std::string &kind, const std::string &file,
                  const std::string &display, const std::string &body = "") const
  {
    write(printer + "/" + kind + "/" + file, "name_en = \"" + display + "\"\n" + body);
  }

  std::unique_ptr<MetricsFDM> makeMetrics(const std::string &language = "en") const
  {
    return std::make_unique<MetricsFDM>(language, "korvan_settings.txt", "test", assetFolder());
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

// Captures the error stream (and optionally the output stream) for a scope.
class CapturedStreams
{
public:
  explicit CapturedStreams(bool output = false) : m_Output(output)
  {
    testing::internal::CaptureStderr();
    if (m_Output) {
      testing::internal::CaptureStdout();
    }
  }
  ~CapturedStreams() { finish(); }
  void finish()
  {
    if (!m_Done) {
      m_Err = testing::internal::GetCapturedStderr();
      if (m_Output) {
        m_Out = testing::internal::GetCapturedStdout();
      }
      m_Done = true;
    }
  }
  const std::string &err()
  {
    finish();
    return m_Err;
  }
  const std::string &out()
  {
    finish();
    return m_Out;
  }

private:
  bool m_Output;
  bool m_Done = false;
  std::string m_Err, m_Out;
};

// The shipped printers tree of the repository.
inline std::filesystem::path shippedAssets() { return std::filesystem::path(ZZ_SOURCE_DIR) / "data"; }

} // namespace printer_test
