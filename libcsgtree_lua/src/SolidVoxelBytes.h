// The bytes of a voxel grid whose linear interpolation, as the engines read a
// volume (between voxel centres, surface at the threshold 0.5), puts the
// solid's faces where lines through the voxel centres cross them. Lengths in
// voxels along each axis.
#pragma once

#include "DexelSolidLines.h"
#include "VoxelGrid.h"

#include "Cadmo/Geometry/AAB.h"

namespace SolidVoxelBytes {

// Fills 'grid' (allocated with the cells of 'box' per axis, x fastest) from
// the solid on the lines through the cells' centres along each axis
// (lines[a] runs along axis a over the same cells). A voxel is solid when
// its centre lies inside an interval along any axis. An interval or a gap
// that holds no voxel centre along its line is no wider than a voxel: an
// interval grows, about its own centre, to hold the nearest centre (its faces
// move less than half a voxel), a gap closes. Within half a voxel of a face
// the byte tells the distance to it, 255 bytes a voxel, so that the
// interpolation between a solid and an empty voxel crosses the threshold
// where the line crosses the face (half-way where no line across them says).
void fill(VoxelGrid &grid, const SolidLines lines[3], const Cadmo::Geometry::AAB<3, float> &box);

} // namespace SolidVoxelBytes
