// DexelSweep: the walk up one pixel's column of resolved fragment lists and
// those of its right and upper neighbours, event by event (an event is a depth
// at which at least one of the three pixels enters or leaves a brush). Depths
// are the 24-bit fragment depths: 0 at the top of the tile's view box, larger
// is lower, so the lists (sorted by decreasing depth) run bottom to top.
#pragma once

#include <cstdint>
#include <functional>

#include "Cadmo/Math/Tuple.h"

// A record's depth, possibly shifted (curved slicing): (tile-local pixel,
// depth, whether the record is the last of its list) -> depth.
using DexelDepthRemap = std::function<uint32_t(const Cadmo::Math::Tuple<int, 2> &, uint32_t, bool)>;

// The resolved fragment lists of one tile as the processor reads them: word
// x + V * y is the head of local pixel (x, y) (a record index, 0 for none); a
// record at index r is the words r (next record, 0 at the end), r + 1 (depth
// * 2 + facing bit) and r + 2 (data: the brush in its low 16 bits).
struct DexelRecords
{
  const uint32_t *words = nullptr;
  uint64_t numWords = 0;
  int32_t resolution = 0; // V: pixels per side of the tile
};

// One past the 24-bit depth range: no event yet, or an empty cursor.
inline constexpr uint32_t k_DexelNoDepth = (1u << 24) + 1u;

struct DexelCursor
{
  int32_t x = 0; // tile-local pixel
  int32_t y = 0;
  uint32_t record = 0; // current record; 0 when exhausted or outside the tile
  uint32_t depth = k_DexelNoDepth;
  uint32_t brush = 256;
  // The run's remap, or null (not owned).
  const DexelDepthRemap *remap = nullptr;

  // Reads the current record's (remapped) depth and brush.
  void read(const DexelRecords &records);
};

struct DexelSweep
{
  uint32_t sweep_depth = k_DexelNoDepth;
  // The pixel and its neighbours at the offsets given to start.
  DexelCursor cursors[3];
  // Brush label (256: none) of each pixel just above the current event.
  int32_t labels[3] = {256, 256, 256};

  // Places the cursors on pixel + offset (empty outside the V x V tile) and
  // advances to the first event. 'remap' may be empty.
  void start(const DexelRecords &records, const Cadmo::Math::Tuple<int, 2> &pixel,
             const Cadmo::Math::Tuple<int, 2> offsets[3], const DexelDepthRemap &remap);
  // Moves to the next event (the next smaller depth of any list) and toggles
  // the labels of the pixels that have a record at it.
  void advance(const DexelRecords &records);
  // True while any of the three lists has records left.
  bool active() const
  {
    return cursors[0].record != 0 || cursors[1].record != 0 || cursors[2].record != 0;
  }
};
