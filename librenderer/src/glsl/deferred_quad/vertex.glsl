#version 430 core
// The screen quad of the deferred and fragment-table passes.
in vec4 mvf_vertex;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
out vec4 u_Pos;

void main()
{
  u_Pos = u_Projection * u_View * u_Model * mvf_vertex;
  gl_Position = u_Pos;
}
