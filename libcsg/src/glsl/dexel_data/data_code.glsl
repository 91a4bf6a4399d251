// The data word of a dexel: the eye-space normal (sign of z in bit 31, x in
// bits 24-30, y in bits 16-23) and the primitive identifier in bits 0-15.
uniform int Id = 0;
uniform vec3 LightPos = vec3(0.0, 0.0, 1.0);

uint computeData(uint facing)
{
  vec3 p = v_View;
  vec3 nrm = normalize(-cross(dFdx(p), dFdy(p)));
  nrm = float(1 - 2 * int(facing)) * nrm;
  vec2 enc = nrm.xy * 0.5 + 0.5;
  uint sgn = nrm.z > 0.0 ? 1u : 0u;
  return (sgn << 31) | (uint(enc.x * 127.0) << 24) | (uint(enc.y * 255.0) << 16) | uint(Id);
}
