struct Ray
{
  vec3 origin;
  vec3 direction;
};

// Entry and exit parameters of the ray through the box (slab method), with the
// normals of the faces it enters and leaves by; (1, 0) when it misses.
vec2 rayBoxIntersections(vec3 aabb[2], Ray r, out vec3 nrmInOut[2])
{
  vec3 inv = 1.0 / r.direction;
  int sx = inv.x < 0.0 ? 1 : 0;
  int sy = inv.y < 0.0 ? 1 : 0;
  int sz = inv.z < 0.0 ? 1 : 0;
  float tmin = (aabb[sx].x - r.origin.x) * inv.x;
  float tmax = (aabb[1 - sx].x - r.origin.x) * inv.x;
  nrmInOut[0] = vec3(-(1.0 - 2.0 * float(sx)), 0.0, 0.0);
  nrmInOut[1] = vec3(1.0 - 2.0 * float(sx), 0.0, 0.0);
  float tymin = (aabb[sy].y - r.origin.y) * inv.y;
  float tymax = (aabb[1 - sy].y - r.origin.y) * inv.y;
  if (tmin > tymax || tymin > tmax) {
    return vec2(1.0, 0.0);
  }
  if (tymin > tmin) {
    tmin = tymin;
    nrmInOut[0] = vec3(0.0, -(1.0 - 2.0 * float(sy)), 0.0);
  }
  if (tymax < tmax) {
    tmax = tymax;
    nrmInOut[1] = vec3(0.0, 1.0 - 2.0 * float(sy), 0.0);
  }
  float tzmin = (aabb[sz].z - r.origin.z) * inv.z;
  float tzmax = (aabb[1 - sz].z - r.origin.z) * inv.z;
  if (tmin > tzmax || tzmin > tmax) {
    return vec2(1.0, 0.0);
  }
  if (tzmin > tmin) {
    tmin = tzmin;
    nrmInOut[0] = vec3(0.0, 0.0, -(1.0 - 2.0 * float(sz)));
  }
  if (tzmax < tmax) {
    tmax = tzmax;
    nrmInOut[1] = vec3(0.0, 0.0, 1.0 - 2.0 * float(sz));
  }
  return vec2(tmin, tmax);
}
