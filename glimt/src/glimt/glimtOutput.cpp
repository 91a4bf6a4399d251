// The only place where glimt prints. Everything goes to std::cerr so that a
// host that redirects the C++ streams (the Python modules) receives it.
#include "glimt/glimtOutput.h"

#include <cstdlib>
#include <iostream>

namespace glimt {
namespace detail {

void writeError(const std::string &text)
{
  std::cerr << text << std::flush;
}

void messageBox(const char *caption, const std::string &text)
{
  std::cerr << caption << '\n' << text << std::endl;
}

void warnMissingEntry(const char *extension, const char *entry)
{
  std::cerr << "       WARNING - " << extension << " - " << entry << " not in this driver !" << std::endl;
}

void writeLine(const char *line)
{
  std::cerr << line << std::endl;
}

void reportTriggerResult(const char *okLine, const char *failLine, bool available)
{
  if (available) {
    writeLine(okLine);
    return;
  }
  writeLine(failLine);
  messageBox("glimt - Fatal error", failLine);
  exitProcess();
}

void fatalBug(int code)
{
  std::cerr << "glimt - FATAL ERROR (" << code << ") - please send a bug report" << std::endl;
  exitProcess();
}

void exitProcess()
{
  std::cerr << std::flush;
  std::exit(-1);
}

} // namespace detail
} // namespace glimt
