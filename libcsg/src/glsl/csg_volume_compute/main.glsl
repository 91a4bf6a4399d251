
// ---- volume and centre of mass of a resolved table -------------------------
// Sums over every solid interval, lengths in units of 2^14 depth units: the
// length, x * length, y * length and length * middle (distance from the near
// plane). Each sum is 64 bits wide: the low word at 2 i, the high word at
// 2 i + 1, which takes the carry when an add wraps the low word.
in vec4 u_Pos;
out vec4 o_PixColor;
layout(r32ui) coherent uniform uimageBuffer u_Volume;

void addWide(int i, uint v)
{
  if (v == 0u) {
    return;
  }
  uint old = imageAtomicAdd(u_Volume, 2 * i, v);
  if (old + v < old) {
    imageAtomicAdd(u_Volume, 2 * i + 1, 1u);
  }
}

void main()
{
  if (gl_SampleMaskIn[0] == 0) {
    o_PixColor = vec4(0.0);
    return;
  }
  uvec2 key = uvec2((u_Pos.xy * 0.5 + 0.5) * float(V));
  uint n = 0u;
  uint lastdepth = MAX_DEPTH;
  uint vol = 0u;
  uint inOut = 0u;
  uint com_z = 0u;
  uint fdepth, facing, data;
  FORALL_FRAGMENTS(key, fdepth, facing, data)
    if (inOut == 1u) {
      // Entries and exits alternate: this one closes an interval.
      uint len = uint(int(lastdepth >> 14) - int(fdepth >> 14));
      vol += len;
      // Rounded to the nearest unit, so that the centre is not pulled
      // towards the near plane.
      uint mid = (MAX_DEPTH - 1u - (lastdepth + fdepth) / 2u + 8192u) >> 14;
      com_z += len * mid;
    }
    inOut = 1u - inOut;
    lastdepth = fdepth;
    n += 1u;
  FORALL_FRAGMENTS_END
  addWide(0, vol);
  addWide(1, key.x * vol);
  addWide(2, key.y * vol);
  addWide(3, com_z);
  o_PixColor = vec4(vec3(float(n) * 16.0 / 256.0), 1.0);
}
