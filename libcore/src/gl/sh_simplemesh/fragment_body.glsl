uniform float alpha;
uniform float clip;
uniform float lighting;
void main()
{
  if (v_clip > clip)
    discard;
  vec3 n = normalize(view_nrm);
  float diff = 0.3 + 0.9 * max(0.0, n.z);
  if (lighting > 0.0)
    out_color = vec4(color.rgb * diff, color.a * alpha);
  else
    out_color = vec4(color.rgb, color.a * alpha);
}
