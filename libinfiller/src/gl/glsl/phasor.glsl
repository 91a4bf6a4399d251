// Plates from phasor noise: two kernel sets on a coarse grid over the infill
// box (8 kernels of 8 floats per cell: position in cell units, frequency,
// phase, direction). The main set oscillates along the infill direction, the
// ortho set along the inclined one; a pixel lies in a plate when the main
// phase is near its crest, within a width set by the ortho phase.
#define K 8
#define NFLOATS 8
const float M_PI = 3.14159265358979323846;
const float PHASOR_A = 5.0;
const float PHASOR_B = 9.0;

layout(r32f) uniform readonly imageBuffer u_Kernels;
layout(r32f) uniform readonly imageBuffer u_KernelsOrtho;
layout(r32f) uniform readonly imageBuffer u_densityBuffer;
layout(r32f) uniform readonly imageBuffer u_orientationBuffer;
layout(r32f) uniform readonly imageBuffer u_divBuffer;

uniform float u_min_density;
// Each field buffer: samples per axis, its box (mm), its type (0 field,
// 1 per-layer (height mm, value) pairs, 2 constant), the range texel / 255
// maps to, and the constant.
uniform ivec3 u_density_size;
uniform vec3 u_density_world_extent;
uniform vec3 u_density_world_corner;
uniform int u_density_type;
uniform float u_density_min;
uniform float u_density_max;
uniform float u_density_val;
uniform ivec3 u_orientation_size;
uniform vec3 u_orientation_world_extent;
uniform vec3 u_orientation_world_corner;
uniform int u_orientation_type;
uniform float u_orientation_min;
uniform float u_orientation_max;
uniform float u_orientation_val;
uniform ivec3 u_div_size;
uniform vec3 u_div_world_extent;
uniform vec3 u_div_world_corner;
uniform int u_div_type;
uniform float u_div_min;
uniform float u_div_max;
uniform float u_div_val;

uniform int u_GridX;
uniform int u_GridY;
uniform int u_GridZ;
uniform vec3 u_GridCorner;
uniform vec3 u_GridExtent;

vec3 du;
vec3 dw;
float f;
float div;

// The sample of a field buffer holding the world point, clamped to the grid.
int phasor_sample(vec3 world, vec3 corner, vec3 extent, ivec3 size)
{
  ivec3 c = ivec3((world - corner) / extent * vec3(size - ivec3(1)));
  c = clamp(c, ivec3(0), max(size - ivec3(1), ivec3(0)));
  return c.x + size.x * (c.y + size.y * c.z);
}

// A per-layer buffer's value at height z (mm): the first key's value at or
// below it, the last key's above, linear in between.
float phasor_per_layer(float z)
{
  int n = u_density_size.z;
  if (n <= 0) {
    return u_density_val;
  }
  if (z <= imageLoad(u_densityBuffer, 0).x) {
    return imageLoad(u_densityBuffer, 1).x;
  }
  for (int k = 1; k < n; ++k) {
    float h1 = imageLoad(u_densityBuffer, 2 * k).x;
    if (z <= h1) {
      float h0 = imageLoad(u_densityBuffer, 2 * k - 2).x;
      float v0 = imageLoad(u_densityBuffer, 2 * k - 1).x;
      float v1 = imageLoad(u_densityBuffer, 2 * k + 1).x;
      float t = h1 > h0 ? (z - h0) / (h1 - h0) : 1.0;
      return mix(v0, v1, t);
    }
  }
  return imageLoad(u_densityBuffer, 2 * n - 1).x;
}

vec2 kernelAt(vec3 kpos, vec3 wi, float kphase, float kfrequ, vec3 at)
{
  vec3 x = at - kpos;
  vec3 dfw = (kfrequ * wi - f * du) * div;
  float g = exp(-(PHASOR_A * PHASOR_B / (PHASOR_A + PHASOR_B)) * dot(x, x)) *
            exp(-M_PI * M_PI * dot(dfw, dfw) / (PHASOR_A + PHASOR_B));
  float ocs = 2.0 * M_PI * kfrequ * dot(x, wi) + kphase + 2.0 * M_PI * f * dot(dfw, x) * PHASOR_A / (PHASOR_A + PHASOR_B);
  return vec2(g * cos(ocs), g * sin(ocs));
}

vec2 kernelAtOrtho(vec3 kpos, vec3 wi, float kphase, float kfrequ, vec3 at)
{
  vec3 x = at - kpos;
  vec3 dfw = (kfrequ * wi - f * dw) * div;
  float g = exp(-(PHASOR_A * PHASOR_B / (PHASOR_A + PHASOR_B)) * dot(x, x)) *
            exp(-M_PI * M_PI * dot(dfw, dfw) / (PHASOR_A + PHASOR_B));
  float ocs = 2.0 * M_PI * kfrequ * dot(x, wi) + kphase + 2.0 * M_PI * f * dot(dfw, x) * PHASOR_A / (PHASOR_A + PHASOR_B);
  return vec2(g * cos(ocs), g * sin(ocs));
}

vec4 phasor(vec3 gijk)
{
  ivec3 g = ivec3(gijk);
  vec4 kv = vec4(0.0);
  for (int nj = g.y - 2; nj <= g.y + 2; ++nj) {
    for (int ni = g.x - 2; ni <= g.x + 2; ++ni) {
      for (int nk = g.z - 1; nk <= g.z + 1; ++nk) {
        if (ni < 0 || nj < 0 || nk < 0 || ni >= u_GridX || nj >= u_GridY || nk >= u_GridZ) {
          continue;
        }
        vec3 cell = vec3(ni, nj, nk);
        int first = (ni + nj * u_GridX + nk * u_GridX * u_GridY) * K;
        for (int k = 0; k < K; ++k) {
          int at = (first + k) * NFLOATS;
          vec3 pos = cell + vec3(imageLoad(u_Kernels, at).x, imageLoad(u_Kernels, at + 1).x,
                                 imageLoad(u_Kernels, at + 2).x);
          vec3 dir = vec3(imageLoad(u_Kernels, at + 5).x, imageLoad(u_Kernels, at + 6).x,
                          imageLoad(u_Kernels, at + 7).x);
          kv.xy += kernelAt(pos, dir, imageLoad(u_Kernels, at + 4).x, imageLoad(u_Kernels, at + 3).x, gijk);
        }
        for (int k = 0; k < K; ++k) {
          int at = (first + k) * NFLOATS;
          vec3 pos = cell + vec3(imageLoad(u_KernelsOrtho, at).x, imageLoad(u_KernelsOrtho, at + 1).x,
                                 imageLoad(u_KernelsOrtho, at + 2).x);
          vec3 dir = vec3(imageLoad(u_KernelsOrtho, at + 5).x, imageLoad(u_KernelsOrtho, at + 6).x,
                          imageLoad(u_KernelsOrtho, at + 7).x);
          kv.zw += kernelAtOrtho(pos, dir, imageLoad(u_KernelsOrtho, at + 4).x, imageLoad(u_KernelsOrtho, at + 3).x,
                                 gijk);
        }
      }
    }
  }
  return kv;
}

vec4 cellular(vec3 world)
{
  if (u_density_type == 0) {
    int c = phasor_sample(world, u_density_world_corner, u_density_world_extent, u_density_size);
    f = imageLoad(u_densityBuffer, c).x / 255.0 * (u_density_max - u_density_min) + u_density_min;
  } else if (u_density_type == 1) {
    f = phasor_per_layer(world.z);
  } else {
    f = u_density_val;
  }
  f = f / u_min_density * 2.0;

  float phi = 0.0;
  float theta = 0.0;
  if (u_orientation_type == 0) {
    int c = phasor_sample(world, u_orientation_world_corner, u_orientation_world_extent, u_orientation_size);
    phi = imageLoad(u_orientationBuffer, 2 * c).x;
    theta = imageLoad(u_orientationBuffer, 2 * c + 1).x;
  }
  du = vec3(cos(theta), sin(theta), 0.0);
  dw = vec3(sin(phi) * sin(theta), -sin(phi) * cos(theta), cos(phi));

  div = 0.0;
  if (u_div_type == 0) {
    int c = phasor_sample(world, u_div_world_corner, u_div_world_extent, u_div_size);
    div = imageLoad(u_divBuffer, c).x / 255.0 * (u_div_max - u_div_min) + u_div_min;
  }

  vec3 gijk = vec3(u_GridX, u_GridY, u_GridZ) * (world - u_GridCorner) / u_GridExtent;
  vec4 kv = phasor(gijk);
  float ph = atan(kv.y, kv.x);
  float phz = atan(kv.w, kv.z);
  float dist = abs(0.5 - fract(ph / (2.0 * M_PI))) * 2.0;
  float margin = (f * u_min_density / 2.0) / 100.0 * 0.2;
  float h = abs(0.5 - fract(phz / (2.0 * M_PI))) * 2.0 * (1.0 - margin) + margin / 2.0;
  return dist < h ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0);
}
