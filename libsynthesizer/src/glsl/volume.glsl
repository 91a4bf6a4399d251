// The cell grid: R cells a side, cell (x, y, z) at index x + R * (y + R * z).
#define VolumeBuf(b) layout(std430, binding = b) buffer Volume { int voxels[]; }

ivec3 XYZToVector(int idx, int resolution)
{
  return ivec3(idx % resolution, (idx / resolution) % resolution, idx / resolution / resolution);
}

int XYZToIndex(ivec3 coord, int resolution) { return coord.x + resolution * (coord.y + resolution * coord.z); }

// The cell centre in the cube [-0.5, 0.5]^3.
vec3 IDToPosition(int id, int resolution)
{
  return (vec3(XYZToVector(id, resolution)) + 0.5) / float(resolution) - 0.5;
}
