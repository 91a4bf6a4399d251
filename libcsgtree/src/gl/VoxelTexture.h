// makeVoxelTexture: a voxel grid's bytes as a one-byte GL 3D texture
// (GL_R8, nearest filtering, left bound to GL_TEXTURE_3D of the active unit).
#pragma once

#include "CSGTree_implicit.h"
#include "VoxelGrid.h"

CSGTree_implicit::GLTexture *makeVoxelTexture(const VoxelGrid &grid);
