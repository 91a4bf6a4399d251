// TriangleMeshEdgeIndex: the segments of one slice by the key of the mesh edge
// through which each enters (open addressing on the six coordinates). Keys
// are equal when their coordinates compare equal as floats (-0 and +0 alike);
// they are never NaN.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// The two end points (x, y, z) of an edge, the lexicographically smaller one
// first: both triangles sharing the edge make the same key.
using TriangleMeshEdgeKey = std::array<float, 6>;

class TriangleMeshEdgeIndex
{
public:
  // The id of the key when it is already there, else -1 after adding it as
  // the next id (0, 1, 2, ... in order of addition).
  int32_t insert(const TriangleMeshEdgeKey &key)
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
  int32_t find(const TriangleMeshEdgeKey &key) const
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

private:
  static uint64_t hash(const TriangleMeshEdgeKey &key)
  {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (float v : key) {
      // +0 for -0, so that equal keys hash alike.
      h = (h ^ std::bit_cast<uint32_t>(v + 0.0f)) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    return h;
  }

  void grow()
  {
    const size_t size = m_Slots.empty() ? 16 : 2 * m_Slots.size();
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

  std::vector<TriangleMeshEdgeKey> m_Keys;
  std::vector<int32_t> m_Slots;
};
