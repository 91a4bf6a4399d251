#version 430 core
// The unit quad of the screen passes; v_uv runs from 0 to 1 across it.
in vec3 mvf_vertex;
uniform mat4 pv_matrix;
out vec2 v_uv;

void main()
{
  v_uv = mvf_vertex.xy;
  gl_Position = pv_matrix * vec4(mvf_vertex, 1.0);
}
