// One invocation per cell (i, j) of the coarser level: its children take its
// direction and the phase that continues its wave, where they are free.
void main()
{
  ivec2 ij = ivec2(gl_GlobalInvocationID.xy);
  t_kernel parent = decode(l_kernels[ij.x + ij.y * LSize.x]);
  vec2 p = (vec2(ij) + 0.5) / vec2(LSize.xy);
  vec2 pd = dir_polar_to_cartesian(parent.angle);
  for (int k = 0; k < 4; ++k) {
    ivec2 c = ij * 2 + ivec2(k & 1, k >> 1);
    if (c.x >= HSize.x || c.y >= HSize.y) {
      continue;
    }
    int at = c.x + c.y * HSize.x;
    uint word = h_kernels[at];
    t_kernel child = decode(word);
    if (child.mode == 3u) {
      continue;
    }
    if ((child.mode & 1u) == 0u) {
      child.angle = parent.angle;
    }
    if ((child.mode & 2u) == 0u) {
      vec2 cp = (vec2(c) + 0.5) / vec2(HSize.xy);
      child.phase = align_sine_i_with_j(cp, dir_polar_to_cartesian(child.angle), p, pd, parent.phase, Freq);
    }
    h_kernels[at] = encodeFreeParts(word, child);
  }
}
