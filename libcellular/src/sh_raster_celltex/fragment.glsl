// Accumulation pass of a Lloyd iteration: the fragment's point goes to the
// nearest centroid registered in the 27 finest cells around it, and is added
// to that centroid's accumulator: position, count, second moments of the
// offset from the centroid's position before this iteration, largest offset.
// Sums are fixed point (16 fractional bits, truncated). A centroid sums at
// most MaxSummedPoints points an iteration: past them the position sums of a
// point of the unit cube would wrap; the count goes on, the update divides
// by no more than MaxSummedPoints.
layout(r32i, binding = 0) uniform readonly iimageBuffer u_CentroidsTree;
layout(r32f, binding = 1) uniform readonly imageBuffer u_Centroids;
layout(r32i, binding = 2) coherent uniform iimageBuffer u_AccumCenter;
uniform int u_MaxLevel;
uniform int u_TreeNodeSize[16];
uniform int u_TreeNodeSizePow[16];
layout(location = 0) out vec4 o_Color;

// The centroid of the finest cell holding q, 0 when there is none. A
// coordinate just below 0 lands in cell 0; one of 1 or more wraps to the far
// side of the root (whose centroids lie farther than those around the point).
int treeLookup(vec3 q)
{
  int node = 0;
  int g = 1;
  for (int level = 0; level < u_MaxLevel; ++level) {
    int pw = u_TreeNodeSizePow[level];
    g = g << pw;
    // Node sizes are powers of two: the mask is the remainder of the
    // non-negative indices, and keeps any other inside the node.
    ivec3 local = ivec3(q * float(g)) & (u_TreeNodeSize[level] - 1);
    int v = imageLoad(u_CentroidsTree, node + local.x + (local.y << pw) + (local.z << (2 * pw))).r;
    if (v == 0) {
      return 0;
    }
    node = v >> 2;
    if ((v & 3) == 3) {
      return node;
    }
  }
  return 0;
}

vec3 centroidPosition(int k)
{
  int base = k * CentroidsNumEntries;
  return vec3(imageLoad(u_Centroids, base).r, imageLoad(u_Centroids, base + 1).r, imageLoad(u_Centroids, base + 2).r);
}

int fixedPoint(float v)
{
  return int(v * FixedPointOne);
}

void main()
{
  vec3 p;
  if (!inputPoint(p)) {
    discard;
  }
  o_Color = vec4(p, 1.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  int finest = 1;
  for (int level = 0; level < u_MaxLevel; ++level) {
    finest *= u_TreeNodeSize[level];
  }
  float G = float(finest);
  ivec3 cell = ivec3(G * p);
  float best = 1e9;
  int bestCentroid = 0;
  vec3 bestPosition = vec3(0.0);
  for (int dz = -1; dz <= 1; ++dz) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        int k = treeLookup((vec3(cell + ivec3(dx, dy, dz)) + vec3(0.5)) / G);
        if (k == 0) {
          continue;
        }
        vec3 position = centroidPosition(k);
        float distance = length(position - p);
        if (distance < best) {
          best = distance;
          bestCentroid = k;
          bestPosition = position;
        }
      }
    }
  }
  if (bestCentroid == 0) {
    return;
  }
  vec3 d = p - bestPosition;
  int base = bestCentroid * AccumCenterNumEntries;
  int summed = imageAtomicAdd(u_AccumCenter, base + 3, 1);
  if (summed < MaxSummedPoints) {
    imageAtomicAdd(u_AccumCenter, base + 0, fixedPoint(p.x));
    imageAtomicAdd(u_AccumCenter, base + 1, fixedPoint(p.y));
    imageAtomicAdd(u_AccumCenter, base + 2, fixedPoint(p.z));
    imageAtomicAdd(u_AccumCenter, base + 4, fixedPoint(d.x * d.x));
    imageAtomicAdd(u_AccumCenter, base + 5, fixedPoint(d.y * d.y));
    imageAtomicAdd(u_AccumCenter, base + 6, fixedPoint(d.z * d.z));
    imageAtomicAdd(u_AccumCenter, base + 7, fixedPoint(d.x * d.y));
    imageAtomicAdd(u_AccumCenter, base + 8, fixedPoint(d.x * d.z));
    imageAtomicAdd(u_AccumCenter, base + 9, fixedPoint(d.y * d.z));
  }
  imageAtomicMax(u_AccumCenter, base + 10, fixedPoint(length(d)));
}
