// zz_settings_reference <assets folder> <output file>: writes the settings
// reference (Markdown) of the filament slicer. Starts the command-line host
// headless over the assets folder (with the per-user folder HOME names, an
// empty one at build time), reads the slicer's registry with the default
// printer selected and writes the file. What the start-up prints is shown only
// when it fails. Exits 1 on failure.
#include "CommandLineApplication.h"
#include "FilamentSlicer.h"
#include "SettingsReference.h"

#include "Cadmo/Errors/Fatal.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Keeps what a stream receives while it lives.
class Captured
{
public:
  explicit Captured(std::ostream &stream) : m_Stream(stream), m_Previous(stream.rdbuf(m_Text.rdbuf())) {}
  ~Captured() { m_Stream.rdbuf(m_Previous); }
  Captured(const Captured &) = delete;
  Captured &operator=(const Captured &) = delete;
  std::string text() const { return m_Text.str(); }

private:
  std::ostream &m_Stream;
  std::ostringstream m_Text;
  std::streambuf *m_Previous;
};

} // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::cerr << "usage: zz_settings_reference <assets folder> <output file>" << std::endl;
    return 1;
  }
  std::string text;
  std::string log;
  bool ok = false;
  {
    Captured out(std::cout);
    Captured err(std::cerr);
    try {
      CommandLineApplication application(argv[1]);
      const char *arguments[] = {CommandLineProgramName};
      if (application.init(1, arguments, "", 16, 16)) {
        auto *slicer = dynamic_cast<FilamentSlicer *>(application.getService("FilamentSlicer").raw());
        if (slicer != nullptr) {
          const SettingsReference::Counts counts{slicer->maxBrushes(), slicer->maxExtruders()};
          text = SettingsReference::markdown(slicer->settingsMap(), counts, slicer->currentPrinterName());
          ok = true;
        }
      }
      application.dispose();
    } catch (const Cadmo::Errors::Fatal &e) {
      std::cerr << "[FATAL] " << e.message() << std::endl;
      ok = false;
    }
    log = out.text() + err.text();
  }
  if (!ok) {
    std::cerr << log << "zz_settings_reference: the settings registry could not be read" << std::endl;
    return 1;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "zz_settings_reference: '" << argv[2] << "' could not be written" << std::endl;
    return 1;
  }
  return 0;
}
