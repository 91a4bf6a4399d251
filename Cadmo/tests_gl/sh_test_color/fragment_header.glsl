uniform vec4 u_color;
uniform float u_unused;
out vec4 o;
