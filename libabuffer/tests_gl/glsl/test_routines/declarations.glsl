
// ---- test program over the fragment-list library ---------------------------
layout(r32ui) coherent uniform uimageBuffer u_Out;
uniform int u_Case;
uniform float u_Scale = 1.5;
in vec4 u_Pos;
out vec4 o_PixColor;
#ifndef N
#define N 1
#endif
int Id[N];
