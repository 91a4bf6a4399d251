
// ---- voxel layers covered by the solid intervals of a resolved table -------
// One record per covered voxel and interval: column x and y relative to the
// box's first column and row, (layer << 8) + the covered part of the layer
// (0 to 255); a layer that two intervals share gets a record from each.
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
  // Layer z spans [z, z + 1] of s, which runs from 0 at the box's bottom to
  // u_ZRes at its top; each record holds the part of its layer that the
  // interval covers, clamped to the box.
  float layers = float(u_ZRes);
  uint n = 0u;
  float s_start = 0.0;
  uint fdepth, facing, data;
  FORALL_FRAGMENTS(key, fdepth, facing, data)
    float t = ((1.0 - float(fdepth) / float(MAX_DEPTH - 1u)) - u_ZMin) / (u_ZMax - u_ZMin);
    float s = clamp(t * layers, 0.0, layers);
    if ((n & 1u) == 0u) {
      s_start = s;
    } else if (s > s_start) {
      int first = int(floor(s_start));
      int last = min(int(ceil(s)) - 1, u_ZRes - 1);
      for (int z = first; z <= last; ++z) {
        float covered = min(s, float(z + 1)) - max(s_start, float(z));
        emitVoxel(key, z, uint(clamp(round(255.0 * covered), 0.0, 255.0)));
      }
    }
    n += 1u;
  FORALL_FRAGMENTS_END
  o_PixColor = vec4(u_Pos.xy / float(V), float(n) / 2.0, 1.0);
}
