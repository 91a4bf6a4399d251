// ThinWallNetwork::Cache: the thin-wall networks of the regions met again,
// layer after layer (a prism's slices), kept by input. Grid units.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include <clipper.hpp>

#include "ThinWallNetwork.h"

namespace ThinWallNetwork {

// build() with its results kept by input: a region met again with the same
// thick part and settings (the slices of a prism, layer after layer) gets the
// kept network. Safe for concurrent callers: one that asks for a network
// another is building waits for it. Keeps at most 'capacity' networks,
// dropping the oldest first.
class Cache
{
public:
  explicit Cache(size_t capacity = 16) : m_Capacity(capacity) {}

  void build(const ClipperLib::Paths &region, const ClipperLib::Paths &thick, double runOn, const Settings &settings,
             std::vector<Stroke> &strokes, std::vector<LeftOut> &leftOut);
  // Networks answered from the cache so far.
  size_t hits() const;
  void clear();

private:
  struct Entry
  {
    uint64_t hash;
    ClipperLib::Paths region;
    ClipperLib::Paths thick;
    double values[5];
    std::vector<Stroke> strokes;
    std::vector<LeftOut> leftOut;
    bool ready; // false while a thread builds it
  };

  size_t m_Capacity;
  size_t m_Hits = 0;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Built;
  std::list<Entry> m_Entries;
};

} // namespace ThinWallNetwork
