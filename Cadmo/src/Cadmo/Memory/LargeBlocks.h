// The process's policy for large heap blocks: blocks of a quarter megabyte
// and more are mapped on their own and unmapped once freed.
#pragma once

#include <cstddef>

namespace Cadmo {
namespace Memory {

constexpr size_t k_MappedBlockBytes = 256 * 1024;

// By default the allocator raises the bound of mapped blocks to the largest
// block freed so far; such blocks then stay in the heaps (of whichever thread
// freed them) under what was allocated after them, and the process holds
// memory it no longer uses, more or less of it by the order its threads ran
// in. This fixes the bound, for the whole process and for good. Idempotent.
void mapLargeBlocksApart();

} // namespace Memory
} // namespace Cadmo
