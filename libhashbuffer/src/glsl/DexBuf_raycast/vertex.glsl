#version 430 core
// The clipped quad of the ray-cast primitives: the unit square covers the
// viewport at depth 0; the four clip distances (planes of the primitive's
// screen rectangle, in world space) cut it down to the rectangle.
uniform mat4 u_QuadProjection;
uniform mat4 u_InvViewProj;
uniform vec4 u_Clip0;
uniform vec4 u_Clip1;
uniform vec4 u_Clip2;
uniform vec4 u_Clip3;

in vec4 mvf_vertex;
in vec3 mvf_normal;

out vec4 v_Pos;

out gl_PerVertex
{
  vec4 gl_Position;
  float gl_ClipDistance[4];
};

void main()
{
  // The quad corner un-projected to a homogeneous world point.
  vec4 clip = u_InvViewProj * vec4(2.0 * mvf_vertex.xy - 1.0, mvf_vertex.z, mvf_vertex.w);
  gl_ClipDistance[0] = dot(u_Clip0, clip);
  gl_ClipDistance[1] = dot(u_Clip1, clip);
  gl_ClipDistance[2] = dot(u_Clip2, clip);
  gl_ClipDistance[3] = dot(u_Clip3, clip);
  v_Pos = u_QuadProjection * mvf_vertex;
  gl_Position = v_Pos;
}
