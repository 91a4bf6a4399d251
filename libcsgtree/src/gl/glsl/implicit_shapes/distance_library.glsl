
// ---- distance-function library ----
float sphere(vec3 p, float radius)
{
  return length(p) - radius;
}

float blobby(vec3 p)
{
  vec3 q = 0.05 * p;
  return q.x * q.x + q.y * q.y + q.z * q.z + sin(4.0 * q.x) - cos(4.0 * q.y) + sin(4.0 * q.z);
}

float mandelbulb(vec3 pos, float scale, float Power)
{
  vec3 z = pos * scale;
  vec3 c = z;
  float dr = 1.0;
  float r = 0.0;
  for (int i = 0; i < 20; ++i) {
    r = length(z);
    if (r > 100.0) {
      break;
    }
    float theta = acos(z.z / r);
    float phi = atan(z.y, z.x);
    dr = pow(r, Power - 1.0) * Power * dr + 1.0;
    float zr = pow(r, Power);
    theta = theta * Power;
    phi = phi * Power;
    z = zr * vec3(sin(theta) * cos(phi), sin(phi) * sin(theta), cos(theta)) + c;
  }
  return log(r) * r / dr;
}

float rand_noise(int x, int y, int z)
{
  int t = x + 57 * y + 2053 * z;
  t = (t << 13) ^ t;
  t = t * (t * t * 15731 + 789221) + 1376312589;
  float r = 1.0 - float(t & 2147483647) / 2147483647.0;
  return 2.0 * r - 1.0;
}

float interpolate(float a, float b, float x)
{
  float f = (1.0 - cos(3.1415927 * x)) * 0.5;
  return a * (1.0 - f) + b * f;
}

float noise(vec3 coord)
{
  vec3 c = abs(coord + 1000.0);
  ivec3 i = ivec3(c);
  vec3 f = c - vec3(i);
  float v000 = rand_noise(i.x, i.y, i.z);
  float v001 = rand_noise(i.x, i.y, i.z + 1);
  float v010 = rand_noise(i.x, i.y + 1, i.z);
  float v011 = rand_noise(i.x, i.y + 1, i.z + 1);
  float v100 = rand_noise(i.x + 1, i.y, i.z);
  float v101 = rand_noise(i.x + 1, i.y, i.z + 1);
  float v110 = rand_noise(i.x + 1, i.y + 1, i.z);
  float v111 = rand_noise(i.x + 1, i.y + 1, i.z + 1);
  float v00 = interpolate(v000, v001, f.z);
  float v01 = interpolate(v010, v011, f.z);
  float v10 = interpolate(v100, v101, f.z);
  float v11 = interpolate(v110, v111, f.z);
  float v0 = interpolate(v00, v01, f.y);
  float v1 = interpolate(v10, v11, f.y);
  return interpolate(v0, v1, f.x);
}

float inSphere(vec3 p, float radius)
{
  return p.x * p.x + p.y * p.y + p.z * p.z - radius * radius;
}

float inTorus(vec3 p)
{
  float R = 20.0;
  float r = 10.0;
  float s = p.x * p.x + p.y * p.y + p.z * p.z + R * R - r * r;
  return s * s - 4.0 * R * R * (p.x * p.x + p.y * p.y) - 10.0;
}

float inPiriform(vec3 p)
{
  vec3 q = 0.017 * p;
  return pow(q.x, 4.0) - pow(q.x, 3.0) + q.y * q.y + q.z * q.z;
}

float inSteiner(vec3 p)
{
  vec3 q = 0.02 * p;
  return q.x * q.x * q.y * q.y + q.x * q.x * q.z * q.z + q.y * q.y * q.z * q.z - 2.0 * q.x * q.y * q.z;
}

float inKleine(vec3 p)
{
  vec3 q = 0.06 * p;
  float t = q.x * q.x + q.y * q.y + q.z * q.z;
  float b = t - 2.0 * q.y - 1.0;
  return (t + 2.0 * q.y - 1.0) * b * b - 8.0 * q.z * q.z + 16.0 * q.x * q.z * b;
}

float inHeart(vec3 p)
{
  vec3 q = 0.04 * p;
  return pow(2.0 * q.x * q.x + 2.0 * q.y * q.y + q.z * q.z - 1.0, 3.0) - 0.1 * q.x * q.x * pow(q.z, 3.0) -
         q.y * q.y * pow(q.z, 3.0);
}

float t8(float t)
{
  float a = 2.0 * t * t * (3.0 - 4.0 * t * t);
  return a * a - 1.0;
}

float inChmutov8(vec3 p)
{
  vec3 q = 0.03 * p;
  return t8(q.x) + t8(q.y) + t8(q.z) + 1.4;
}

float inDiamond(vec3 p)
{
  vec3 q = 0.05 * p;
  vec3 s = sin(q);
  vec3 c = cos(q);
  return (s.x * s.y * s.z) * (s.x * c.y * c.z) * (c.x * s.y * c.z) * (c.x * c.y * s.z) + 1.0;
}

vec4 quatProd(vec4 a, vec4 b)
{
  return vec4(a.x * b.x - dot(a.yzw, b.yzw), a.x * b.yzw + b.x * a.yzw + cross(a.yzw, b.yzw));
}

vec4 quatSq(vec4 q)
{
  return vec4(q.x * q.x - q.y * q.y - q.z * q.z - q.w * q.w, 2.0 * q.x * q.y, 2.0 * q.x * q.z, 2.0 * q.x * q.w);
}

vec2 quaternionJulia(vec3 p)
{
  vec3 q = 0.05 * p;
  vec4 z = vec4(q, 0.0);
  vec4 zp = vec4(1.0, 0.0, 0.0, 0.0);
  vec4 c = vec4(0.1, 0.2, 0.3, 0.0);
  for (int i = 0; i < 100; ++i) {
    zp = 2.0 * quatProd(z, zp);
    z = quatSq(z) + c;
    if (dot(z, z) >= 4.0) {
      break;
    }
  }
  float lz = length(z);
  return vec2(dot(z, z) - 4.0, 0.5 * lz * log(lz) / length(zp));
}

float box(vec3 p, vec3 ctr, vec3 ex)
{
  vec3 d = abs(p - ctr) - ex;
  return max(d.x, max(d.y, d.z));
}
