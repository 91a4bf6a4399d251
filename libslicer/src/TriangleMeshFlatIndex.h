// TriangleMeshFlatIndex: ids (0, 1, 2, ... in order of addition) of small
// keys (edges by their corners' coordinates, welded vertex ids, edges, cells
// of a grid) by open addressing, so that a mesh's segments, pieces and holes
// are found in time that grows with the mesh. Float keys are equal when their
// coordinates compare equal (-0 and +0 alike); they are never NaN.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key> class TriangleMeshFlatIndex
{
public:
  // The id of the key when it is already there, else -1 after adding it as
  // the next id.
  int32_t insert(const Key &key)
  {
    if (2 * (m_Keys.size() + 1) > m_Slots.size()) {
      grow();
    }
    const size_t mask = m_Slots.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const int32_t id = m_Slots[i];
      if (id < 0) {
        m_Slots[i] = int32_t(m_Keys.size());
        m_Keys.push_back(key);
        return -1;
      }
      if (m_Keys[size_t(id)] == key) {
        return id;
      }
    }
  }

  // The id of the key, or -1.
  int32_t find(const Key &key) const
  {
    if (m_Slots.empty()) {
      return -1;
    }
    const size_t mask = m_Slots.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const int32_t id = m_Slots[i];
      if (id < 0 || m_Keys[size_t(id)] == key) {
        return id;
      }
    }
  }

  size_t size() const { return m_Keys.size(); }
  const Key &key(size_t id) const { return m_Keys[id]; }
  void reserve(size_t n)
  {
    m_Keys.reserve(n);
    size_t size = 16;
    while (size < 2 * n + 2) {
      size *= 2;
    }
    if (size > m_Slots.size()) {
      rehash(size);
    }
  }

private:
  static uint64_t mix(uint64_t h)
  {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }
  static uint64_t hash(uint64_t k) { return mix(k); }
  template <size_t N> static uint64_t hash(const std::array<float, N> &k)
  {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (float v : k) {
      // +0 for -0, so that equal keys hash alike.
      h = (h ^ std::bit_cast<uint32_t>(v + 0.0f)) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    return h;
  }
  template <class T, size_t N> static uint64_t hash(const std::array<T, N> &k)
  {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const T &v : k) {
      h = mix(h ^ uint64_t(v));
    }
    return h;
  }

  void grow() { rehash(m_Slots.empty() ? 16 : 2 * m_Slots.size()); }

  void rehash(size_t size)
  {
    m_Slots.assign(size, -1);
    const size_t mask = size - 1;
    for (size_t id = 0; id < m_Keys.size(); ++id) {
      size_t i = hash(m_Keys[id]) & mask;
      while (m_Slots[i] >= 0) {
        i = (i + 1) & mask;
      }
      m_Slots[i] = int32_t(id);
    }
  }

  std::vector<Key> m_Keys;
  std::vector<int32_t> m_Slots;
};

// The key of the edge between two welded vertices, whichever way it runs.
inline uint64_t weldedEdgeKey(uint32_t a, uint32_t b)
{
  return a < b ? (uint64_t(a) << 32) | b : (uint64_t(b) << 32) | a;
}
