// The kernels of the orientation field: one plane wave per cell,
// sin(Freq * dot(d, x - p) + phase) with d = (cos angle, sin angle), packed in
// one 32-bit word: angle code (bits 0-14), phase code (15-29), mode (30-31;
// 1: angle fixed, 2: phase fixed). Positions are normalised: a level spans
// [0, 1] along each axis.

const float PI = 3.14159265358979311599796346854;
const float TWO_PI = 2.0 * PI;

uniform float Freq;

struct t_kernel
{
  float angle;
  float phase;
  uint mode;
};

t_kernel decode(uint word)
{
  t_kernel k;
  k.angle = 2.0 * (float(word & 32767u) / 32767.0 - 0.5) * PI;
  k.phase = 2.0 * (float((word >> 15) & 32767u) / 32767.0 - 0.5) * PI;
  k.mode = word >> 30;
  return k;
}

uint encode(t_kernel k)
{
  float ag = mod(k.angle + PI / 2.0, PI) - PI / 2.0;
  float ph = mod(k.phase + PI, TWO_PI) - PI;
  uint a = uint(clamp(ag * 32767.0 * 0.5 / PI + 0.5 * 32767.0, 0.0, 32767.0));
  uint p = uint(clamp(ph * 32767.0 * 0.5 / PI + 0.5 * 32767.0, 0.0, 32767.0));
  return a | (p << 15) | (k.mode << 30);
}

// The word of 'k' where only its free parts are encoded again: the fixed
// parts keep the bits of 'word', so decoding and encoding never shifts them.
uint encodeFreeParts(uint word, t_kernel k)
{
  uint fresh = encode(k);
  uint keep = 0u;
  if ((k.mode & 1u) != 0u) {
    keep |= 32767u;
  }
  if ((k.mode & 2u) != 0u) {
    keep |= 32767u << 15;
  }
  return (word & keep) | (fresh & ~keep);
}

vec4 constraints2Weights(bvec4 constrained)
{
  if (!any(constrained)) {
    return vec4(1.0);
  }
  return vec4(constrained);
}

vec2 dir_polar_to_cartesian(float a)
{
  return vec2(cos(a), sin(a));
}

mat2 gram(vec2 a, vec2 b, vec2 c, vec2 d)
{
  return outerProduct(a, a) + outerProduct(b, b) + outerProduct(c, c) + outerProduct(d, d);
}

// The eigenvector of the larger eigenvalue of a symmetric matrix; the zero
// vector when it is not defined (a zero or isotropic matrix).
vec2 eigen(mat2 A)
{
  float a00 = A[0][0], a01 = A[1][0], a10 = A[0][1], a11 = A[1][1];
  float t = a00 + a11;
  float det = a00 * a11 - a10 * a01;
  float l1 = (t + sqrt(max(t * t - 4.0 * det, 0.0))) * 0.5;
  vec2 v = vec2(l1 - a11, a10);
  // All directions along y: (l1 - a11, a10) vanishes; the other closed form holds.
  if (dot(v, v) <= 1e-12) {
    v = vec2(a01, l1 - a00);
  }
  if (dot(v, v) <= 1e-12) {
    return vec2(0.0);
  }
  return normalize(v);
}

// The principal axis of the weighted directions; zero when undefined.
vec2 restrict_lines(vec2 d[4], vec4 w)
{
  return eigen(gram(d[0] * w.x, d[1] * w.y, d[2] * w.z, d[3] * w.w));
}

float align_sine_i_with_j(vec2 p_i, vec2 d_i, vec2 p_j, vec2 d_j, float phase_j, float f)
{
  vec2 m = (p_i + p_j) * 0.5;
  float a = f * dot(d_i, m - p_i);
  float b = f * dot(d_j, m - p_j) + phase_j;
  return dot(d_i, d_j) >= 0.0 ? b - a : PI - b - a;
}

// The phase agreeing best with the weighted neighbours; 'defined' is false
// when no neighbour contributes (atan(0, 0) has no value).
float align_sine_i_with_js(vec2 p_i, vec2 d_i, vec2 p_j[4], vec2 d_j[4], float phase_j[4], float f, vec4 w,
                           out bool defined)
{
  vec2 sum = vec2(0.0);
  for (int k = 0; k < 4; ++k) {
    float ph = align_sine_i_with_j(p_i, d_i, p_j[k], d_j[k], phase_j[k], f);
    sum += vec2(cos(ph), sin(ph)) * w[k] * abs(dot(d_i, d_j[k]));
  }
  defined = dot(sum, sum) > 1e-20;
  return defined ? atan(sum.y, sum.x) : 0.0;
}
