// Cadmo::System::Console: colour manipulators for the error stream, and the
// console progress bar and spinner that rewrite one line in place. Colours and
// cursor moves are ANSI sequences, sent only when the stream's text reaches a
// terminal; otherwise the text alone is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Cadmo {
namespace System {

namespace Console {

// Each sets the text colour of the console behind 'os' and returns 'os':
//   std::cerr << Console::red << "[FATAL] " << Console::gray << msg;
std::ostream &red(std::ostream &os);     // bright red: errors
std::ostream &yellow(std::ostream &os);  // bright yellow: warnings
std::ostream &green(std::ostream &os);   // bright green
std::ostream &cyan(std::ostream &os);    // bright cyan
std::ostream &magenta(std::ostream &os); // bright magenta
std::ostream &white(std::ostream &os);   // bright white
std::ostream &gray(std::ostream &os);    // normal colour

// True when the text of 'os' reaches a terminal: the process's error (or
// output) stream on a terminal, or a ConsoleBuffer whose destination is one.
// Only then are colours and cursor moves sent.
bool isTerminal(const std::ostream &os);

// Writes the bytes as they are to the process's own standard error (file
// descriptor 2), unbuffered, from any thread, also where no stream may be
// used (a signal's last words, a host whose streams failed); a descriptor that
// refuses them (closed) drops the rest. errno is kept.
void writeToDescriptor2(const char *data, size_t size);

} // namespace Console

// Progress of a long loop on one line of the error stream, rewritten in place:
// "12.50%\t (00:01:07 left)", then "done in 00:02:10.". One at a time.
namespace ProgressBar {
void start(int64_t total);
// Shows progress for step i of the total (at most every 100 ms and 0.1%).
void progress(int64_t i);
// Adds one to the internal step counter and shows its progress.
void progress();
void end();
} // namespace ProgressBar

// A rotating "/-\|" character on the error stream while waiting.
namespace Spinner {
void start();
void step();
void end();
} // namespace Spinner

// Writes a byte count as "<n> bytes", "<n/1024> KB" or "<n/1048576> MB"
// (the divided values as doubles in the stream's number format).
void printMemorySize(std::ostream &os, uint32_t size);

} // namespace System
} // namespace Cadmo
