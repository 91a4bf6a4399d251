// Two rounds of the TEA mixing step: a hash of two 32-bit values.
uint tea(uint a, uint b)
{
  uint p = a;
  uint q = b;
  uint s = 0u;
  for (int n = 0; n < 2; ++n) {
    s += 0x9E3779B9u;
    p += ((q << 4) + 0xA341316Cu) ^ (q + s) ^ ((q >> 5) + 0xC8013EA4u);
    q += ((p << 4) + 0xAD90777Du) ^ (p + s) ^ ((p >> 5) + 0x7E95761Eu);
  }
  return p;
}

// Linear congruential step; the low 24 bits of the new state.
uint lcg(inout uint state)
{
  state = 1664525u * state + 1013904223u;
  return state & 0x00FFFFFFu;
}

// Uniform in [0, 1).
float rnd(inout uint state) { return float(lcg(state)) / float(0x01000000); }

// n tilted by a random angle up to maxDeviation towards a random azimuth.
vec3 rndNormalDeviation(inout uint state, vec3 n, float maxDeviation)
{
  float a = rnd(state) * maxDeviation;
  float b = rnd(state) * 2.0 * PI;
  return Rotate3D(Rotate3D(n, GetOrthogonalVector(n), a), n, b);
}
