// One work group per voxel, one invocation per candidate choice: the choices of
// the neighbours, the current one and random ones; the cheapest wins.
Voxels2Buf(0);
VoxelStatesBuf(1);
NeighborsBuf(3);
PlanesBuf(4);
LayersBuf(5);
VectorfieldBuf(7);

#define CANDIDATECOUNT 128
#define NEIGHBORHOODSIZE 5

uniform int u_offset;
uniform int u_size;
uniform sampler2D u_exemplar;
uniform sampler2D u_examplarFill;
uniform vec2 u_textureScale;
uniform int u_planeCount;
uniform int u_layerCount;
uniform int u_resolution;
uniform float u_normalDeviationAngle;
uniform float u_colorImpact;
uniform float u_featureDistanceImpact;
uniform float u_normalImpact;
uniform float u_histogramImpact;
uniform float u_borderImpact;
uniform float u_orientationImpact;
uniform float u_borderSize;

shared float s_cost[CANDIDATECOUNT];
shared ivec2 s_choice[CANDIDATECOUNT];

vec2 uv(vec3 x, ivec2 choice) { return ProjectToPlaneLayer(x, planes[choice.x], layers[choice.y], u_textureScale); }
vec3 col(vec2 t) { return texture(u_exemplar, t).rgb; }
float fill(vec2 t) { return texture(u_examplarFill, t).r; }

void main()
{
  int number = int(gl_WorkGroupID.x);
  if (number >= u_size)
    return;
  int v = u_offset + number;
  Voxel2 voxel = voxels[v];
  VoxelState state = states[v];
  if (IsFrozen(state))
    return;
  int count = neighbors[2 * v];
  int offset = neighbors[2 * v + 1];
  int c = int(gl_LocalInvocationIndex);

  // The candidate; a random one without an eligible plane takes no part.
  ivec2 candidate = ivec2(-1, -1);
  if (c < count) {
    candidate = states[neighbors[offset + c]].choice;
  } else if (c == count) {
    candidate = state.choice;
  } else {
    uint seed = tea(state.randomSeed, uint(c));
    vec3 sampled = rndNormalDeviation(seed, voxel.normal, u_normalDeviationAngle);
    float maxDeviation = 1.0 - cos(u_normalDeviationAngle);
    float best = 2.0;
    for (int p = 0; p < u_planeCount; ++p) {
      vec3 n = planes[p].normal;
      if (1.0 - dot(-n, voxel.normal) <= maxDeviation) {
        float distance = 1.0 - dot(-n, sampled);
        if (distance < best) {
          best = distance;
          candidate.x = p;
        }
      }
    }
    if (candidate.x >= 0)
      candidate.y = int(float(u_layerCount) * rnd(seed)) % u_layerCount;
  }

  float total = 2.0; // above every cost: not a candidate
  if (candidate.x >= 0 && candidate.y >= 0) {
    vec3 c0 = IDToPosition(voxel.id, u_resolution);
    vec2 t0 = uv(c0, candidate);
    vec3 colour0 = col(t0);
    float f0 = fill(t0);
    vec2 edge = 0.5 - abs(0.5 - fract(t0));
    float borderCost = (edge.x < u_borderSize || edge.y < u_borderSize) ? 1.0 : 0.0;
    float colorCost = 0.0;
    float distanceCost = 0.0;
    for (int k = 0; k < count; ++k) {
      int n = neighbors[offset + k];
      ivec2 other = states[n].choice;
      vec3 cn = IDToPosition(voxels[n].id, u_resolution);
      vec2 a = uv(c0, other);
      vec2 b = uv(cn, candidate);
      vec2 e = uv(cn, other);
      colorCost += (LengthSquared(colour0 - col(a)) + LengthSquared(col(b) - col(e))) / 6.0;
      distanceCost += (abs(f0 - fill(a)) + abs(fill(b) - fill(e))) / 2.0;
    }
    if (count != 0) {
      colorCost /= float(count);
      distanceCost /= float(count);
    }
    Plane plane = planes[candidate.x];
    float normalCost = clamp(1.0 + dot(plane.normal, voxel.normal), 0.0, 1.0);
    vec3 direction = Rotate3D(GetOrthogonalVector(plane.normal), plane.normal, layers[candidate.y].rotationAngle);
    float orientationCost = (dot(orientations[v], direction) + 1.0) / 2.0;
    int mode = GetMode(state);
    float markerCost = mode == 1 ? min(1.0 - f0, 0.0) : 1.0;
    if (mode == 2 && IsSolid(state) != (f0 >= 0.5)) {
      total = 1.0;
    } else {
      total = clamp(u_colorImpact * colorCost + u_featureDistanceImpact * distanceCost + u_normalImpact * normalCost +
                      u_borderImpact * borderCost + u_orientationImpact * orientationCost +
                      u_histogramImpact * markerCost,
                    0.0, 1.0);
    }
  }
  s_cost[c] = total;
  s_choice[c] = candidate;
  barrier();

  // From the last candidate down to the first, a cost at most the best so far
  // takes over: among equal costs the lowest index wins.
  if (c == 0) {
    ivec2 bestChoice = ivec2(-1, -1);
    float bestCost = 1.0;
    for (int i = CANDIDATECOUNT - 1; i >= 0; --i) {
      if (s_cost[i] <= bestCost) {
        bestCost = s_cost[i];
        bestChoice = s_choice[i];
      }
    }
    lcg(state.randomSeed);
    state.choice = bestChoice;
    states[v] = state;
  }
}
