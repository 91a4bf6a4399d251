/*
 * Turns a leaf into a rasterisable object. create answers from the cache when the content key is
 * known; otherwise createByType looks up the creator by runtime class, and evict trims the cache
 * once an insertion has pushed it over capacity. m_NumCached follows m_Cache, up by one for an
 * insertion and down by one for an erase.
 */
#include "PrimitiveFactoryTable.h"

#include <algorithm>
#include <utility>
#include <vector>

PrimitiveFactoryTable::PrimitiveFactoryTable() = default;

PrimitiveFactoryTable::~PrimitiveFactoryTable() = default;

void PrimitiveFactoryTable::registerFactory(const std::type_info &type, const Creator &creator)
{
  m_Creators[std::type_index(type)] = creator;
}

PrimitiveFactoryTable::ObjectRef PrimitiveFactoryTable::create(const std::string &hash, CSGTree::Holder node)
{
  (void)*node; // a null node throws "Invalid pointer !"
  if (hash.empty()) {
    return createByType(node);
  }
  auto found = m_Cache.find(hash);
  if (found != m_Cache.end()) {
    found->second.lastUse = Cadmo::System::Time::milliseconds();
    return found->second.object;
  }
  ObjectRef object = createByType(node);
  CacheEntry entry;
  entry.lastUse = Cadmo::System::Time::milliseconds();
  entry.object = object;
  // A null object is cached too, so its key keeps answering null until evicted, even if a creator
  // for the class is registered in the meantime.
  m_Cache.emplace(hash, std::move(entry));
  ++m_NumCached;
  if (m_NumCached > int32_t(m_Capacity)) {
    evict();
  }
  return object;
}

PrimitiveFactoryTable::ObjectRef PrimitiveFactoryTable::createByType(const CSGTree::Holder &node)
{
  if (node.isNull()) {
    return ObjectRef();
  }
  CSGTree &n = *node;
  auto found = m_Creators.find(std::type_index(typeid(n)));
  if (found == m_Creators.end() || !found->second) {
    return ObjectRef();
  }
  return ObjectRef(found->second(node));
}

void PrimitiveFactoryTable::evict()
{
  std::vector<std::pair<Cadmo::System::t_time, std::string>> uses;
  uses.reserve(m_Cache.size());
  for (const auto &[key, entry] : m_Cache) {
    uses.emplace_back(entry.lastUse, key);
  }
  // Most recent first; the least recently used end up at the back.
  std::sort(uses.begin(), uses.end(), [](const auto &a, const auto &b) { return a > b; });
  // With a capacity of 64, the 65th entry makes this loop run once and drop the pair at the back.
  while (m_NumCached > int32_t(m_Capacity) && !uses.empty()) {
    auto found = m_Cache.find(uses.back().second);
    if (found != m_Cache.end()) {
      m_Cache.erase(found);
      --m_NumCached;
    }
    uses.pop_back();
  }
}
