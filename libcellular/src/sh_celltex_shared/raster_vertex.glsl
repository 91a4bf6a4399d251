// Vertex stage of the input rasterisation. u_Box maps the input into the
// centred unit frame; u_Model turns it into one of the three axis views.
in vec3 mvf_vertex;
uniform mat4 u_ViewProj;
uniform mat4 u_Model;
uniform mat4 u_Box;
out vec3 u_VPos;
void main()
{
  vec4 framed = u_Box * vec4(mvf_vertex, 1.0);
  u_VPos = framed.xyz;
  gl_Position = u_ViewProj * u_Model * framed;
}
