// CSGTreeLeafKey: one placement of a node in a scene tree: the node's unique
// identifier and its accumulated transform (root first, down to the node; the
// bit patterns of the 16 floats). A node object used at two places of a tree
// under different transforms gives two keys; reached twice under the same
// transform, one key.
#pragma once

#include "CSGTree.h"

#include "Cadmo/CppHelpers/UniqueID.h"
#include "Cadmo/Math/Matrix4x4.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct CSGTreeLeafKey
{
  _UniqueID id;
  std::array<uint32_t, 16> world{};

  static CSGTreeLeafKey of(const CSGTree &node, const Cadmo::Math::m4x4f &world);

  bool operator==(const CSGTreeLeafKey &o) const { return id == o.id && world == o.world; }
  bool operator<(const CSGTreeLeafKey &o) const
  {
    const int c = id.compare(o.id);
    return c != 0 ? c < 0 : world < o.world;
  }
};

struct CSGTreeLeafKeyHash
{
  size_t operator()(const CSGTreeLeafKey &k) const;
};
