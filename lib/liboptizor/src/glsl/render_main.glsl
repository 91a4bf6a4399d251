// The blended wave of the 3 x 3 kernels around a point: the mean phasor and
// the coherence of their directions (negative where directions oppose).
vec3 phasorSmooth(float f, float r, vec2 guv, ivec2 id)
{
  vec2 c = dir_polar_to_cartesian(decode(kernels[id.x + id.y * Size.x]).angle);
  vec2 sum = vec2(0.0);
  float n = 0.0;
  float coherence = 1.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      ivec2 cell = id + ivec2(dx, dy);
      if (cell.x < 0 || cell.y < 0 || cell.x >= Size.x || cell.y >= Size.y) {
        continue;
      }
      n += 1.0;
      t_kernel k = decode(kernels[cell.x + cell.y * Size.x]);
      vec2 ctr = (vec2(cell) + 0.5) / vec2(Size.xy);
      vec2 delta = (guv - ctr) * vec2(Size.xy);
      float a = f * dot(vec2(cos(k.angle + r), sin(k.angle + r)), guv - ctr) + k.phase;
      sum += vec2(cos(a), sin(a)) * exp(-dot(delta, delta));
      if (coherence > 0.0) {
        coherence *= dot(dir_polar_to_cartesian(k.angle), c);
      }
    }
  }
  return vec3(sum / n, coherence);
}

void main()
{
  vec2 guv = uv;
  ivec2 id = clamp(ivec2(guv * vec2(Size.xy)), ivec2(0), Size.xy - 1);
  vec3 phasor = phasorSmooth(Freq, 0.0, guv, id);
  float ph = 0.5 + atan(phasor.y, phasor.x) / TWO_PI;
  float c = ph > 0.5 ? 1.0 : 0.0;
  if (ShowDistortion == 0) {
    color = vec4(c) * Color;
    return;
  }
  float d = 0.5 * fwidth(ph) * 1024.0 / (Freq / TWO_PI);
  if (d > 2.0) {
    d = 0.0;
  }
  if (length(phasor.xy) < 2.8 / 9.0) {
    d = 1.0;
  }
  if (phasor.z < 0.0) {
    d = 0.0;
  }
  color = vec4(d, d, d, 1.0);
}
