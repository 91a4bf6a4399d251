// Builds the centroid tree in one pass: every input point descends the tree
// from the root and inserts the cells it needs. A cell is 0 (empty), 1 (being
// initialised), (c << 2) | 1 (link to the node starting at cell c) or
// (k << 2) | 3 (a leaf holding centroid k). The fragment that turns a cell
// from 0 to 1 initialises it and publishes it in the same round; the others
// spin on the value 1 for at most 1,024 rounds in all.
layout(r32i, binding = 0) coherent volatile uniform iimageBuffer u_CentroidsTree;
layout(r32i, binding = 2) coherent uniform iimageBuffer u_AccumCenter;
layout(r32i, binding = 4) coherent uniform iimageBuffer u_NodeAllocator;
layout(r32i, binding = 5) coherent uniform iimageBuffer u_NextCentroid;
uniform float u_RandomSeed;
uniform int u_MaxLevel;
uniform int u_TreeNodeSize[16];
uniform int u_TreeNodeSizePow[16];
layout(location = 0) out vec4 o_Color;

const int MaxRounds = 1024;

// A pseudo-random spot in [0,1)^3 from the point and the seed.
vec3 jitter(vec3 p)
{
  vec4 r = vec4(p.z + u_RandomSeed, p.y + u_RandomSeed, p.x + u_RandomSeed, p.x + p.y + p.z);
  for (int i = 0; i < 4; ++i) {
    vec4 o = r;
    r.x = fract(o.z * 1.3247 + o.y);
    r.y = fract(o.y * 7.13 + o.x);
    r.z = fract(o.w * 3.2137145 + o.z);
    r.w = fract(o.y * 13.2137145 + o.w);
  }
  return r.xyz;
}

void main()
{
  o_Color = vec4(0.0);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  vec3 p;
  if (!inputPoint(p)) {
    discard;
  }
  if (any(lessThanEqual(p, vec3(0.0))) || any(greaterThanEqual(p, vec3(1.0)))) {
    return;
  }
  int rootSize = 1 << (3 * u_TreeNodeSizePow[0]);
  int node = 0;
  int level = 0;
  int g = 1 << u_TreeNodeSizePow[0];
  int rounds = 0;
  while (level < u_MaxLevel && rounds < MaxRounds) {
    ++rounds;
    int pw = u_TreeNodeSizePow[level];
    ivec3 cell = ivec3(p * float(g));
    ivec3 local = cell % u_TreeNodeSize[level];
    int address = node + local.x + (local.y << pw) + (local.z << (2 * pw));
    int v = imageAtomicCompSwap(u_CentroidsTree, address, 0, 1);
    if (v == 0) {
      // This fragment owns the cell: initialise, then publish.
      int value;
      if (level + 1 < u_MaxLevel) {
        int size = 1 << (3 * u_TreeNodeSizePow[level + 1]);
        int c = rootSize + imageAtomicAdd(u_NodeAllocator, 0, size);
        for (int i = 0; i < size; ++i) {
          imageStore(u_CentroidsTree, c + i, ivec4(0));
        }
        value = (c << 2) | 1;
      } else {
        int k = imageAtomicAdd(u_NextCentroid, 0, 1) + 1;
        vec3 centre = (vec3(cell) + jitter(p)) / float(g);
        int base = k * AccumCenterNumEntries;
        imageStore(u_AccumCenter, base + 0, ivec4(int(centre.x * FixedPointOne)));
        imageStore(u_AccumCenter, base + 1, ivec4(int(centre.y * FixedPointOne)));
        imageStore(u_AccumCenter, base + 2, ivec4(int(centre.z * FixedPointOne)));
        imageStore(u_AccumCenter, base + 3, ivec4(1));
        for (int i = 4; i < AccumCenterNumEntries; ++i) {
          imageStore(u_AccumCenter, base + i, ivec4(0));
        }
        value = (k << 2) | 3;
      }
      memoryBarrier();
      if (imageAtomicExchange(u_CentroidsTree, address, value) != 1) {
        // Only the owner changes a locked cell, so this lock was never taken:
        // the invocation's image operations have no effect (a lane that runs
        // along outside the primitive). Going on would spin to the limit.
        break;
      }
    } else if (v > 1) {
      // Published: go down one level.
      node = v >> 2;
      ++level;
      if (level < u_MaxLevel) {
        g = g << u_TreeNodeSizePow[level];
      }
    }
    // v == 1: another fragment is initialising the cell; try again.
  }
  o_Color = vec4(1.0);
}
