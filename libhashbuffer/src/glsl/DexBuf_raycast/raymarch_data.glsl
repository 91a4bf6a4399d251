// The data word of a point of the node's frame: the normal from the occupancy
// of the 5 x 5 x 5 cells around it (a value equal to the threshold counts as
// inside); when every sample falls on one side, the reversed ray direction.
uint computeData(uint facing, vec3 point)
{
  vec3 extent = u_Domain[1] - u_Domain[0];
  vec3 v = (point - u_Domain[0]) * u_VoxelRes / extent;
  vec3 outSum = vec3(0.0);
  vec3 inSum = vec3(0.0);
  float outCount = 0.0;
  float inCount = 0.0;
  for (int k = -2; k <= 2; ++k) {
    for (int j = -2; j <= 2; ++j) {
      for (int i = -2; i <= 2; ++i) {
        vec3 off = vec3(float(i), float(j), float(k));
        float f = volume((v + off + 0.5) / u_VoxelRes);
        if (f > u_SolidThreshold) {
          outSum += off;
          outCount += 1.0;
        } else {
          inSum += off;
          inCount += 1.0;
        }
      }
    }
  }
  vec3 n = -g_Ray.direction;
  if (outCount > 0.0 && inCount > 0.0) {
    vec3 d = outSum / outCount - inSum / inCount;
    if (dot(d, d) > 0.0) {
      n = d;
    }
  }
  return dexelDataWord(dexelEyeNormal(normalize(n)), uint(u_PrimId));
}
