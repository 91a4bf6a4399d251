// One invocation per cell (i, j) of the coarser level: the four children of
// the finer level decide its direction and phase.
void main()
{
  ivec2 ij = ivec2(gl_GlobalInvocationID.xy);
  vec2 pos[4];
  vec2 dir[4];
  float phase[4];
  bvec4 angleFixed, phaseFixed;
  vec4 defined;
  uint mode = 0u;
  int firstDefined = -1;
  t_kernel first;
  for (int k = 0; k < 4; ++k) {
    ivec2 c = ij * 2 + ivec2(k & 1, k >> 1);
    bool inside = c.x < HSize.x && c.y < HSize.y;
    t_kernel child = decode(h_kernels[(c.x % HSize.x) + (c.y % HSize.y) * HSize.x]);
    pos[k] = (vec2(c) + 0.5) / vec2(HSize.xy);
    dir[k] = dir_polar_to_cartesian(child.angle);
    phase[k] = child.phase;
    angleFixed[k] = (child.mode & 1u) != 0u;
    phaseFixed[k] = (child.mode & 2u) != 0u;
    defined[k] = inside ? 1.0 : 0.0;
    mode |= child.mode;
    if (inside && firstDefined < 0) {
      firstDefined = k;
      first = child;
    }
  }
  vec2 p = (vec2(ij) + 0.5) / vec2(LSize.xy);
  vec2 d = restrict_lines(dir, constraints2Weights(angleFixed) * defined);
  t_kernel parent;
  parent.mode = mode;
  // No weighted direction: the first defined child speaks for the parent.
  parent.angle = dot(d, d) > 0.0 ? atan(d.y, d.x) : first.angle;
  d = dir_polar_to_cartesian(parent.angle);
  bool phaseDefined;
  float ph = align_sine_i_with_js(p, d, pos, dir, phase, Freq, constraints2Weights(phaseFixed) * defined,
                                  phaseDefined);
  parent.phase = phaseDefined ? ph : first.phase;
  l_kernels[ij.x + ij.y * LSize.x] = encode(parent);
}
