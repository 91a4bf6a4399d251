/*
 * Packs a node's identifier and matrix bits into a key, and hashes the same fields its equality
 * compares.
 */
#include "CSGTreeLeafKey.h"

#include <bit>
#include <cstring>

CSGTreeLeafKey CSGTreeLeafKey::of(const CSGTree &node, const Cadmo::Math::m4x4f &world)
{
  CSGTreeLeafKey k;
  k.id = node.uniqueId();
  for (int i = 0; i < 16; ++i) {
    // As bits, a NaN equals itself, while 0.0 and -0.0 give different keys.
    k.world[size_t(i)] = std::bit_cast<uint32_t>(world[i]);
  }
  return k;
}

size_t CSGTreeLeafKeyHash::operator()(const CSGTreeLeafKey &k) const
{
  uint64_t words[2];
  static_assert(sizeof(words) == sizeof(k.id));
  std::memcpy(words, &k.id, sizeof(words));
  size_t h = size_t(words[0] * 0x9e3779b97f4a7c15ull) ^ size_t(words[1]);
  for (uint32_t w : k.world) {
    // Mixing in shifted h makes the order of the words matter.
    h ^= size_t(w) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}
