void main()
{
  vec2 uv = gl_FragCoord.xy / u_GridSize;
  vec3 world = vec3(uv, 0.0) * u_WorldScl + u_WorldTrl;
  o_PixColor = cellular(world);
}
