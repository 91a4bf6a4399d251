#version 430 core
// The unit quad in model space: u_Pos.xy runs over [0,1]^2.
in vec4 mvf_vertex;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
out vec4 u_Pos;

void main()
{
  u_Pos = u_Model * mvf_vertex;
  gl_Position = u_Projection * u_View * u_Model * mvf_vertex;
}
