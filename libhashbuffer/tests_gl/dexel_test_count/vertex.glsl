#version 420 core

uniform mat4 u_Projection;
uniform mat4 u_View;
uniform mat4 u_Model;

in vec4 mvf_vertex;

void main()
{
  gl_Position = u_Projection * u_View * u_Model * mvf_vertex;
}
