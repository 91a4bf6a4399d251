// The data word of a rasterised fragment: the view-space normal of its
// triangle (pointing out of the solid) and the primitive id.
uint computeData(uint facing)
{
  vec3 p = v_View;
  vec3 nrm = normalize(-cross(dFdx(p), dFdy(p))) * (1.0 - 2.0 * float(facing));
  vec2 e = nrm.xy * 0.5 + 0.5;
  return (nrm.z > 0.0 ? 1u : 0u) << 31 | uint(e.x * 127.0) << 24 | uint(e.y * 255.0) << 16 | uint(u_PrimId);
}
