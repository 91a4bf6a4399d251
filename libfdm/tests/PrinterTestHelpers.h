// Helpers of the printer-profile tests: a scratch home and asset folder with a
// printers tree the test fills, printer scripts with every callback, captured
// error and output streams, and the shipped printers of the repository.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cadmo/Errors/Fatal.h"
#include "FDMTestSettings.h"

// The repository's root, defined by the test executable's generated source.
extern const char *const zzSourceDir;

namespace printer_test {

using fdm_test::printerScript;
using fdm_test::requiredCallbacks;

// A scratch home whose asset folder holds "korvan-printers/fff", which the
// test fills.
class PrinterScratch : public fdm_test::ScratchHome
{
public:
  explicit PrinterScratch(const std::string &name) : ScratchHome(name)
  {
    std::filesystem::create_directories(printersFolder());
  }
  ~PrinterScratch()
  {
    // Tests may leave the printers folder read-only.
    std::error_code ec;
    std::filesystem::permissions(printersFolder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }

  std::filesystem::path printersFolder() const { return folder() / "assets" / "korvan-printers" / "fff"; }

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

// The message of the Fatal that 'f' raises, "<no error>" when it raises none.
inline std::string fatalOf(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<no error>";
}

// The shipped printers tree of the repository.
inline std::filesystem::path shippedAssets() { return std::filesystem::path(zzSourceDir) / "data"; }

} // namespace printer_test
