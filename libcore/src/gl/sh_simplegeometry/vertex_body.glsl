uniform mat4 t_matrix;
uniform mat4 p_matrix;
uniform vec4 u_color;
void main()
{
  color = u_color;
  gl_Position = p_matrix * t_matrix * vec4(mvf_vertex, 1.0);
}
