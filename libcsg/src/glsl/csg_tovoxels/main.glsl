
// ---- voxel layers covered by the solid intervals of a resolved table -------
// One record per covered voxel: column x and y relative to the box's first
// column and row, (layer << 8) + the covered part of the layer (0 to 255).
// The caller runs only the pixels of the box's columns.
in vec4 u_Pos;
out vec4 o_PixColor;
layout(r32ui) coherent uniform uimageBuffer u_Voxels;
uniform int u_XMin;
uniform int u_YMin;
uniform float u_ZMin;
uniform float u_ZMax;
uniform int u_ZRes;
uniform uint u_MaxNumVoxels;
layout(binding = 1, offset = 0) uniform atomic_uint u_NumVoxels;

void emitVoxel(uvec2 key, int z, uint fraction)
{
  uint k = atomicCounterIncrement(u_NumVoxels);
  if (k < u_MaxNumVoxels) {
    imageStore(u_Voxels, int(3u * k), uvec4(uint(int(key.x) - u_XMin)));
    imageStore(u_Voxels, int(3u * k + 1u), uvec4(uint(int(key.y) - u_YMin)));
    imageStore(u_Voxels, int(3u * k + 2u), uvec4((uint(z) << 8) + fraction));
  }
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  uvec2 key = uvec2(u_Pos.xy * float(V));
  int top = u_ZRes - 1;
  uint n = 0u;
  int start = 0;
  uint start_fraction = 0u;
  float t_start = 0.0;
  uint fdepth, facing, data;
  FORALL_FRAGMENTS(key, fdepth, facing, data)
    float t = ((1.0 - float(fdepth) / float(MAX_DEPTH - 1u)) - u_ZMin) / (u_ZMax - u_ZMin);
    float s = t * float(top);
    if ((n & 1u) == 0u) {
      t_start = t;
      start = int(floor(s));
      start_fraction = uint(255.0 * (1.0 - fract(s)));
    } else if (t >= 0.0 && t_start <= 1.0) {
      // Intervals wholly below or above the box give nothing; a clamped end
      // counts as fully covered.
      int end = int(ceil(s));
      uint end_fraction = uint(255.0 * fract(s));
      int first = start;
      uint first_fraction = start_fraction;
      if (first < 0) {
        first = 0;
        first_fraction = 255u;
      }
      if (end > top) {
        end = top;
        end_fraction = 255u;
      }
      for (int z = first; z <= end; ++z) {
        emitVoxel(key, z, z == end ? end_fraction : (z == first ? first_fraction : 255u));
      }
    }
    n += 1u;
  FORALL_FRAGMENTS_END
  o_PixColor = vec4(u_Pos.xy / float(V), float(n) / 2.0, 1.0);
}
