// Cadmo::Memory::Array::Array3D: a three-dimensional heap array (voxel grids);
// element (i, j, k) sits at index i + xsize*(j + ysize*k), x varies fastest.
#pragma once

#include "Cadmo/Memory/Array.h"

namespace Cadmo {
namespace Memory {
namespace Array {

template <typename T, class T_Init = InitNop, class T_Check = CheckNop>
class Array3D : public Array<T, T_Init, T_Check>
{
  using Base = Array<T, T_Init, T_Check>;

public:
  Array3D() = default;
  Array3D(uint32_t xsize, uint32_t ysize, uint32_t zsize) { allocate(xsize, ysize, zsize); }

  // Frees the storage and allocates xsize*ysize*zsize elements (contents not kept);
  // a count past 2^32-1 throws Fatal.
  void allocate(uint32_t xsize, uint32_t ysize, uint32_t zsize)
  {
    erase();
    uint64_t n = uint64_t(xsize) * uint64_t(ysize);
    if (n > UINT32_MAX || n * uint64_t(zsize) > UINT32_MAX) {
      throw Cadmo::Errors::Fatal("Memory::Array3D - %u x %u x %u elements are too many", xsize, ysize, zsize);
    }
    Base::allocate(uint32_t(n * zsize));
    m_ZSize = zsize;
    m_YSize = ysize;
    m_XSize = xsize;
  }

  void erase()
  {
    Base::erase();
    m_ZSize = 0;
    m_YSize = 0;
    m_XSize = 0;
  }

  T &at(int64_t i, int64_t j, int64_t k)
  {
    T_Check::check(i, m_XSize);
    T_Check::check(j, m_YSize);
    T_Check::check(k, m_ZSize);
    return Base::operator[](i + int64_t(m_XSize) * (j + int64_t(m_YSize) * k));
  }
  const T &at(int64_t i, int64_t j, int64_t k) const
  {
    T_Check::check(i, m_XSize);
    T_Check::check(j, m_YSize);
    T_Check::check(k, m_ZSize);
    return Base::operator[](i + int64_t(m_XSize) * (j + int64_t(m_YSize) * k));
  }
  const T &get(int64_t i, int64_t j, int64_t k) const { return at(i, j, k); }
  void set(int64_t i, int64_t j, int64_t k, const T &v) { at(i, j, k) = v; }

  uint32_t xsize() const { return m_XSize; }
  uint32_t ysize() const { return m_YSize; }
  uint32_t zsize() const { return m_ZSize; }

protected:
  uint32_t m_ZSize = 0;
  uint32_t m_YSize = 0;
  uint32_t m_XSize = 0;
};

} // namespace Array
} // namespace Memory
} // namespace Cadmo
