// Small helpers shared by the mesh format plugins: an owned C file that closes
// itself, a checked close for writers, a file's length, and the unit facet
// normal of a triangle (model units in, unit vector out).
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Tuple.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace Cadmo {
namespace Mesh {
namespace FileHelpers {

struct FileCloser
{
  void operator()(FILE *f) const
  {
    if (f) {
      fclose(f);
    }
  }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Closes a file that was written: Fatal "<who> - error writing file '<path>'"
// when a write failed or the data could not be flushed.
inline void closeWritten(FilePtr &f, const char *who, const char *path)
{
  FILE *raw = f.release();
  const bool failed = ferror(raw) != 0;
  if (fclose(raw) != 0 || failed) {
    throw Cadmo::Errors::Fatal("%s - error writing file '%s'", who, path);
  }
}

// Bytes from the current position to the end; the position is kept. -1 when
// the file cannot be measured.
inline int64_t bytesLeft(FILE *f)
{
  const int64_t here = (int64_t)ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) {
    return -1;
  }
  const int64_t end = (int64_t)ftello(f);
  if (fseeko(f, (off_t)here, SEEK_SET) != 0 || end < here) {
    return -1;
  }
  return end - here;
}

// n / |n| when |n| (as a double) is above 1e-9, otherwise (0, 0, 0).
inline Cadmo::Math::Tuple<float, 3> unitOrZero(const Cadmo::Math::Tuple<float, 3> &n)
{
  const float len = std::sqrt(Cadmo::Math::dot(n, n));
  if ((double)len > 1e-9) {
    return n / len;
  }
  return Cadmo::Math::Tuple<float, 3>(0.0f);
}

// n = (b - a) x (c - a) in single precision, divided by its length when that
// length (as a double) is above 1e-9, otherwise (0, 0, 0).
inline Cadmo::Math::Tuple<float, 3> facetNormal(const float *a, const float *b, const float *c)
{
  Cadmo::Math::Tuple<float, 3> u(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
  Cadmo::Math::Tuple<float, 3> v(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
  Cadmo::Math::Tuple<float, 3> n = Cadmo::Math::cross(u, v);
  return unitOrZero(n);
}

} // namespace FileHelpers
} // namespace Mesh
} // namespace Cadmo
