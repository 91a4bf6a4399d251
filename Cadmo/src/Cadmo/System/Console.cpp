/*
 * Sends colours and cursor moves as ANSI sequences through one gate, which drops them unless the
 * stream's buffer leads to a terminal, and builds a progress line and a spinner on top. The
 * progress line and the spinner save the cursor in start and return to that spot before each
 * redraw, so start has to come first. Both keep their state in file-level variables and use the
 * terminal's saved cursor position, so one cannot run inside the other.
 */
#include "Cadmo/System/Console.h"

#include "Cadmo/System/ConsoleBuffer.h"
#include "Cadmo/System/Time.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace Cadmo {
namespace System {

namespace {

// The buffers std::cerr, std::clog and std::cout write to at start-up. When an
// embedding host (Python) redirects a stream, its buffer changes: the stream
// is a terminal when the host's buffer says so (a ConsoleBuffer), and never
// otherwise.
struct StandardBuffers
{
  std::streambuf *err = std::cerr.rdbuf();
  std::streambuf *log = std::clog.rdbuf();
  std::streambuf *out = std::cout.rdbuf();
};

const StandardBuffers &standardBuffers()
{
  static StandardBuffers buffers;
  return buffers;
}

// Taken during static initialisation, before any host can redirect.
const StandardBuffers &g_Buffers = standardBuffers();

std::ostream &sendCode(std::ostream &os, const char *code)
{
  if (Console::isTerminal(os)) {
    os << code;
  }
  return os;
}

void saveCursor()
{
  // An octal escape takes at most three digits, so this is ESC followed by the character 7, which
  // saves the cursor position.
  sendCode(std::cerr, "\0337");
}

void restoreCursor()
{
  // ESC 8 returns to the saved position and ESC [K erases from there to the line's end, so a
  // shorter text leaves no remains of a longer one.
  sendCode(std::cerr, "\0338\033[K");
}

void writeHMS(std::ostream &os, t_time ms)
{
  // The estimate turns negative when a step passes the total, as at 120%, and is then shown as
  // 00:00:00.
  if (ms < 0) {
    ms = 0;
  }
  char text[64];
  // 3725000 ms gives 01:02:05; hours are not wrapped at 24.
  snprintf(text, sizeof(text), "%02d:%02d:%02d", int(ms / 3600000), int((ms / 60000) % 60),
           int((ms / 1000) % 60));
  os << text;
}

} // namespace

namespace Console {

bool isTerminal(const std::ostream &os)
{
  const StandardBuffers &b = g_Buffers;
  std::streambuf *buf = os.rdbuf();
  if (buf == nullptr) {
    return false;
  }
  if (buf == b.err || buf == b.log) {
    return isatty(STDERR_FILENO) != 0;
  }
  if (buf == b.out) {
    return isatty(STDOUT_FILENO) != 0;
  }
  if (const auto *console = dynamic_cast<const ConsoleBuffer *>(buf)) {
    return console->isTerminal();
  }
  return false;
}

std::ostream &red(std::ostream &os) { return sendCode(os, "\033[1;31m"); }
std::ostream &yellow(std::ostream &os) { return sendCode(os, "\033[1;33m"); }
std::ostream &green(std::ostream &os) { return sendCode(os, "\033[1;32m"); }
std::ostream &cyan(std::ostream &os) { return sendCode(os, "\033[1;36m"); }
std::ostream &magenta(std::ostream &os) { return sendCode(os, "\033[1;35m"); }
std::ostream &white(std::ostream &os) { return sendCode(os, "\033[1;37m"); }
std::ostream &gray(std::ostream &os) { return sendCode(os, "\033[0m"); }

void writeToDescriptor2(const char *data, size_t size)
{
  const int saved = errno;
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // A zero result also ends the loop, which would otherwise spin without advancing.
    if (written <= 0) {
      break;
    }
    data += written;
    size -= size_t(written);
  }
  errno = saved;
}

} // namespace Console

namespace ProgressBar {

namespace {
int64_t g_Total = 0;
int64_t g_Step = 0;
float g_LastPercent = 0.0f;
t_time g_LastUpdate = 0;
t_time g_Start = 0;
} // namespace

void start(int64_t total)
{
  g_Total = total;
  g_Step = 0;
  g_LastPercent = 0.0f;
  g_LastUpdate = Time::milliseconds();
  g_Start = g_LastUpdate;
  saveCursor();
}

void progress(int64_t i)
{
  // Covers a total of zero and a call before start, and keeps the division below from dividing by
  // zero.
  if (g_Total <= 0) {
    return;
  }
  float p = float(i) * 100.0f / float(g_Total);
  t_time current = Time::milliseconds();
  // Both limits have to be passed before anything is redrawn, which also keeps p - p0 above zero
  // for the division below.
  if (!(p - g_LastPercent > 0.1f) || !(current - g_LastUpdate > 100)) {
    return;
  }
  t_time t0 = g_LastUpdate;
  float p0 = g_LastPercent;
  g_LastUpdate = current;
  g_LastPercent = p;
  // The speed comes from the stretch since the last redraw, not from the whole run: going from 10%
  // to 12% in 500 ms gives 500 / 2 * 88 = 22000 ms, shown as 00:00:22.
  t_time left = t_time(double(current - t0) / double(p - p0) * double(100.0f - p));

  std::ostream &os = std::cerr;
  restoreCursor();
  char text[64];
  snprintf(text, sizeof(text), "%.2f%%\t (", p);
  os << text << Console::green;
  writeHMS(os, left);
  os << Console::gray << " left)" << std::flush;
}

void progress()
{
  ++g_Step;
  progress(g_Step);
}

void end()
{
  std::ostream &os = std::cerr;
  restoreCursor();
  os << "done in " << Console::white;
  writeHMS(os, Time::milliseconds() - g_Start);
  os << Console::gray << ".                     " << std::flush;
}

} // namespace ProgressBar

namespace Spinner {

namespace {
int64_t g_Counter = 0;
t_time g_LastStep = 0;
const char g_Characters[] = "/-\\|";
} // namespace

void start()
{
  g_Counter = 0;
  g_LastStep = Time::milliseconds();
  saveCursor();
  std::cerr << "." << std::flush;
}

void step()
{
  t_time current = Time::milliseconds();
  if (current - g_LastStep > 100) {
    // Counted up before drawing, so the first character after the initial dot is '-'.
    ++g_Counter;
    g_LastStep = current;
    restoreCursor();
    std::cerr << g_Characters[g_Counter % 4] << std::flush;
  }
}

void end()
{
  restoreCursor();
  std::cerr << std::flush;
}

} // namespace Spinner

void printMemorySize(std::ostream &os, uint32_t size)
{
  if (size < 1024) {
    os << size << " bytes";
  } else if (size < 0x100000) {
    os << double(size) / 1024.0 << " KB";
  } else {
    os << double(size) / 1048576.0 << " MB";
  }
}

} // namespace System
} // namespace Cadmo
