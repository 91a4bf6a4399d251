// Vertex stage of the passes that draw the full-screen quad onto a w x w
// viewport, one fragment per table entry (index x + y * w).
in vec3 mvf_vertex;
uniform mat4 u_ViewProj;
out vec3 u_Pos;
void main()
{
  u_Pos = mvf_vertex;
  gl_Position = u_ViewProj * vec4(mvf_vertex, 1.0);
}
