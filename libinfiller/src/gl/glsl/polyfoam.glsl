// Foam cells under a cone gauge: every point takes the id of its nearest seed,
// the distance being the smallest scale of the cone (apex below, widening
// upwards) that reaches the point from the seed. Seeds are re-created on
// demand in an adaptive octree below each coarse cell of cell_mm mm, from a
// hash of the octant; the coarse cells are visited in the order of the
// `u_Ordering` row (offset + 128 in rgb, floor of a lower bound of the
// distance for a cell of side 1 in a), stopping once the bound exceeds the
// distance found.
#define M_PI 3.14159265359
#define RANDOM_SEED 42u
#define FLT_MAX 1e16
// Deeper octants than this are taken as leaves (a density that is not a
// number would otherwise split forever).
#define MAX_OCTREE_LEVEL 24

uniform sampler2D u_Angle;
uniform int u_Angle_type;
uniform vec2 u_Angle_min_max;
uniform vec3 u_Angle_trl;
uniform vec3 u_Angle_scl;

uniform sampler2D u_Shrink;
uniform int u_Shrink_type;
uniform vec2 u_Shrink_min_max;
uniform vec3 u_Shrink_trl;
uniform vec3 u_Shrink_scl;

uniform float cell_mm;
uniform float width_adjust;
uniform float aniso_adjust;
uniform float u_apex;
uniform float u_base_height;
uniform float u_radius;
uniform sampler2D u_Ordering;
uniform int num_cell_ordering;

uint to_uint(int v)
{
  return uint(v) & 2147483647u;
}

// The generator: all arithmetic unsigned, wrapping modulo 2^32.
uint rand_state = 0u;

void rand_set_seed(uint x)
{
  rand_state = x;
}

uint rand_generate()
{
  rand_state = (rand_state * 16807u) & 2147483647u;
  return rand_state;
}

float rand_canonical()
{
  return float(rand_generate() & 16777215u) / 16777215.0;
}

// An integer in [0, n].
uint rand_uniform_int(uint n)
{
  uint range = n + 1u;
  uint scaling = 2147483647u / range;
  uint past = range * scaling;
  return ((rand_generate() - 1u) % past) / scaling;
}

uint hash_int4(ivec3 k, int w)
{
  return (to_uint(k.x) * 73856093u) ^ (to_uint(k.y) * 471943u) ^ (to_uint(k.z) * 83492791u) ^
         (to_uint(w) * 53478781u);
}

uint combine_states(uint a, uint b)
{
  return 1u + a + b;
}

uint permutation[8];

void initialize_and_permute()
{
  for (uint i = 0u; i < 8u; ++i) {
    uint j = rand_uniform_int(i);
    permutation[i] = permutation[j];
    permutation[j] = i;
  }
}

float magicAnisoFitting(float x)
{
  return 3.349391 + (18.3528 - 3.349391) / (1.0 + pow(x / 0.0966188, 1.255777));
}

float get_shrink(vec3 p)
{
  return parameter_lookup(u_Shrink, u_Shrink_type, u_Shrink_min_max, u_Shrink_trl, u_Shrink_scl, p).x;
}

float get_angle_xy(vec3 p)
{
  return 2.0 * M_PI * parameter_lookup(u_Angle, u_Angle_type, u_Angle_min_max, u_Angle_trl, u_Angle_scl, p).x /
         360.0;
}

// Seeds per cubic millimetre.
float get_density(vec3 p)
{
  float aniso_adjust = 1.0;
  if (u_Shrink_type != 0) {
    aniso_adjust = magicAnisoFitting(1.0) / magicAnisoFitting(get_shrink(p));
  }
  float d = aniso_adjust * width_adjust * density(p) / 100.0;
  return max(1.0 / (cell_mm * cell_mm * cell_mm), d * d * d);
}

float smooth_distance(vec3 q)
{
  return max(((u_base_height - u_apex) * length(q.xy) - q.z * u_radius) / (-u_apex) / u_radius,
             q.z / u_base_height);
}

vec3 get_seed(vec3 origin, float len, uint id)
{
  vec3 o = vec3(float(id & 1u), float((id >> 1) & 1u), float(id >> 2));
  float rx = rand_canonical();
  float ry = rand_canonical();
  float rz = rand_canonical();
  return origin + 0.5 * len * (vec3(rx, ry, rz) + o);
}

struct NearestSeed
{
  float distance;
  uint id;
};
NearestSeed nearest_seed;

// The rotation and the shrink are those at the seed, so that a cell keeps its
// shape whichever pixel looks at it.
void update_nearest_seed(vec3 p, vec3 s, uint id)
{
  vec3 c = p - s;
  float a = get_angle_xy(s);
  float k = get_shrink(s);
  float ca = cos(a), sa = sin(a);
  vec3 q = vec3((c.x * ca - c.y * sa) / k, c.x * sa + c.y * ca, c.z);
  float d = smooth_distance(-q);
  if (d < nearest_seed.distance) {
    nearest_seed.distance = d;
    nearest_seed.id = id;
  }
}

// Depth-first walk of the octree below the coarse cell, octants (x, y, z, level).
void update_nearest_seed_octree_octant(vec3 p, ivec3 coarse, float L)
{
  ivec4 o = ivec4(coarse, 0);
  while (true) {
    float len = L / float(1 << o.w);
    vec3 origin = len * vec3(o.xyz);
    vec3 centre = origin + vec3(0.5 * len);
    float target = len * len * len * get_density(centre);
    if (target <= 8.0 || o.w >= MAX_OCTREE_LEVEL) {
      uint state = combine_states(1u + hash_int4(o.xyz, o.w), RANDOM_SEED);
      rand_set_seed(state);
      initialize_and_permute();
      int n = int(floor(min(target, 8.0)));
      for (int i = 0; i < n; ++i) {
        uint child = permutation[i];
        update_nearest_seed(p, get_seed(origin, len, child), combine_states(state, child));
      }
      if (n < 8 && rand_canonical() <= target - float(n)) {
        uint child = permutation[n];
        update_nearest_seed(p, get_seed(origin, len, child), combine_states(state, child));
      }
      // Up while this octant is its parent's last child; (c - 1) / 2 of an
      // odd c is exact, and (c & 1) tests oddness for negative c too.
      while ((o.x & 1) != 0 && (o.y & 1) != 0 && (o.z & 1) != 0 && o.w > 0) {
        o = ivec4((o.x - 1) / 2, (o.y - 1) / 2, (o.z - 1) / 2, o.w - 1);
      }
      if (o.w == 0) {
        return;
      }
      if ((o.x & 1) == 0) {
        o.x += 1;
      } else {
        o.x -= 1;
        if ((o.y & 1) == 0) {
          o.y += 1;
        } else {
          o.y -= 1;
          o.z += 1;
        }
      }
    } else {
      o = ivec4(o.xyz * 2, o.w + 1);
    }
  }
}

uint get_closest_seed_pruning_variable_density(float L, vec3 p)
{
  ivec3 coarse = ivec3(floor(p / L));
  nearest_seed.distance = FLT_MAX;
  nearest_seed.id = 0u;
  for (int c = 0; c < num_cell_ordering; ++c) {
    ivec4 e = ivec4(floor(255.0 * texelFetch(u_Ordering, ivec2(c, 0), 0) + 0.5)) - ivec4(128, 128, 128, 0);
    if (float(e.w) * L > nearest_seed.distance) {
      break;
    }
    update_nearest_seed_octree_octant(p, coarse + e.xyz, L);
  }
  return nearest_seed.id;
}

// The seed id as a colour: its bytes 0, 1 and 2 (ids are hashes, nearly all
// of 2^24 or more: a saturated blue would merge cells).
vec4 foam_colour(uint id)
{
  return vec4(float(id & 255u), float((id >> 8) & 255u), float((id >> 16) & 255u), 255.0) / 255.0;
}

vec4 cellular(vec3 world)
{
  return foam_colour(get_closest_seed_pruning_variable_density(cell_mm, world));
}
