// PrimitiveFactoryTable: makes the rasterisable object of a CSG leaf through
// the creator registered for the leaf's exact dynamic class, and keeps the
// objects made for leaves with a content key (CSGTree::hash) in a cache of at
// most 64, evicting the least recently used, so that a scene uploaded again
// reuses the programs, meshes and textures of its unchanged leaves.
#pragma once

#include "RasterizablePrimitives.h"

#include "CSGTree.h"

#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/System/Time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>

class PrimitiveFactoryTable
{
public:
  using ObjectRef = Cadmo::Memory::Pointer::AutoPtr<RasterizablePrimitives>;
  // A new object owned by the caller, or null (always null for a null node).
  using Creator = std::function<RasterizablePrimitives *(CSGTree::Holder node)>;

  struct CacheEntry
  {
    Cadmo::System::t_time lastUse = 0;
    ObjectRef object; // possibly null
  };

  PrimitiveFactoryTable();
  ~PrimitiveFactoryTable();
  PrimitiveFactoryTable(const PrimitiveFactoryTable &) = delete;
  PrimitiveFactoryTable &operator=(const PrimitiveFactoryTable &) = delete;

  // Inserts or replaces the creator of one node class (subclasses need entries
  // of their own). Register only classes whose leaves are primitives.
  void registerFactory(const std::type_info &type, const Creator &creator);
  template <class Node>
  void registerFactory(const Creator &creator)
  {
    registerFactory(typeid(Node), creator);
  }

  // The object of the leaf: an empty hash creates without caching; a cached
  // hash answers the cached object (null included) and refreshes its use.
  // A null node throws "Invalid pointer !".
  ObjectRef create(const std::string &hash, CSGTree::Holder node);
  // The creator's object for the node's dynamic class, or null.
  ObjectRef createByType(const CSGTree::Holder &node);

  const std::map<std::string, CacheEntry> &cache() const { return m_Cache; }
  uint32_t capacity() const { return m_Capacity; }
  int32_t numCached() const { return m_NumCached; }

private:
  // Drops the least recently used entries (ties: the smaller key first) until
  // no more than the capacity remain.
  void evict();

  std::map<std::string, CacheEntry> m_Cache;
  uint32_t m_Capacity = 64;
  int32_t m_NumCached = 0;
  std::map<std::type_index, Creator> m_Creators;
};
