uniform mat4 pvMatrix;
void main()
{
  color = mvf_color0;
  v_clip = mvf_texcoord0;
  view_nrm = (pvMatrix * vec4(mvf_normal, 0.0)).xyz;
  gl_Position = pvMatrix * vec4(mvf_vertex, 1.0);
}
