#version 430 core
// A screen quad of a primitive, clipped by four planes given in the
// coordinates that u_QuadInv takes the quad's corners back to.
in vec4 mvf_vertex;
uniform mat4 u_QuadProjection;
uniform mat4 u_QuadInv;
uniform vec4 u_Clip0;
uniform vec4 u_Clip1;
uniform vec4 u_Clip2;
uniform vec4 u_Clip3;
out vec4 v_Pos;
out float gl_ClipDistance[4];

void main()
{
  vec4 c = u_QuadInv * vec4(mvf_vertex.xy * 2.0 - 1.0, mvf_vertex.zw);
  gl_ClipDistance[0] = dot(u_Clip0, c);
  gl_ClipDistance[1] = dot(u_Clip1, c);
  gl_ClipDistance[2] = dot(u_Clip2, c);
  gl_ClipDistance[3] = dot(u_Clip3, c);
  v_Pos = u_QuadProjection * mvf_vertex;
  gl_Position = v_Pos;
}
