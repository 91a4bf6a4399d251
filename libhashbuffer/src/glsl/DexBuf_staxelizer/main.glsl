void main()
{
  o_PixColor = vec4(0.0);
  uint f = gl_FrontFacing ? 1u - u_FlipOrient : u_FlipOrient;
  uint data = computeData(f);
  if (gl_SampleMaskIn[0] == 0) {
    return;
  }
  // The view ray through the fragment, from the near to the far plane.
  vec2 p = gl_FragCoord.xy / vec2(float(u_ResX), float(u_ResY));
  vec3 a = (u_InvViewProj * vec4((2.0 * p - 1.0) * u_ZNear, -u_ZNear, u_ZNear)).xyz;
  vec3 b = (u_InvViewProj * vec4((2.0 * p - 1.0) * u_ZFar, u_ZFar, u_ZFar)).xyz;
  Ray ray;
  ray.origin = a;
  ray.direction = normalize(b - a);
  vec3 nrms[2];
  vec2 t = rayBoxIntersections(u_AABB, ray, nrms);
  if (t.x > t.y + 0.5) {
    discard;
  }
  // Depths outside the box along the ray are moved onto its faces.
  float z = v_Pos.z;
  float zmin = (u_viewProj * vec4(ray.origin + t.x * ray.direction, 1.0)).z;
  float zmax = (u_viewProj * vec4(ray.origin + t.y * ray.direction, 1.0)).z;
  if (z < zmin) {
    z = zmin;
    data = updateNormal(f, nrms[0]);
  }
  if (z > zmax) {
    z = zmax;
    data = updateNormal(f, nrms[1]);
  }
  if (u_ZClipNear <= z && z < u_ZClipFar) {
    o_PixColor = vec4(0.0, 1.0, 0.0, 0.0);
    vec2 pos = (v_Pos.xy / v_Pos.w * 0.5 + 0.5) * vec2(float(u_ResX), float(u_ResY));
    float pz = clamp(1.0 - (z + u_ZNear) / (u_ZFar + u_ZNear), 0.0, 1.0);
    uint depth = uint(pz * float(MAX_DEPTH - 1u));
    uvec3 key = uvec3(uint(pos.x), uint(pos.y), depth);
    if (insertFragment(key, f, data) == 0) {
      o_PixColor = vec4(1.0, 0.0, 0.0, 0.0);
    }
  }
}
