/*
 * Stores boolean voxels by brick and spends a bit array only on a brick that receives two
 * different values. Writes go through set, which moves a brick from unset to uniform to split; a
 * split brick stays split. fillRun builds on set and jumps over bricks that already hold the
 * value.
 */
#include "SolidGrid.h"

#include <cstring>

void SolidGrid::allocate(int nx, int ny, int nz)
{
  m_Resolution = Cadmo::Math::v3i(nx, ny, nz);
  // Partial bricks are rounded up: 70 voxels need 2 full bricks and one for the remaining 6, so 3.
  const uint32_t bx = bricksFor(nx), by = bricksFor(ny), bz = bricksFor(nz);
  m_BrickFlags.allocate(bx, by, bz);
  m_BrickValues.allocate(bx, by, bz);
  m_BrickSlots.allocate(bx, by, bz);
  m_BrickFlags.fill(0);
  // Unset bricks read 0 until their first set.
  m_BrickValues.fill(0);
  m_BrickSlots.fill(-1);
}

void SolidGrid::allocate(int nx, int ny, int nz, uint8_t value)
{
  allocate(nx, ny, nz);
  // Marked as set, so that a first differing voxel splits the brick instead of changing all of it.
  m_BrickFlags.fill(1);
  m_BrickValues.fill(value);
}

void SolidGrid::set(int x, int y, int z, uint8_t value)
{
  const size_t b = brickIndex(x, y, z);
  int32_t slot = m_BrickSlots[b];
  if (slot == -1) {
    if (m_BrickFlags[b] == 0) {
      m_BrickFlags[b] = 1;
      m_BrickValues[b] = value;
      return;
    }
    if (m_BrickValues[b] == value) {
      return;
    }
    // Split the uniform brick.
    BitArray &bits = m_Bits.emplace_back();
    // Carries the old uniform value into all 32768 bits before the one differing voxel is written
    // below.
    std::memset(bits.words, m_BrickValues[b] != 0 ? 0xff : 0x00, sizeof(bits.words));
    // Grows together with m_Bits, so that one slot number indexes both.
    m_Origins.emplace_back((x >> BrickShift) * BrickSize, (y >> BrickShift) * BrickSize,
                           (z >> BrickShift) * BrickSize);
    slot = int32_t(m_Bits.size() - 1);
    m_BrickSlots[b] = slot;
  }
  uint32_t &word = m_Bits[size_t(slot)].words[wordIndex(x, y)];
  const uint32_t bit = 1u << (z & (BrickSize - 1));
  if (value != 0) {
    word |= bit;
  } else {
    word &= ~bit;
  }
}

Cadmo::Math::v3i SolidGrid::fillRun(const Cadmo::Math::v3i &start, const Cadmo::Math::v3i &step, int count,
                                    uint8_t value)
{
  const int axis = step[0] != 0 ? 0 : (step[1] != 0 ? 1 : 2);
  Cadmo::Math::v3i p = start;
  int left = count;
  while (left > 0) {
    // A run of 40 voxels starting on a brick's edge can skip 32 and then writes the last 8 singly;
    // a run of exactly 32 is written voxel by voxel.
    if ((p[axis] & (BrickSize - 1)) == 0 && left - 1 >= BrickSize) {
      const size_t b = brickIndex(p[0], p[1], p[2]);
      if (m_BrickSlots[b] == -1) {
        if (m_BrickFlags[b] == 0) {
          set(p[0], p[1], p[2], value);
        }
        if (m_BrickSlots[b] == -1 && m_BrickValues[b] == value) {
          for (int i = 0; i < 3; ++i) {
            p[i] += BrickSize * step[i];
          }
          left -= BrickSize;
          continue;
        }
      }
    }
    set(p[0], p[1], p[2], value);
    for (int i = 0; i < 3; ++i) {
      p[i] += step[i];
    }
    --left;
  }
  return p;
}

uint64_t SolidGrid::memoryBytes() const
{
  // Widening the first factor makes the whole product 64-bit, so that large grids do not overflow.
  const uint64_t bricks = uint64_t(m_BrickFlags.xsize()) * m_BrickFlags.ysize() * m_BrickFlags.zsize();
  return bricks * (sizeof(uint8_t) * 2 + sizeof(int32_t)) + uint64_t(m_Bits.size()) * sizeof(BitArray) +
         uint64_t(m_Origins.size()) * sizeof(Cadmo::Math::v3i);
}
