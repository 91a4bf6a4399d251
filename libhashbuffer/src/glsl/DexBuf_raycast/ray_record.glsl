// Inserts a surface point (the node's frame) into the pixel's list at the
// depth the mesh rasteriser gives it; the record's facing bit is 1 - facing.
void insertSurfacePoint(vec3 point, uint facing, RayD ray)
{
  vec4 c = u_Projection * u_View * u_Model * vec4(point, 1.0);
  float z = clamp(1.0 - (c.z + u_ZNear) / (u_ZFar + u_ZNear), 0.0, 1.0);
  uvec3 key = uvec3(ray.dexel, uint(z * float(MAX_DEPTH - 1u)));
  uint data = computeData(1u - facing, point);
  if (insertFragment(key, 1u - facing, data) == 0) {
    o_PixColor = vec4(1.0, 0.0, 0.0, 0.0);
  }
}

// The ray of this pixel through the homogeneous clip points of its near and
// far planes, under the inverse matrix m.
RayD pixelRay(mat4 m, vec2 p, uvec2 dexel)
{
  vec4 nearClip = vec4((2.0 * p - 1.0) * u_ZNear, -u_ZNear, u_ZNear);
  vec4 farClip = vec4((2.0 * p - 1.0) * u_ZFar, u_ZFar, u_ZFar);
  RayD r;
  r.origin = (m * nearClip).xyz;
  r.direction = normalize((m * farClip).xyz - r.origin);
  r.dexel = dexel;
  return r;
}

vec2 rayThroughBox(vec3 box[2], RayD r)
{
  Ray q;
  q.origin = r.origin;
  q.direction = r.direction;
  vec3 nrms[2];
  return rayBoxIntersections(box, q, nrms);
}

// The common start of both programs: the world ray against the record's box
// and the local ray against the domain. False when the pixel sees neither.
bool startRays(out RayD world, out vec2 worldT, out vec2 domainT)
{
  vec2 p = gl_FragCoord.xy / vec2(float(u_ResX), float(u_ResY));
  uvec2 dexel = uvec2(ivec2(gl_FragCoord.xy));
  world = pixelRay(u_InvViewProj, p, dexel);
  worldT = rayThroughBox(u_AABB, world);
  if (worldT.x > worldT.y + 0.5) {
    return false;
  }
  g_Ray = pixelRay(u_InvViewProjTransform, p, dexel);
  domainT = rayThroughBox(u_Domain, g_Ray);
  return !(domainT.x > domainT.y + 0.5);
}
