#version 430 core
// The unit-square quad over the whole target; uv is the normalised field point.
layout(location = 0) in vec2 mvf_vertex;
out vec2 uv;

void main()
{
  uv = mvf_vertex.xy;
  gl_Position = vec4(mvf_vertex.xy * 2.0 - 1.0, 0.5, 1.0);
}
