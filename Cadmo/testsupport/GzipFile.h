// Reading a gzip-compressed test fixture: the fixtures of loaders that once
// took gigabytes are kept small on disk and decompressed by the test.
#pragma once

#include <zlib.h>

#include <string>

namespace test_support {

// The decompressed bytes of the gzip file at 'path'; the empty text when it
// is missing or damaged.
inline std::string gunzipFile(const std::string &path)
{
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) {
    return std::string();
  }
  std::string bytes;
  char buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof(buffer))) > 0) {
    bytes.append(buffer, size_t(n));
  }
  const bool ok = n == 0;
  gzclose(f);
  return ok ? bytes : std::string();
}

} // namespace test_support
