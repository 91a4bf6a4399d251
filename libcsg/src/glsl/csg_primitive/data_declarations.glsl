
// ---- data code declarations ----
uniform int Id = 0;
uniform int Brush = 0;
uniform vec3 LightPos = vec3(0.0, 0.0, 1.0);

// The data word of a fragment: the unit eye-space normal (sign of z in bit
// 31, x in bits 24-30, y in bits 16-23) and the primitive identifier.
uint dexelDataWord(vec3 n)
{
  vec2 enc = n.xy * 0.5 + 0.5;
  uint sgn = n.z > 0.0 ? 1u : 0u;
  return (sgn << 31) | (uint(enc.x * 127.0) << 24) | (uint(enc.y * 255.0) << 16) | (uint(Id) & 0xFFFFu);
}

// A normal of the primitive's frame into eye space.
vec3 dexelEyeNormal(vec3 n)
{
  return normalize((transpose(inverse(u_View * u_Model)) * vec4(n, 0.0)).xyz);
}
