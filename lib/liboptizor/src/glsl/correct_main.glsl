// One invocation per cell, in place: the free parts of the cell agree with
// its four neighbours inside the level.
void main()
{
  ivec2 ij = ivec2(gl_GlobalInvocationID.xy);
  int at = ij.x + ij.y * Size.x;
  uint word = kernels[at];
  t_kernel cell = decode(word);
  if (cell.mode == 3u) {
    return;
  }
  const ivec2 offsets[4] = ivec2[4](ivec2(0, -1), ivec2(-1, 0), ivec2(1, 0), ivec2(0, 1));
  vec2 p = (vec2(ij) + 0.5) / vec2(Size.xy);
  vec2 pos[4];
  vec2 dir[4];
  float phase[4];
  bvec4 angleFixed, phaseFixed;
  vec4 defined;
  for (int k = 0; k < 4; ++k) {
    ivec2 n = ij + offsets[k];
    bool inside = n.x >= 0 && n.y >= 0 && n.x < Size.x && n.y < Size.y;
    ivec2 w = (n + Size.xy) % Size.xy;
    t_kernel nb = decode(kernels[w.x + w.y * Size.x]);
    pos[k] = p + vec2(offsets[k]) / vec2(Size.xy);
    dir[k] = dir_polar_to_cartesian(nb.angle);
    phase[k] = nb.phase;
    angleFixed[k] = (nb.mode & 1u) != 0u;
    phaseFixed[k] = (nb.mode & 2u) != 0u;
    defined[k] = inside ? 1.0 : 0.0;
  }
  vec2 d = restrict_lines(dir, constraints2Weights(angleFixed) * defined);
  // No weighted direction (only wrapped reads were constrained): the cell
  // keeps its angle, and its phase is aligned along that angle.
  if ((cell.mode & 1u) == 0u && dot(d, d) > 0.0) {
    cell.angle = atan(d.y, d.x);
  }
  if ((cell.mode & 2u) == 0u) {
    bool phaseDefined;
    float ph = align_sine_i_with_js(p, dir_polar_to_cartesian(cell.angle), pos, dir, phase, Freq,
                                    constraints2Weights(phaseFixed) * defined, phaseDefined);
    if (phaseDefined) {
      cell.phase = ph;
    }
  }
  uint fresh = encodeFreeParts(word, cell);
  if (fresh != word) {
    kernels[at] = fresh;
  }
}
