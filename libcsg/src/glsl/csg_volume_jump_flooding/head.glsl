
// ---- jump flooding of nearest surface points ------------------------------
// One fragment per voxel of the grid (tiles of u_RTSize^2 voxels from
// u_VoxelOffset on): the voxel takes, among its own candidate and those of
// its neighbours at u_Spacing, the surface point nearest to its centre.
layout(r32i) coherent uniform iimageBuffer u_JfaGridIn;
layout(r32i) coherent uniform iimageBuffer u_JfaGridOut;
layout(rgba32f) coherent uniform imageBuffer u_SrfPts;
in vec4 u_Pos;
out vec4 o_PixColor;
uniform int u_NumVoxels;
uniform int u_VoxelOffset;
uniform int u_RTSize;
uniform ivec3 u_GridSize;
uniform int u_Spacing;

void main()
{
  o_PixColor = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  vec2 pos = u_Pos.xy * 0.5 + 0.5;
  uvec2 key = uvec2(pos * float(u_RTSize));
  int idx = u_VoxelOffset + int(key.x) + int(key.y) * u_RTSize;
  if (idx >= u_NumVoxels) {
    return;
  }
  int X = u_GridSize.x;
  int Y = u_GridSize.y;
  int Z = u_GridSize.z;
  ivec3 vox = ivec3(idx % X, (idx / X) % Y, (idx / (X * Y)) % Z);
  vec3 current = vec3(vox) + vec3(0.5);
  float closest_sqd = 1e16;
  int closest = -1;
  int s = u_Spacing;
  ivec3 lo = vox;
  ivec3 hi = vox;
