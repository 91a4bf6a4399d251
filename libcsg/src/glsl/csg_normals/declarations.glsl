
// ---- screen-space normals of the first-hit surface -------------------------
in vec4 u_Pos;
out vec4 o_PixColor;
// The first-hit target: (primitive, 0, normalised distance, brush or -1).
uniform sampler2D u_3DP;
uniform mat4 u_InvViewProj;
uniform float u_ZNear;
uniform float u_ZFar;
uniform float u_OneTexel;
