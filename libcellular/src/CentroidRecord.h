// CentroidRecord: one centroid as the GPU passes store it and LibCellTex reads
// it back (7 floats, 28 bytes): position and unit normal in the unit frame
// [0,1]^3, and the distance to the farthest point it covered, in the input
// box's units times 0.95.
#pragma once

#include "Cadmo/Math/Tuple.h"

struct CentroidRecord
{
  Cadmo::Math::v3f position;
  Cadmo::Math::v3f normal;
  float distance;
};
static_assert(sizeof(CentroidRecord) == 28, "a centroid record is 7 floats");

// Cells of one accumulator record (32-bit ints, fixed point with 16 fraction
// bits): position sums 0-2, point count 3, squared offsets 4-6, cross
// products 7-9, largest offset 10.
constexpr int AccumRecordNumEntries = 11;
constexpr int CentroidRecordNumEntries = 7;
constexpr float FixedPointOne = 65536.0f;
