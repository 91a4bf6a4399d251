#include "DexelSweep.h"

#include "Cadmo/Errors/Assert.h"

void DexelCursor::read(const DexelRecords &records)
{
  // A record index past the store is a broken list: the lists come from our
  // own resolve pass, so this is an internal fault.
  CADMO_ASSERT(uint64_t(record) + 2u < records.numWords);
  const uint32_t *r = records.words + record;
  depth = r[1] >> 1;
  if (remap != nullptr) {
    depth = (*remap)(Cadmo::Math::Tuple<int, 2>(x, y), depth, r[0] == 0);
  }
  brush = r[2] & 0xffffu;
}

void DexelSweep::start(const DexelRecords &records, const Cadmo::Math::Tuple<int, 2> &pixel,
                       const Cadmo::Math::Tuple<int, 2> offsets[3], const DexelDepthRemap &remap)
{
  sweep_depth = k_DexelNoDepth;
  const int32_t v = records.resolution;
  CADMO_ASSERT(v >= 0 && records.numWords >= uint64_t(v) * uint64_t(v));
  for (int k = 0; k < 3; ++k) {
    const int32_t nx = pixel[0] + offsets[k][0];
    const int32_t ny = pixel[1] + offsets[k][1];
    DexelCursor &c = cursors[k];
    if (nx >= 0 && nx < v && ny >= 0 && ny < v) {
      c.x = nx;
      c.y = ny;
      c.record = records.words[size_t(nx) + size_t(v) * size_t(ny)];
      c.depth = 0;
      c.brush = 256;
      c.remap = remap ? &remap : nullptr;
    } else {
      c = DexelCursor();
    }
    labels[k] = 256;
  }
  advance(records);
}

void DexelSweep::advance(const DexelRecords &records)
{
  // Pass over the records at or above the current event: records of one list
  // at one depth count as one event.
  for (DexelCursor &c : cursors) {
    while (c.record != 0) {
      c.read(records);
      if (c.depth < sweep_depth) {
        break;
      }
      c.record = records.words[c.record];
    }
  }
  uint32_t next = 0;
  for (const DexelCursor &c : cursors) {
    if (c.record != 0 && c.depth > next) {
      next = c.depth;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const DexelCursor &c = cursors[k];
    if (c.record != 0 && c.depth == next) {
      labels[k] = labels[k] == 256 ? int32_t(c.brush) : 256;
    }
  }
  sweep_depth = next;
}
