
// ---- opaque shading of the first-hit surface with three lights -------------
in vec4 u_Pos;
out vec4 o_PixColor;
uniform sampler2D u_3DP;
uniform sampler2D u_Nrm;
uniform vec3 u_LightPos[3];
uniform vec3 u_LightColor[3];
uniform float u_LightSpecExp[3];
uniform vec3 u_Ambient = vec3(0.1, 0.1, 0.1);
uniform vec3 u_Color = vec3(0.3, 0.4, 1.0);
uniform vec3 u_Eye;
uniform mat4 u_InvViewProj;
uniform float u_ZNear;
uniform float u_ZFar;
uniform float u_OneTexel;
uniform vec3 u_Brush2Color[256];
const int empty = 256;

