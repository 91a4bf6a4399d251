// SolidGrid: a large 3D grid of boolean voxels (0 or 1) stored in bricks of
// 32 x 32 x 32 voxels. A brick whose voxels all hold one value costs 6 bytes;
// only bricks holding both values keep a bit array (one 32-bit word per column
// of 32 voxels along z). Coordinates are voxel indices.
#pragma once

#include <cstdint>
#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array3D.h"

class SolidGrid
{
public:
  static constexpr int BrickShift = 5;
  static constexpr int BrickSize = 1 << BrickShift;             // voxels per brick side
  static constexpr int WordsPerBrick = BrickSize * BrickSize;    // one word per (x, y) column

  // The voxels of one brick that holds both values: bit (z mod 32) of word
  // (y mod 32) * 32 + (x mod 32).
  struct alignas(32) BitArray
  {
    uint32_t words[WordsPerBrick];
  };

  SolidGrid() = default;
  SolidGrid(const SolidGrid &) = delete;
  SolidGrid &operator=(const SolidGrid &) = delete;

  // Sets the resolution and makes every brick unset, with no bit array. An
  // unset brick reads 0 until its first set. The grid is allocated once,
  // while it is still empty (the bit arrays are not released).
  void allocate(int nx, int ny, int nz);
  // The same, then every brick holds 'value' (the whole grid reads 'value').
  void allocate(int nx, int ny, int nz, uint8_t value);

  // The voxel's value: a brick's stored value when it has no bit array.
  uint8_t get(int x, int y, int z) const
  {
    const int32_t slot = m_BrickSlots[brickIndex(x, y, z)];
    if (slot == -1) {
      return m_BrickValues[brickIndex(x, y, z)];
    }
    return uint8_t((m_Bits[size_t(slot)].words[wordIndex(x, y)] >> (z & (BrickSize - 1))) & 1u);
  }
  // Stores 0 or 1 (any non-zero value counts as 1 in a bit array). The first
  // set of an unset brick makes the whole brick hold the value; a set that
  // disagrees with a uniform brick gives the brick a bit array.
  void set(int x, int y, int z, uint8_t value);
  // Sets 'count' voxels from 'start' on, moving by 'step' (a unit vector
  // along one axis), to 'value'; returns the voxel after the run. Where the
  // run meets a brick at its first voxel along the step axis with more than
  // 32 voxels left and the brick is (or becomes) uniform of 'value', the 32
  // voxels through it are skipped without writing.
  Cadmo::Math::v3i fillRun(const Cadmo::Math::v3i &start, const Cadmo::Math::v3i &step, int count, uint8_t value);
  // Bytes held: the three per-brick tables, the bit arrays and their origins.
  uint64_t memoryBytes() const;

  Cadmo::Math::v3i resolution() const { return m_Resolution; }
  // Bricks along x, y and z.
  Cadmo::Math::v3i bricks() const
  {
    return Cadmo::Math::v3i(int(m_BrickFlags.xsize()), int(m_BrickFlags.ysize()), int(m_BrickFlags.zsize()));
  }
  size_t numBitArrays() const { return m_Bits.size(); }
  const BitArray &bitArray(size_t i) const { return m_Bits[i]; }
  // The minimum voxel corner of the brick owning bit array i (multiples of 32).
  const Cadmo::Math::v3i &bitArrayOrigin(size_t i) const { return m_Origins[i]; }
  // The bit array of the voxel's brick, or null when the brick has none.
  const BitArray *bitArrayOf(int x, int y, int z) const
  {
    const int32_t slot = m_BrickSlots[brickIndex(x, y, z)];
    return slot == -1 ? nullptr : &m_Bits[size_t(slot)];
  }
  static int wordIndex(int x, int y) { return (y & (BrickSize - 1)) * BrickSize + (x & (BrickSize - 1)); }

private:
  size_t brickIndex(int x, int y, int z) const
  {
    return size_t(x >> BrickShift) +
           (size_t(y >> BrickShift) + size_t(z >> BrickShift) * m_BrickFlags.ysize()) * m_BrickFlags.xsize();
  }
  static uint32_t bricksFor(int n) { return uint32_t((n >> BrickShift) + ((n & (BrickSize - 1)) != 0 ? 1 : 0)); }

  using ByteBricks = Cadmo::Memory::Array::Array3D<uint8_t>;
  using SlotBricks = Cadmo::Memory::Array::Array3D<int32_t>;

  ByteBricks m_BrickFlags;  // 0: never set, 1: set
  ByteBricks m_BrickValues; // value of every voxel of a brick without bit array
  SlotBricks m_BrickSlots;  // -1, or the brick's index in m_Bits
  std::vector<BitArray> m_Bits;
  std::vector<Cadmo::Math::v3i> m_Origins;
  Cadmo::Math::v3i m_Resolution = Cadmo::Math::v3i(0, 0, 0);
};
