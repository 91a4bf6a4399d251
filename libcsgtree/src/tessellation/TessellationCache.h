// TessellationCache: the process-wide store of unit-frame sphere or cone
// meshes, keyed by resolution, with a byte budget (64 MiB by default) and
// eviction of the least recently used meshes. Each mesh made gets a serial
// number that is never given again, which the nodes sharing it use as their
// hash. One thread; nothing is locked.
#pragma once

#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace CSGTreeTessellation {

typedef Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh> MeshPtr;

// A cached mesh and its serial number.
struct CachedMesh
{
  MeshPtr mesh;
  uint64_t serial = 0;
};

// Next serial number of a tessellated mesh (shared by all caches, from 1 up).
uint64_t nextMeshSerial();
// The tag of this copy of the library's serials, which hash texts carry
// besides the serial: a process holding several copies (each Python module
// links its own) counts serials once per copy, so serials alone would repeat.
// No two copies loaded in one process share a tag (it is the address of the
// copy's counter).
uint64_t meshSerialTag();

// Bytes of a mesh as the caches count it: vertex records plus 12 per triangle.
int64_t cachedMeshBytes(const Cadmo::Mesh::TriangleMesh &mesh);

template <class Key>
class TessellationCache
{
public:
  static constexpr int32_t e_DefaultBudget = 67108864; // 64 MiB

  // Makes a new mesh for a missing key; owned by the cache once returned.
  using Maker = std::function<Cadmo::Mesh::TriangleMesh *()>;

  // The mesh for 'key', made by 'make' when missing. A new mesh may push
  // older ones (and itself, when it alone passes the budget) out of the
  // cache; the returned reference keeps it alive.
  CachedMesh get(const Key &key, const Maker &make)
  {
    const Cadmo::System::t_time now = Cadmo::System::Time::milliseconds();
    auto found = m_Entries.find(key);
    if (found != m_Entries.end()) {
      found->second.lastUse = now;
      return found->second.cached;
    }
    Entry e;
    e.lastUse = now;
    e.cached.mesh = MeshPtr(make());
    e.cached.serial = nextMeshSerial();
    e.bytes = (int32_t)std::min<int64_t>(cachedMeshBytes(*e.cached.mesh), INT32_MAX);
    CachedMesh result = e.cached;
    m_Entries.emplace(key, e);
    m_BytesInUse = (int32_t)std::min<int64_t>((int64_t)m_BytesInUse + e.bytes, INT32_MAX);
    if (m_Budget < m_BytesInUse) {
      evict();
    }
    return result;
  }

  // Empties the cache (meshes still held elsewhere live on).
  void clear()
  {
    m_Entries.clear();
    m_BytesInUse = 0;
  }

  bool contains(const Key &key) const { return m_Entries.count(key) != 0; }
  size_t numEntries() const { return m_Entries.size(); }
  int32_t bytesInUse() const { return m_BytesInUse; }
  int32_t budget() const { return m_Budget; }
  // Changes the budget; takes effect at the next new mesh.
  void setBudget(int32_t bytes) { m_Budget = bytes; }

private:
  struct Entry
  {
    Cadmo::System::t_time lastUse = 0;
    CachedMesh cached;
    int32_t bytes = 0;
  };

  // Drops the least recently used entries (the smallest key first among equal
  // times) until the bytes in use fit the budget.
  void evict()
  {
    std::vector<std::pair<Cadmo::System::t_time, Key>> order;
    order.reserve(m_Entries.size());
    for (const auto &kv : m_Entries) {
      order.emplace_back(kv.second.lastUse, kv.first);
    }
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return b < a; });
    while (m_Budget < m_BytesInUse && !order.empty()) {
      auto it = m_Entries.find(order.back().second);
      if (it != m_Entries.end()) {
        m_BytesInUse -= it->second.bytes;
        m_Entries.erase(it);
      }
      order.pop_back();
    }
  }

  std::map<Key, Entry> m_Entries;
  int32_t m_Budget = e_DefaultBudget;
  int32_t m_BytesInUse = 0;
};

// (resolution, ratio * 65535, the ratio's bits): cones share a mesh only when
// their ratios are equal, so that a cone's mesh never depends on which cone
// of a near ratio the process made before it.
typedef std::tuple<int32_t, int32_t, uint32_t> ConeKey;

// The two process-wide caches.
TessellationCache<int32_t> &sphereCache();
TessellationCache<ConeKey> &coneCache();
// Empties the cone cache, then the sphere cache (the application's disposal).
void clearCaches();

} // namespace CSGTreeTessellation
