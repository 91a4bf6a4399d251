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

// Without the source folder of the build (ZZ_SOURCE_ROOT, given to this file
// alone), or without the leading "./" and "../" of a path relative to the
// build folder (as a compiler cache may hand it to the compiler).
const char *sourceFile(const char *file)
{
  if (file == nullptr) {
    return "";
  }
#ifdef ZZ_SOURCE_ROOT
  const size_t n = strlen(ZZ_SOURCE_ROOT);
  if (strncmp(file, ZZ_SOURCE_ROOT, n) == 0 && file[n] == '/') {
    return file + n + 1;
  }
#endif
  for (;;) {
    if (strncmp(file, "./", 2) == 0) {
      file += 2;
    } else if (strncmp(file, "../", 3) == 0) {
      file += 3;
    } else {
      return file;
    }
  }
}

Fatal Fatal::withCaller(const Fatal &caught, const char *file, int line)
{
  file = sourceFile(file);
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
