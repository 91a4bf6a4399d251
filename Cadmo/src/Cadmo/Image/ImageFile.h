// Cadmo::Image::ImageFile: the C file behind an image format plugin's load or
// save. Closes on every path; a save closes explicitly with close() so that a
// failing close (data lost on flush) is reported. Sizes in bytes.
#pragma once

#include <cstdint>
#include <cstdio>

namespace Cadmo {
namespace Image {

class ImageFile
{
public:
  // fopen(path, mode); isOpen() tells whether it worked.
  ImageFile(const char *path, const char *mode) : m_File(fopen(path, mode)) {}
  ~ImageFile()
  {
    if (m_File != nullptr) {
      fclose(m_File);
    }
  }
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;

  bool isOpen() const { return m_File != nullptr; }
  FILE *get() const { return m_File; }

  // Writes all n bytes; false on a short write.
  bool write(const void *data, size_t n) { return n == 0 || fwrite(data, 1, n, m_File) == n; }
  // Reads up to n bytes; returns the count read.
  size_t read(void *data, size_t n) { return n == 0 ? 0 : fread(data, 1, n, m_File); }

  // Bytes from the current position to the end of the file (the position is
  // kept); -1 when the file cannot be measured.
  int64_t remaining() const;

  // Flushes and closes; false when either failed (the file is closed anyway).
  bool close()
  {
    FILE *f = m_File;
    m_File = nullptr;
    if (f == nullptr) {
      return false;
    }
    bool ok = fflush(f) == 0 && ferror(f) == 0;
    return (fclose(f) == 0) && ok;
  }

private:
  FILE *m_File;
};

} // namespace Image
} // namespace Cadmo
