// Cadmo::Errors::Fatal: the exception of every fatal condition. A plain value
// holding one preformatted message of at most 4,095 characters; thrown by value,
// caught by reference, never allocating.
#pragma once

#include <cstdarg>
#include <string>

namespace Cadmo {
namespace Errors {

// Default visibility even in code built with hidden symbols (the Python
// modules): one module throws what another module's translator catches.
class __attribute__((visibility("default"))) Fatal
{
public:
  static constexpr int MessageSize = 4096;

  // printf rules; the text is cut to fit the buffer.
  explicit Fatal(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Keeps the first min(length, 4,095) characters.
  explicit Fatal(const std::string &text);

  const char *message() const { return m_Message; }

  // The message of 'caught' with "\n  [caller] file <file>, line <line>" added.
  static Fatal withCaller(const Fatal &caught, const char *file, int line);

private:
  Fatal() = default;
  char m_Message[MessageSize];
};

// A source file as the repository names it ("Cadmo/src/Cadmo/Errors/Fatal.cpp"),
// whichever folder the build ran in: what messages give for __FILE__, so that
// no text carries the build machine's folders.
const char *sourceFile(const char *file);

} // namespace Errors
} // namespace Cadmo

// Wraps a block so that a Fatal escaping it is thrown again with the block's
// location appended as one "[caller]" line. Other exceptions pass untouched.
//   CADMO_TRACE_CALLER_BEGIN
//     ... body ...
//   CADMO_TRACE_CALLER_END
#define CADMO_TRACE_CALLER_BEGIN try {
#define CADMO_TRACE_CALLER_END                                                   \
  }                                                                              \
  catch (const Cadmo::Errors::Fatal &cadmo_trace_caller_e)                       \
  {                                                                              \
    throw Cadmo::Errors::Fatal::withCaller(cadmo_trace_caller_e, __FILE__, __LINE__); \
  }
#define CADMO_TRACE_CALLER(...) CADMO_TRACE_CALLER_BEGIN __VA_ARGS__ CADMO_TRACE_CALLER_END

// The current source file for a message: "..., file %s, line %d",
// CADMO_SOURCE_FILE, __LINE__.
#define CADMO_SOURCE_FILE (::Cadmo::Errors::sourceFile(__FILE__))
