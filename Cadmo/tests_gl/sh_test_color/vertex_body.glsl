in vec3 mvf_vertex;
void main() { gl_Position = vec4(mvf_vertex, 1.0); }
