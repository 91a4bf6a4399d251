// Cadmo::Memory::Array::Array2D: a two-dimensional heap array (images, grids);
// element (i, j) sits at index i + j*xsize, x varies fastest.
#pragma once

#include "Cadmo/Memory/Array.h"

namespace Cadmo {
namespace Memory {
namespace Array {

template <typename T, class T_Init = InitNop, class T_Check = CheckNop>
class Array2D : public Array<T, T_Init, T_Check>
{
  using Base = Array<T, T_Init, T_Check>;

public:
  Array2D() = default;
  Array2D(uint32_t xsize, uint32_t ysize) { allocate(xsize, ysize); }

  // Frees the storage and allocates xsize*ysize elements (contents not kept);
  // a count past 2^32-1 throws Fatal.
  void allocate(uint32_t xsize, uint32_t ysize)
  {
    erase();
    uint64_t n = uint64_t(xsize) * uint64_t(ysize);
    if (n > UINT32_MAX) {
      throw Cadmo::Errors::Fatal("Memory::Array2D - %u x %u elements are too many", xsize, ysize);
    }
    Base::allocate(uint32_t(n));
    m_YSize = ysize;
    m_XSize = xsize;
  }

  void erase()
  {
    Base::erase();
    m_YSize = 0;
    m_XSize = 0;
  }

  T &at(int64_t i, int64_t j)
  {
    T_Check::check(i, m_XSize);
    T_Check::check(j, m_YSize);
    return Base::operator[](i + j * int64_t(m_XSize));
  }
  const T &at(int64_t i, int64_t j) const
  {
    T_Check::check(i, m_XSize);
    T_Check::check(j, m_YSize);
    return Base::operator[](i + j * int64_t(m_XSize));
  }
  const T &get(int64_t i, int64_t j) const { return at(i, j); }
  void set(int64_t i, int64_t j, const T &v) { at(i, j) = v; }

  uint32_t xsize() const { return m_XSize; }
  uint32_t ysize() const { return m_YSize; }

protected:
  uint32_t m_YSize = 0;
  uint32_t m_XSize = 0;
};

} // namespace Array
} // namespace Memory
} // namespace Cadmo
