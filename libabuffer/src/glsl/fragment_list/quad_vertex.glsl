#version 430 core
// The unit quad over the whole pass target, one invocation per table pixel.
in vec4 mvf_vertex;
uniform mat4 u_Projection;
out vec4 u_Pos;

void main()
{
  u_Pos = mvf_vertex;
  gl_Position = u_Projection * mvf_vertex;
}
