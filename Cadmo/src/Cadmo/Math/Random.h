// Random values from the C library's generator (never seeded here) and a fixed
// process-wide table of 256 bright random colours (components in [0, 1]).
#pragma once

#include "Cadmo/Math/Tuple.h"

namespace Cadmo {
namespace Math {

// (rand() mod 32,767) / 32,766: a float in [0, 1].
float randomUnit();

// Entry (index mod 256) of a table filled on first use: three randomUnit draws
// (the third is x, the second y, the first z), divided by the largest, so that
// one component of every entry is 1.
const v3f &randomPointTable(int index);

} // namespace Math
} // namespace Cadmo
