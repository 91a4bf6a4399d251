/*
 * Measures how much of an open file is left to read.
 */
#include "Cadmo/Image/ImageFile.h"

#include <sys/stat.h>

namespace Cadmo {
namespace Image {

int64_t ImageFile::remaining() const
{
  if (m_File == nullptr) {
    return -1;
  }
  struct stat st;
  // Pipes and devices have no meaningful st_size, so they count as unmeasurable.
  if (fstat(fileno(m_File), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  off_t pos = ftello(m_File);
  if (pos < 0) {
    return -1;
  }
  return st.st_size > pos ? int64_t(st.st_size - pos) : 0;
}

} // namespace Image
} // namespace Cadmo
