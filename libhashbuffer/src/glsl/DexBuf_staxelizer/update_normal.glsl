// The data word for a world-space normal (a face of the primitive's box).
uint updateNormal(uint facing, vec3 nrm)
{
  vec3 n = normalize((transpose(inverse(u_View)) * vec4(nrm, 0.0)).xyz);
  vec2 e = n.xy * 0.5 + 0.5;
  return (n.z > 0.0 ? 1u : 0u) << 31 | uint(e.x * 127.0) << 24 | uint(e.y * 255.0) << 16 | uint(u_PrimId);
}
