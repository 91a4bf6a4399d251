/*
 * Picks the exemplar pyramid level for a voxel level; coarser voxels get a coarser exemplar.
 */
#include "ExemplarPyramid.h"

namespace Synthesis {

int exemplarLevelFor(uint32_t width, int tileSize, int L, int level, int pyramidLevels)
{
  if (pyramidLevels <= 0)
    return 0;
  const float e = std::floor(std::log(float(width) / float(tileSize)));
  // Width 0 gives minus infinity and ends here.
  if (!std::isfinite(e))
    return 0;
  const float m = e + float(L - level);
  if (m <= 0.0f)
    return 0;
  if (m >= float(pyramidLevels - 1))
    return pyramidLevels - 1;
  return int(m);
}

} // namespace Synthesis
