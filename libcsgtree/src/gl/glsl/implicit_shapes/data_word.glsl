// The data word of a surface point: the unit view-space normal (sign of z in
// bit 31, x in bits 24-30, y in bits 16-23) and the primitive identifier in
// the low 16 bits.
uint dexelDataWord(vec3 n, uint id)
{
  vec2 enc = n.xy * 0.5 + 0.5;
  uint sgn = n.z > 0.0 ? 1u : 0u;
  return (sgn << 31) | (uint(enc.x * 127.0) << 24) | (uint(enc.y * 255.0) << 16) | (id & 0xFFFFu);
}

// A normal of the primitive's own frame into view space (u_View and u_Model
// declared by the program).
vec3 dexelEyeNormal(vec3 n)
{
  return normalize((transpose(inverse(u_View * u_Model)) * vec4(n, 0.0)).xyz);
}
