#version 420 core

uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
// World-space planes of the primitive's screen rectangle.
uniform vec4 u_Clip0;
uniform vec4 u_Clip1;
uniform vec4 u_Clip2;
uniform vec4 u_Clip3;

in vec4 mvf_vertex;

out vec4 v_Pos;
out vec3 v_View;

out gl_PerVertex
{
  vec4 gl_Position;
  float gl_ClipDistance[4];
};

void main()
{
  v_View = (u_View * u_Model * mvf_vertex).xyz;
  v_Pos = u_Projection * u_View * u_Model * mvf_vertex;
  gl_Position = v_Pos;
  vec4 w = vec4((u_Model * mvf_vertex).xyz, 1.0);
  gl_ClipDistance[0] = dot(u_Clip0, w);
  gl_ClipDistance[1] = dot(u_Clip1, w);
  gl_ClipDistance[2] = dot(u_Clip2, w);
  gl_ClipDistance[3] = dot(u_Clip3, w);
}
