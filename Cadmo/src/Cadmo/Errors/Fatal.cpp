#include "Cadmo/Errors/Fatal.h"

#include <cstdio>
#include <cstring>

namespace Cadmo {
namespace Errors {

Fatal::Fatal(const char *format, ...)
{
  m_Message[0] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(m_Message, MessageSize, format, args);
  va_end(args);
}

Fatal::Fatal(const std::string &text)
{
  size_t n = text.size() < size_t(MessageSize - 1) ? text.size() : size_t(MessageSize - 1);
  memcpy(m_Message, text.data(), n);
  m_Message[n] = '\0';
}

Fatal Fatal::withCaller(const Fatal &caught, const char *file, int line)
{
  // Deep chains of rethrows may reach the size limit: the text is cut there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
  Fatal f;
  snprintf(f.m_Message, MessageSize, "%s\n  [caller] file %s, line %d", caught.m_Message, file, line);
  return f;
#pragma GCC diagnostic pop
}

} // namespace Errors
} // namespace Cadmo
