// The quad is given in clip coordinates already.
in vec4 mvf_vertex;

void main()
{
  gl_Position = mvf_vertex;
}
