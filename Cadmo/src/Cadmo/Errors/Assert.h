// Internal invariant checks: a failed check prints one line to stderr and ends
// the process with exit code -1. Never use them for conditions that input
// (files, scripts, Python arguments) can reach: throw Fatal instead.
#pragma once

namespace Cadmo {
namespace Errors {

// Prints "**ASSERT FAILED** <expr>, file <file>, line <line>\n" and exits(-1)
// when 'condition' is false.
void checkAssert(bool condition, const char *expr, const char *file, int line);

[[noreturn]] void assertFailed(const char *expr, const char *file, int line);

} // namespace Errors
} // namespace Cadmo

#define CADMO_ASSERT(condition)                                           \
  do {                                                                    \
    if (!(condition))                                                     \
      Cadmo::Errors::assertFailed(#condition, __FILE__, __LINE__);        \
  } while (0)
