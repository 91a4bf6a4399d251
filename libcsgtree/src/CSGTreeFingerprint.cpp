#include "CSGTreeFingerprint.h"

#include "CSGTree_brush.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace {

// Bytes in, 128 bits out: four independent multiply-rotate lanes over
// 64-bit words (so that the lanes run side by side), folded at the end.
class Digest
{
public:
  void add(const void *data, size_t bytes)
  {
    const auto *p = static_cast<const unsigned char *>(data);
    m_Length += bytes;
    // The rest of a started group first, then whole groups straight from
    // the bytes given, the remainder kept for the next call.
    if (m_Used > 0) {
      const size_t n = std::min(bytes, k_Group - m_Used);
      std::memcpy(m_Group + m_Used, p, n);
      m_Used += n;
      p += n;
      bytes -= n;
      if (m_Used < k_Group) {
        return;
      }
      mix(m_Group);
      m_Used = 0;
    }
    for (; bytes >= k_Group; p += k_Group, bytes -= k_Group) {
      mix(p);
    }
    std::memcpy(m_Group, p, bytes);
    m_Used = bytes;
  }

  void finish(std::string &out)
  {
    if (m_Used > 0) {
      std::memset(m_Group + m_Used, 0, k_Group - m_Used);
      mix(m_Group);
    }
    uint64_t a = m_Lanes[0] ^ rotl(m_Lanes[2], 17) ^ m_Length;
    uint64_t b = m_Lanes[1] ^ rotl(m_Lanes[3], 41) ^ (m_Length * k_P1);
    for (int round = 0; round < 2; ++round) {
      a = avalanche(a + b);
      b = avalanche(b ^ a);
    }
    out.append(reinterpret_cast<const char *>(&a), sizeof(a));
    out.append(reinterpret_cast<const char *>(&b), sizeof(b));
  }

private:
  static constexpr uint64_t k_P1 = 0x9e3779b97f4a7c15ull;
  static constexpr uint64_t k_P2 = 0xc2b2ae3d27d4eb4full;

  static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
  static uint64_t avalanche(uint64_t h)
  {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }

  // One group of four words, a word per lane.
  void mix(const unsigned char *group)
  {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t w;
      std::memcpy(&w, group + 8 * size_t(lane), sizeof(w));
      m_Lanes[lane] = rotl(m_Lanes[lane] + w * k_P2, 31) * k_P1;
    }
  }

  static constexpr size_t k_Group = 32;
  uint64_t m_Lanes[4] = {k_P1, k_P2, k_P1 ^ k_P2, k_P1 + k_P2};
  uint64_t m_Length = 0;
  unsigned char m_Group[k_Group];
  size_t m_Used = 0;
};

enum Kind : char
{
  e_EmptyHolder = 'e',
  e_Brush = 'b',
  e_Op = 'o',
  e_Merge = 'm',
  e_Mesh = 'l',
};

template <class T>
void put(std::string &key, const T &value)
{
  key.append(reinterpret_cast<const char *>(&value), sizeof(value));
}

void putMesh(std::string &key, const Cadmo::Mesh::TriangleMesh *mesh)
{
  if (mesh == nullptr) {
    put(key, int32_t(-1));
    return;
  }
  const uint32_t nv = mesh->numVertices();
  const uint32_t nt = mesh->numTriangles();
  const int32_t record = mesh->sizeOfVertexData();
  put(key, nv);
  put(key, nt);
  put(key, record);
  const CSGTree::Box &box = mesh->bbox();
  put(key, box);
  Digest digest;
  if (const auto *scene = dynamic_cast<const t_SceneMesh *>(mesh)) {
    // The scene's own kind keeps its records and triangles in one array
    // each: the same bytes in two runs.
    digest.add(scene->vertices().data(), size_t(nv) * sizeof(t_VertexData));
    digest.add(scene->triangles().data(), size_t(nt) * 3 * sizeof(uint32_t));
  } else {
    for (uint32_t v = 0; v < nv; ++v) {
      digest.add(mesh->vertexAt(v), size_t(record));
    }
    for (uint32_t t = 0; t < nt; ++t) {
      digest.add(mesh->triangleAt(t), 3 * sizeof(uint32_t));
    }
  }
  digest.finish(key);
}

} // namespace

namespace CSGTreeFingerprint {

std::optional<std::string> of(const CSGTree::Holder &root)
{
  std::string key;
  std::vector<const CSGTree *> stack{root.raw()};
  while (!stack.empty()) {
    const CSGTree *node = stack.back();
    stack.pop_back();
    if (node == nullptr) {
      key.push_back(e_EmptyHolder);
      continue;
    }
    // Exact kinds: a derived kind may draw differently.
    const std::type_info &type = typeid(*node);
    std::vector<const CSGTree *> children;
    if (type == typeid(CSGTree_brush)) {
      const auto &brush = static_cast<const CSGTree_brush &>(*node);
      key.push_back(e_Brush);
      put(key, int32_t(brush.brushNumber()));
      children.push_back(brush.child().raw());
    } else if (type == typeid(CSGTree_op)) {
      const auto &op = static_cast<const CSGTree_op &>(*node);
      key.push_back(e_Op);
      put(key, int32_t(op.kind()));
      children.push_back(op.a().raw());
      children.push_back(op.b().raw());
    } else if (type == typeid(CSGTree_merge)) {
      const auto &merge = static_cast<const CSGTree_merge &>(*node);
      key.push_back(e_Merge);
      put(key, uint64_t(merge.children().size()));
      for (const CSGTree::Holder &child : merge.children()) {
        children.push_back(child.raw());
      }
    } else if (type == typeid(CSGTree_mesh)) {
      key.push_back(e_Mesh);
      putMesh(key, static_cast<const CSGTree_mesh &>(*node).mesh().raw());
    } else {
      return std::nullopt;
    }
    put(key, node->transform());
    // Children are keyed in their order: the first one is taken first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back(*it);
    }
  }
  return key;
}

} // namespace CSGTreeFingerprint
