/*
 * Grows the given cells through their face neighbours with a priority queue. thicken opens the
 * input cells at distance 0, then keeps taking the first key, outputs its cell and offers that
 * cell's neighbours one step farther on. open holds the order and entries finds the open key of a
 * cell, so the two must change together; visited keeps a taken cell from being opened again.
 */
#include "Thickening.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Synthesis {

namespace {

struct Cell
{
  int32_t x, y, z;
  bool operator==(const Cell &o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CellHash
{
  // Coordinates may be negative, as no grid bounds them; the casts wrap them to unsigned values,
  // and the last shift folds high bits into the low ones.
  size_t operator()(const Cell &c) const
  {
    uint64_t h = uint32_t(c.x);
    h = h * 0x9E3779B97F4A7C15ull + uint32_t(c.y);
    h = h * 0x9E3779B97F4A7C15ull + uint32_t(c.z);
    return size_t(h ^ (h >> 29));
  }
};

struct Key
{
  float distance;
  float alignment;
  uint8_t solid;
  int32_t source;
  Cell cell;
};

struct KeyOrder
{
  // Compares down to the cell itself, because std::set would drop one of two different cells that
  // compared equal.
  bool operator()(const Key &a, const Key &b) const
  {
    if (a.distance != b.distance)
      return a.distance < b.distance;
    if (a.alignment != b.alignment)
      return a.alignment < b.alignment;
    if (a.solid != b.solid)
      return a.solid > b.solid;
    if (a.source != b.source)
      return a.source < b.source;
    if (a.cell.x != b.cell.x)
      return a.cell.x < b.cell.x;
    if (a.cell.y != b.cell.y)
      return a.cell.y < b.cell.y;
    return a.cell.z < b.cell.z;
  }
};

} // namespace

std::vector<SynthCell> thicken(const std::vector<SynthCell> &cells, float thickness)
{
  std::set<Key, KeyOrder> open;
  std::unordered_map<Cell, Key, CellHash> entries;
  std::unordered_set<Cell, CellHash> visited;
  const KeyOrder before;

  // Inserts a key, or replaces the open key of its cell when it orders first.
  auto offer = [&](const Key &key) {
    auto found = entries.find(key.cell);
    if (found == entries.end()) {
      entries.emplace(key.cell, key);
      open.insert(key);
    } else if (before(key, found->second)) {
      // The old key is erased by its stored value, so this has to come before the entry is
      // overwritten.
      open.erase(found->second);
      found->second = key;
      open.insert(key);
    }
  };

  for (size_t i = 0; i < cells.size(); ++i) {
    const SynthCell &c = cells[i];
    // If a cell is given twice, one entry survives: material wins over empty, then the lower
    // index.
    offer(Key{0.0f, 0.0f, c.solid, int32_t(i), Cell{c.x, c.y, c.z}});
  }

  static const int steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  std::vector<SynthCell> out;
  out.reserve(cells.size());
  while (!open.empty()) {
    const Key key = *open.begin();
    open.erase(open.begin());
    entries.erase(key.cell);
    visited.insert(key.cell);
    const SynthCell &U = cells[size_t(key.source)];
    if (key.cell == Cell{U.x, U.y, U.z}) {
      out.push_back(U);
    } else {
      out.push_back(SynthCell{key.cell.x, key.cell.y, key.cell.z, {0.0f, 0.0f, 0.0f}, key.solid, 0, 0, 0});
    }
    const float P = key.distance + 1.0f;
    // A thickness of 1.5 adds cells at distance 1 but not 2; below 1 nothing is added.
    if (P > thickness)
      continue;
    for (const auto &s : steps) {
      const Cell n{key.cell.x + s[0], key.cell.y + s[1], key.cell.z + s[2]};
      if (visited.count(n) != 0)
        continue;
      // Measured from the source cell, not from the cell just taken. For a normal (0, 0, 1), the
      // cell below gives -1 and one beside it 0, both offered; the one above gives 1 and is
      // skipped. A null normal gives 0 everywhere, so growth goes all ways.
      const float d[3] = {float(n.x - U.x), float(n.y - U.y), float(n.z - U.z)};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const float V =
        l == 0.0f ? 0.0f : (d[0] / l) * U.normal[0] + (d[1] / l) * U.normal[1] + (d[2] / l) * U.normal[2];
      if (V > 0.0f)
        continue;
      offer(Key{P, V, key.solid, key.source, n});
    }
  }
  return out;
}

} // namespace Synthesis
