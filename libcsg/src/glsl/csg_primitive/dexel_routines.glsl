
// ---- dexel routines: the fragments of the table as points of the scene ----
uniform mat4 u_InvModel;
uniform vec3 u_DexelSceneMinCorner;
uniform vec3 u_DexelSceneMaxCorner;

struct dexelCoord
{
  vec2 pos;     // in [0,1]^2 over the grid
  uint fdepth;  // depth as stored (larger is nearer)
};

struct dexel
{
  dexelCoord coord;
  uint facing;
  uint data;
};

vec3 dexelCoord_getViewCoord(dexelCoord d)
{
  return vec3(d.pos, 1.0 - float(d.fdepth) / float(MAX_DEPTH));
}

vec3 dexelBuffer_viewToWorld(vec3 coord)
{
  vec3 p = coord * (u_DexelSceneMaxCorner - u_DexelSceneMinCorner) + u_DexelSceneMinCorner;
  return (u_InvModel * vec4(p, 1.0)).xyz;
}

vec3 dexelCoord_getWorldCoord(dexelCoord d)
{
  return dexelBuffer_viewToWorld(dexelCoord_getViewCoord(d));
}

// Of the fragments of pixel d + offset facing as d does, the world point
// nearest to d's own; d's point when there is none.
vec3 dexelBuffer_getClosest(dexel d, ivec2 offset)
{
  vec3 own = dexelCoord_getWorldCoord(d.coord);
  vec3 best = own;
  float bestDist = 1e16;
  uvec2 ij = uvec2(ivec2(uvec2(d.coord.pos * float(V))) + offset);
  if (ij.x >= V || ij.y >= V) {
    return best;
  }
  uint depth, facing, data;
  FORALL_FRAGMENTS(ij, depth, facing, data)
    if (facing == d.facing) {
      dexelCoord c;
      c.pos = (vec2(ij) + 0.5) / float(V);
      c.fdepth = depth;
      vec3 w = dexelCoord_getWorldCoord(c);
      float dd = length(w - own);
      if (dd < bestDist) {
        bestDist = dd;
        best = w;
      }
    }
  FORALL_FRAGMENTS_END
  return best;
}

vec3 dexelBuffer_getNormal(dexel d)
{
  vec3 a = dexelBuffer_getClosest(d, ivec2(-1, 0)) - dexelBuffer_getClosest(d, ivec2(1, 0));
  vec3 b = dexelBuffer_getClosest(d, ivec2(0, -1)) - dexelBuffer_getClosest(d, ivec2(0, 1));
  vec3 n = normalize(cross(a, b));
  return d.facing == 0u ? -n : n;
}
