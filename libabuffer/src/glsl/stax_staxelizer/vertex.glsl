#version 430 core
// Triangles of the meshes drawn during a pass, in clip space for the
// insertion program; the four user clip planes act in scene coordinates.
in vec4 mvf_vertex;
in vec3 mvf_normal;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
uniform vec4 u_Clip0;
uniform vec4 u_Clip1;
uniform vec4 u_Clip2;
uniform vec4 u_Clip3;
out vec4 v_Pos;
out vec3 v_View;
out vec3 v_Vertex;
out float gl_ClipDistance[4];

void main()
{
  vec4 world = u_Model * mvf_vertex;
  v_Vertex = world.xyz;
  v_View = (u_View * world).xyz;
  v_Pos = u_Projection * u_View * world;
  vec4 p = vec4(v_Vertex, 1.0);
  gl_ClipDistance[0] = dot(u_Clip0, p);
  gl_ClipDistance[1] = dot(u_Clip1, p);
  gl_ClipDistance[2] = dot(u_Clip2, p);
  gl_ClipDistance[3] = dot(u_Clip3, p);
  gl_Position = v_Pos;
}
