/*
 * Formats into a static buffer; vsnprintf cuts longer output to 4,095 characters and the
 * terminating null.
 */
#include "Cadmo/System/Sprint.h"

#include <cstdarg>
#include <cstdio>

namespace Cadmo {
namespace System {

const char *sprint(const char *format, ...)
{
  static char buffer[SprintBufferSize];
  buffer[0] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, SprintBufferSize, format, args);
  va_end(args);
  return buffer;
}

} // namespace System
} // namespace Cadmo
