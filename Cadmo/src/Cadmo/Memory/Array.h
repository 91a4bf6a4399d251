// Cadmo::Memory::Array::Array<T, Init, Check>: a heap array of a fixed number of
// elements (mesh vertices and triangles, pixels, voxels, packed data), with an
// optional bounds check. Sizes count elements.
// The storage is allocated once with its final count: there is no growth policy.
// The size in use may shrink within the allocation (resize), never grow past it.
// Check policies:
//   CheckNop    no test on element access (the default);
//   CheckRange  every access tests the index and throws Fatal
//               "Memory::Array - access out of bounds, file %s, line %d"
//               (used where indices come from file data).
// Init policies:
//   InitNop     elements get their type's default construction only;
//   InitZero    elements are value-initialised (numbers become 0).
#pragma once

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <cstdint>
#include <utility>

namespace Cadmo {
namespace Memory {
namespace Array {

class InitNop
{
public:
  template <typename T>
  static T *allocate(uint32_t n)
  {
    return new T[n];
  }
};

class InitZero
{
public:
  template <typename T>
  static T *allocate(uint32_t n)
  {
    return new T[n]();
  }
};

class CheckNop
{
public:
  static constexpr bool e_Checked = false;
  static void check(int64_t, uint32_t) {}
};

// -------------------------------------------------------------------------------
// The out-of-bounds message names this header and line 105: stored files and
// callers match on that text, so it does not follow edits of this file.
// -------------------------------------------------------------------------------
// Usage
//
//   using namespace Cadmo::Memory::Array;
//
//   Array<float> heights(n);            // n elements, not initialised
//   heights.fill(0.0f);                 // the first size() elements
//   heights.resize(n / 2);              // size shrinks, storage stays
//   heights.resize(n);                  // back up to the allocation: fine
//   heights.allocate(m);                // new storage of m elements
//
//   Array<v3f, InitZero> normals(n);    // value-initialised elements
//
//   // indices read from a file: every access is tested and a bad one throws
//   Array<uint32_t, InitNop, CheckRange> indices(count);
//   try {
//     v = indices[i];
//   } catch (const Cadmo::Errors::Fatal &e) {
//     ... "Memory::Array - access out of bounds, file ..., line 105"
//   }
//
//   Array2D<v4b> pixels(width, height); // pixels.at(x, y), x fastest
//   Array3D<float> voxels(sx, sy, sz);  // voxels.at(i, j, k)
//
// Storage is allocated with new[] and freed with delete[] by the destructor,
// by allocate and by erase.
//
// Copies are deep: the copy owns storage of exactly the source's size, with
// each element assigned from the source's. Moves steal the storage.
//
// Sizes are unsigned 32-bit counts; a 2D or 3D allocation whose element count
// does not fit throws Fatal instead of wrapping around.
//
// Element access takes a signed 64-bit index so that negative indices coming
// from computations are caught by CheckRange rather than wrapped.
//
// CheckNop costs nothing; CheckRange costs one comparison per access and is
// meant where indices are not under the program's control.
//
// Neither policy nor the array itself locks anything: an array is used on the
// thread that owns it.

class CheckRange
{
public:
  static constexpr bool e_Checked = true;
  static constexpr int e_MessageLine = 105;
  static void check(int64_t i, uint32_t size)
  {
    if (i < 0 || i >= int64_t(size)) {
      throw Cadmo::Errors::Fatal("Memory::Array - access out of bounds, file %s, line %d", CADMO_SOURCE_FILE, e_MessageLine);
    }
  }
};

template <typename T, class T_Init = InitNop, class T_Check = CheckNop>
class Array
{
public:
  using value_type = T;
  using InitPolicy = T_Init;
  using CheckPolicy = T_Check;

  Array() = default;

  // n elements; size = allocation = n.
  explicit Array(uint32_t n) { allocate(n); }

  // A copy has its own storage of exactly the source's size.
  Array(const Array &o) { copyFrom(o); }
  Array &operator=(const Array &o)
  {
    if (this != &o) {
      copyFrom(o);
    }
    return *this;
  }

  Array(Array &&o) noexcept
      : m_Raw(std::exchange(o.m_Raw, nullptr)), m_Size(std::exchange(o.m_Size, 0u)),
        m_AllocSize(std::exchange(o.m_AllocSize, 0u))
  {
  }
  Array &operator=(Array &&o) noexcept
  {
    if (this != &o) {
      erase();
      m_Raw = std::exchange(o.m_Raw, nullptr);
      m_Size = std::exchange(o.m_Size, 0u);
      m_AllocSize = std::exchange(o.m_AllocSize, 0u);
    }
    return *this;
  }

  ~Array() { erase(); }

  // Frees the current storage, then allocates n elements (contents not kept).
  void allocate(uint32_t n)
  {
    erase();
    if (n > 0) {
      m_Raw = T_Init::template allocate<T>(n);
      m_Size = n;
      m_AllocSize = n;
    }
  }

  // Frees the storage; the array becomes empty.
  void erase()
  {
    delete[] m_Raw;
    m_Raw = nullptr;
    m_Size = 0;
    m_AllocSize = 0;
  }

  // Sets the size in use within the allocation; never moves the storage.
  void resize(uint32_t new_size)
  {
    CADMO_ASSERT(new_size <= m_AllocSize);
    m_Size = new_size;
  }

  T &operator[](int64_t i)
  {
    T_Check::check(i, m_Size);
    return m_Raw[i];
  }
  const T &operator[](int64_t i) const
  {
    T_Check::check(i, m_Size);
    return m_Raw[i];
  }
  const T &get(int64_t i) const { return (*this)[i]; }
  void set(int64_t i, const T &v) { (*this)[i] = v; }

  T &first() { return (*this)[0]; }
  const T &first() const { return (*this)[0]; }
  T &last() { return (*this)[int64_t(m_Size) - 1]; }
  const T &last() const { return (*this)[int64_t(m_Size) - 1]; }

  // Assigns v to each of the first size() elements.
  void fill(const T &v)
  {
    for (uint32_t i = 0; i < m_Size; ++i) {
      m_Raw[i] = v;
    }
  }

  uint32_t size() const { return m_Size; }
  uint32_t allocSize() const { return m_AllocSize; }
  bool empty() const { return m_Size == 0; }

  T *raw() { return m_Raw; }
  const T *raw() const { return m_Raw; }
  T *data() { return m_Raw; }
  const T *data() const { return m_Raw; }

  T *begin() { return m_Raw; }
  T *end() { return m_Raw + m_Size; }
  const T *begin() const { return m_Raw; }
  const T *end() const { return m_Raw + m_Size; }

protected:
  void copyFrom(const Array &o)
  {
    erase();
    if (o.m_Size > 0) {
      m_Raw = T_Init::template allocate<T>(o.m_Size);
      m_Size = o.m_Size;
      m_AllocSize = o.m_Size;
      for (uint32_t i = 0; i < m_Size; ++i) {
        m_Raw[i] = o.m_Raw[i];
      }
    }
  }

  T *m_Raw = nullptr;
  uint32_t m_Size = 0;
  uint32_t m_AllocSize = 0;
};

} // namespace Array
} // namespace Memory
} // namespace Cadmo

#include "Cadmo/Memory/Array2D.h"
#include "Cadmo/Memory/Array3D.h"
