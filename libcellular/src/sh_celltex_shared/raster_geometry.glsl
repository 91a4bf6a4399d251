// Geometry stage of the input rasterisation: a triangle is kept in the one
// view it faces most (the largest component of its projected normal is z),
// or always when u_AcceptAll is set (the quad of the point buffers).
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
uniform int u_AcceptAll;
in vec3 u_VPos[];
out vec3 u_Pos;
void main()
{
  vec3 p0 = gl_in[0].gl_Position.xyz;
  vec3 p1 = gl_in[1].gl_Position.xyz;
  vec3 p2 = gl_in[2].gl_Position.xyz;
  vec3 n = abs(normalize(cross(p1 - p0, p2 - p0)));
  bool facing = n.z >= n.x && n.z >= n.y;
  if (!facing && u_AcceptAll <= 0) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    u_Pos = u_VPos[i];
    EmitVertex();
  }
  EndPrimitive();
}
