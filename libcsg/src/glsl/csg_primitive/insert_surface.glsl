
// ---- surface points ----
uvec2 g_Pixel;

// Inserts the surface point s (primitive frame) with the depth the mesh
// rasteriser gives, so that traced and rasterised fragments sort together.
void insertSurfacePoint(vec3 s, uint facing)
{
  vec4 c = u_Projection * u_View * u_Model * vec4(s, 1.0);
  float z = clamp(1.0 - (c.z + u_ZNear) / (u_ZFar + u_ZNear), 0.0, 1.0);
  uvec3 key = uvec3(g_Pixel, uint(z * float(MAX_DEPTH - 1u)));
  uint data = computeData(1u - facing, s);
  if (insertFragment(key, 1u - facing, data) == 0) {
    o_PixColor = vec4(1.0, 0.0, 0.0, 0.0);
  }
}

// Near and far points of this pixel's ray in the primitive's frame.
void pixelRay(out vec3 nearPoint, out vec3 farPoint)
{
  float n = u_ZNear;
  float f = u_ZFar;
  nearPoint = (u_InvViewProj * vec4(v_Pos.xy * n, -n, n)).xyz;
  farPoint = (u_InvViewProj * vec4(v_Pos.xy * f, f, f)).xyz;
}
