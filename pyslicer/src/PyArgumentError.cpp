/*
 * Formats an error text of any length by measuring it first, then throws it as
 * std::invalid_argument.
 */
#include "PyArgumentError.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace PyBindings {

void throwArgumentError(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the printing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) {
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  throw std::invalid_argument(text);
}

} // namespace PyBindings
