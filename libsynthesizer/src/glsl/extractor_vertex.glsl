// Draws the normalised mesh; the fragments see its unit-cube position and normal.
in vec4 mvf_vertex;
in vec4 mvf_normal;

uniform mat4 u_ModelView;
uniform mat4 u_Projection;

out vec3 objectSpacePosition;
out vec3 objectSpaceNormal;

void main()
{
  gl_Position = u_Projection * u_ModelView * mvf_vertex;
  objectSpacePosition = mvf_vertex.xyz;
  objectSpaceNormal = mvf_normal.xyz;
}
