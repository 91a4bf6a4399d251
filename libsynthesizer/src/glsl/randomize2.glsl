// Draws a random choice for a share of the unfrozen voxels: a plane facing a
// random tilt of the voxel normal and a random layer.
Voxels2Buf(0);
VoxelStatesBuf(1);
PlanesBuf(4);

uniform float u_randomness;
uniform float u_normalDeviationAngle;
uniform int u_voxelOffset;
uniform int u_voxelCount;
uniform int u_planeCount;
uniform int u_layerCount;

void main()
{
  int i = int(gl_GlobalInvocationID.x);
  if (i >= u_voxelCount)
    return;
  int v = u_voxelOffset + i;
  Voxel2 voxel = voxels[v];
  VoxelState state = states[v];
  if (IsFrozen(state))
    return;
  uint seed = state.randomSeed;
  if (rnd(seed) > u_randomness)
    return;
  vec3 sampled = rndNormalDeviation(seed, voxel.normal, u_normalDeviationAngle);
  float maxDeviation = 1.0 - cos(u_normalDeviationAngle);
  int plane = -1;
  float best = 5.0;
  for (int p = 0; p < u_planeCount; ++p) {
    vec3 n = planes[p].normal;
    float distance = 1.0 - dot(-n, sampled);
    if (1.0 - dot(-n, voxel.normal) <= maxDeviation)
      distance *= 2.0;
    if (distance < best) {
      best = distance;
      plane = p;
    }
  }
  int layer = min(int(rnd(seed) * float(u_layerCount)), u_layerCount - 1);
  state.choice = plane >= 0 ? ivec2(plane, layer) : ivec2(-1, -1);
  state.randomSeed = seed;
  states[v] = state;
}
