layout(early_fragment_tests) in;
in vec4 v_Pos;
in vec3 v_View;
in vec3 v_Vertex;
out vec4 o_PixColor;
uniform float u_ZNear;
uniform float u_ZFar;
uniform uint u_FlipOrient;
