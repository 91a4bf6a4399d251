#include "Cadmo/Memory/LargeBlocks.h"

#include <malloc.h>

namespace Cadmo {
namespace Memory {

void mapLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, int(k_MappedBlockBytes)); }

} // namespace Memory
} // namespace Cadmo
