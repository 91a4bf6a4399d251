
// Every fragment claims the cell that holds it; the first claim lists the cell.
in vec3 objectSpacePosition;
in vec3 objectSpaceNormal;
out vec4 o_PixColor;

VoxelListBuf(0) voxelList;
VolumeBuf(1) volume;
layout(binding = 0, offset = 0) uniform atomic_uint u_voxelCounter;
uniform int u_resolution;
// Records the list holds: a claim counted at or beyond it is not written.
uniform uint u_capacity;

void InsertVoxelToList(uint listIdx, ivec3 cell)
{
  Voxel voxel;
  voxel.position = vec4((vec3(cell) + 0.5) / float(u_resolution), 1.0);
  voxel.normal = vec4(normalize(objectSpaceNormal), 0.0);
  StoreVoxel(voxelList, listIdx, voxel);
}

void main()
{
  ivec3 cell = ivec3(floor(objectSpacePosition * float(u_resolution)));
  // The normalised mesh lies inside the cube; a stray fragment claims nothing.
  if (any(lessThan(cell, ivec3(0))) || any(greaterThanEqual(cell, ivec3(u_resolution)))) {
    o_PixColor = vec4(0.0, 0.0, 1.0, 1.0);
    return;
  }
  int index = XYZToIndex(cell, u_resolution);
  int previous = atomicCompSwap(volume.voxels[index], -1, 0);
  if (previous == -1) {
    uint listIdx = atomicCounterIncrement(u_voxelCounter);
    volume.voxels[index] = int(listIdx);
    if (listIdx < u_capacity)
      InsertVoxelToList(listIdx, cell);
    o_PixColor = vec4(1.0, 0.0, 0.0, 1.0);
  } else {
    o_PixColor = vec4(0.0, 1.0, 0.0, 1.0);
  }
}
