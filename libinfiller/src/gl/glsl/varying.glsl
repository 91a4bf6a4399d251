// Banded cells: parallel bands across u_Dir whose number per millimetre
// follows the density (d bands per mm, quantised in steps of density_step and
// blended between two neighbouring steps). Bands are numbered so that they
// split and merge consistently where the density changes: a band of density d
// descends, step by step, to its parent bands at lower densities.
float density_step = 0.025;

// 2^p for p >= 0 (levels of at most 0.25 bands per mm). Levels above have no
// bit in the first word: getId records them in a second word.
int ipow2(int p)
{
  return 1 << p;
}

float quantize(float d)
{
  return floor(d / density_step) * density_step;
}

// Offset of the borders of density d; the phase shifts them with the layer.
float shift(float d)
{
  return d * d * 707.0 + u_Phase;
}

// The border ending band id at density d, averaged with the nearest borders
// of the two neighbouring densities (three levels of this averaging).
float filtered(int id, float d)
{
  float b = float(id) / d + shift(d);
  float sum = 0.0;
  int n = 0;
  for (int k = -1; k <= 1; ++k) {
    float dn = d + float(k) * density_step;
    if (dn > 0.0) {
      int i = int(round((b - shift(dn)) * dn));
      sum += float(i) / dn + shift(dn);
      ++n;
    }
  }
  return n > 0 ? sum / float(n) : b;
}

float filtered2(int id, float d)
{
  float b = float(id) / d + shift(d);
  float sum = 0.0;
  int n = 0;
  for (int k = -1; k <= 1; ++k) {
    float dn = d + float(k) * density_step;
    if (dn > 0.0) {
      int i = int(round((b - shift(dn)) * dn));
      sum += filtered(i, dn);
      ++n;
    }
  }
  return n > 0 ? sum / float(n) : b;
}

float filtered3(int id, float d)
{
  float b = float(id) / d + shift(d);
  float sum = 0.0;
  int n = 0;
  for (int k = -1; k <= 1; ++k) {
    float dn = d + float(k) * density_step;
    if (dn > 0.0) {
      int i = int(round((b - shift(dn)) * dn));
      sum += filtered2(i, dn);
      ++n;
    }
  }
  return n > 0 ? sum / float(n) : b;
}

// Position (mm, along u_Dir) of the border that ends band id at density d.
float id2b(int id, float d)
{
  return filtered3(id, d);
}

// The band at density d whose ending border is nearest to x: c - 1, c or
// c + 1, the first one on a tie.
int x2id(float x, float d)
{
  int c = int(round((x - shift(d)) * d));
  int best = c - 1;
  float bestDistance = abs(id2b(c - 1, d) - x);
  for (int k = c; k <= c + 1; ++k) {
    float distance = abs(id2b(k, d) - x);
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

// The band (numbered at the upper density step) that holds x, its borders
// blended between the two density steps around 'density'.
int getCell(float x, float density)
{
  float q = quantize(density);
  float dd = q;
  float du = q + density_step;
  float alpha = (density - dd) / (du - dd);
  int base = x2id(x, du);
  float border[2];
  for (int n = -1; n <= 0; ++n) {
    float xu = id2b(base + n, du);
    float xd = id2b(x2id(xu, dd), dd);
    border[n + 1] = xd * (1.0 - alpha) + xu * alpha;
  }
  if (x < border[0]) {
    return base - 1;
  }
  if (x > border[1]) {
    return base + 1;
  }
  return base;
}

// Densities stay below 1.05 bands per mm (100 %: 1); the walks are bounded
// beyond that so that no value can keep a pixel busy for ever.
const int MaxDensitySteps = 64;
const int MaxParents = 8;

// The identity of band id at density dd: its ancestor at the lowest density
// step, and the levels on the way where it had no parent of its own (a band
// inserted there). Levels up to 'ranks' are bits of the first word, as
// band + id * 2^ranks; the levels above (ipow2 of a negative count) set bit
// (rank - ranks - 1) of 'upper' instead, so that equal bands get equal words
// and neighbours, which part at one level, differ.
int getId(int id, float dd, out uint upper)
{
  int ranks = 10;
  int rank = int(round(dd / density_step));
  int band = 0;
  upper = 0u;
  for (int step = 0; step < MaxDensitySteps && dd > density_step; ++step) {
    float du = dd + density_step;
    float left = id2b(id - 1, du);
    float right = id2b(id, du);
    int lo = x2id(left, dd);
    int hi = min(x2id(right, dd), lo + MaxParents);
    bool taken = false;
    for (int parent = lo; parent <= hi; ++parent) {
      float centre = (id2b(parent - 1, dd) + id2b(parent, dd)) * 0.5;
      if (left < centre && centre <= right) {
        id = parent;
        taken = true;
        break;
      }
    }
    if (!taken) {
      int count = ranks - rank;
      if (count >= 0) {
        band += ipow2(count);
      } else {
        upper |= 1u << uint(min(-count - 1, 31));
      }
      id = lo;
    }
    dd -= density_step;
    rank -= 1;
  }
  return band + id * ipow2(ranks);
}

// A bijective mix of the second word (0 stays 0).
uint mixUpper(uint h)
{
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

vec4 cellular(vec3 world)
{
  float d = parameter_lookup(u_Density, u_Density_type, u_Density_min_max, u_Density_trl, u_Density_scl, world).x /
            100.0;
  d = d * d;
  d = 0.1 + 0.9 * d;
  d = max(d, density_step);
  float u = dot(world.xy, u_Dir);
  uint upper;
  int id = getId(getCell(u, d), quantize(d), upper);
  // The second word enters in 17 bits, so that id * 113 stays exact in a float.
  id = id ^ int(mixUpper(upper) & 0x1ffffu);
  id = id * 113;
  return vec4(fract(float(id ^ 1257) / 113.0), fract(float(id ^ 171) / 873.0), fract(float(id ^ 113) / 981.0), 1.0);
}
