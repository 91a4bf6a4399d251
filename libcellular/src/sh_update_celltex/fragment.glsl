// Turns the accumulators into centroid records, one fragment per centroid
// (id x + y * u_ScreenWidth): the mean of the points, the normal of the
// least-squares plane through the previous position and the largest offset.
layout(r32f, binding = 1) uniform writeonly imageBuffer u_Centroids;
layout(r32i, binding = 2) uniform readonly iimageBuffer u_AccumCenter;
uniform int u_NumCentroids;
uniform float u_InvertScale;
uniform int u_ScreenWidth;
layout(location = 0) out vec4 o_Color;

void writeRecord(int id, vec3 position, vec3 normal, float distance)
{
  int base = id * CentroidsNumEntries;
  imageStore(u_Centroids, base + 0, vec4(position.x));
  imageStore(u_Centroids, base + 1, vec4(position.y));
  imageStore(u_Centroids, base + 2, vec4(position.z));
  imageStore(u_Centroids, base + 3, vec4(normal.x));
  imageStore(u_Centroids, base + 4, vec4(normal.y));
  imageStore(u_Centroids, base + 5, vec4(normal.z));
  imageStore(u_Centroids, base + 6, vec4(distance));
}

int accum(int id, int i)
{
  return imageLoad(u_AccumCenter, id * AccumCenterNumEntries + i).r;
}

// The plane's normal along the axis whose 2 x 2 system has the largest
// determinant; (0,0,0) when no system is solvable (no point, one point or
// points in a line with the previous position).
vec3 planeNormal(float xx, float yy, float zz, float xy, float xz, float yz)
{
  float dx = yy * zz - yz * yz;
  float dy = xx * zz - xz * xz;
  float dz = xx * yy - xy * xy;
  float dmax = max(dx, max(dy, dz));
  if (!(dmax > 0.0)) {
    return vec3(0.0);
  }
  vec3 n;
  if (dmax == dx) {
    n = vec3(1.0, (xz * yz - xy * zz) / dx, (xy * yz - xz * yy) / dx);
  } else if (dmax == dy) {
    n = vec3((yz * xz - xy * zz) / dy, 1.0, (xy * xz - yz * xx) / dy);
  } else {
    n = vec3((yz * xy - xz * yy) / dz, (xz * xy - yz * xx) / dz, 1.0);
  }
  n = normalize(n);
  if (any(isnan(n)) || any(isinf(n))) {
    return vec3(0.0);
  }
  return n;
}

void main()
{
  o_Color = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  int id = pixel.x + pixel.y * u_ScreenWidth;
  if (id >= u_NumCentroids) {
    return;
  }
  int count = accum(id, 3);
  if (count <= 0) {
    writeRecord(id, vec3(0.0), vec3(0.0), 0.0);
    return;
  }
  // Only the first MaxSummedPoints points of a centroid were summed.
  float summed = float(min(count, MaxSummedPoints));
  vec3 position = vec3(accum(id, 0), accum(id, 1), accum(id, 2)) / FixedPointOne / summed;
  float xx = float(accum(id, 4)) / FixedPointOne;
  float yy = float(accum(id, 5)) / FixedPointOne;
  float zz = float(accum(id, 6)) / FixedPointOne;
  float xy = float(accum(id, 7)) / FixedPointOne;
  float xz = float(accum(id, 8)) / FixedPointOne;
  float yz = float(accum(id, 9)) / FixedPointOne;
  vec3 normal = planeNormal(xx, yy, zz, xy, xz, yz);
  float distance = float(accum(id, 10)) * u_InvertScale / FixedPointOne;
  writeRecord(id, position, normal, distance);
  o_Color = vec4(position, 1.0);
}
