
// ---- data function ----
// The ray of this pixel, in the primitive's frame (set by main).
vec3 g_Origin;
vec3 g_Direction;

float value(vec3 q)
{
  return volume((q + 0.5) / u_VoxelRes);
}

vec3 voxelToDomain(vec3 q)
{
  return u_MinDomain + (u_MaxDomain - u_MinDomain) * q / u_VoxelRes;
}

uint computeData(uint facing, vec3 s)
{
  vec3 q = (s - u_MinDomain) * u_VoxelRes / (u_MaxDomain - u_MinDomain);
  vec3 n;
#ifdef GRADIENT_NORMAL
  float e = 0.25;
  float d = volume(q / u_VoxelRes);
  float dX = volume((q + vec3(e, 0.0, 0.0)) / u_VoxelRes);
  float dY = volume((q + vec3(0.0, e, 0.0)) / u_VoxelRes);
  float dZ = volume((q + vec3(0.0, 0.0, e)) / u_VoxelRes);
  n = normalize(vec3(d - dX, d - dY, d - dZ) / e);
#else
  vec3 o = vec3(0.0);
  vec3 iAvg = vec3(0.0);
  float no = 0.0;
  float ni = 0.0;
  for (int k = -2; k <= 2; ++k) {
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        vec3 off = vec3(float(i), float(j), float(k));
        float f = volume((q + off + 0.5) / u_VoxelRes);
        if (f > u_SolidThreshold) {
          o += off;
          no += 1.0;
        } else {
          iAvg += off;
          ni += 1.0;
        }
      }
    }
  }
  // All samples on one side: the normal faces back along the ray.
  n = (no > 0.0 && ni > 0.0) ? o / no - iAvg / ni : -g_Direction;
  n = length(n) > 0.0 ? normalize(n) : -g_Direction;
#endif
  return dexelDataWord(dexelEyeNormal(n), uint(Id));
}
