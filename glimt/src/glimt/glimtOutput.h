// Everything glimt writes: the error stream and the message-box stand-in.
#pragma once

#include <string>

namespace glimt {
namespace detail {

// Writes 'text' to the error stream in one piece and flushes.
void writeError(const std::string &text);
// The message box of the loader's fatal paths: caption and text go to the
// error stream (no window system here). Returns; the caller exits.
void messageBox(const char *caption, const std::string &text);
// "       WARNING - <ext> - <entry> not in this driver !"
void warnMissingEntry(const char *extension, const char *entry);
// One line of a trigger stub ("glimt - loading extension ..."), flushed.
void writeLine(const char *line);
// A trigger stub's result: 'okLine', or 'failLine', its message box and exit
// code -1.
void reportTriggerResult(const char *okLine, const char *failLine, bool available);
// "glimt - FATAL ERROR (<code>) - please send a bug report", exit code -1.
[[noreturn]] void fatalBug(int code);
// Ends the process with the loader's exit code, -1.
[[noreturn]] void exitProcess();

} // namespace detail
} // namespace glimt
