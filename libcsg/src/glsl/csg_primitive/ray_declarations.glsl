// The ray-cast primitives' pixel input and output and their shared uniforms.
in vec4 v_Pos;
out vec4 o_PixColor;

uniform mat4 u_InvViewProj;
uniform float u_ZNear;
uniform float u_ZFar;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
uniform uint u_DrawId;
uniform uint u_FlipOrient;
uniform bool u_Progressive;
uniform vec3 u_MinDomain;
uniform vec3 u_MaxDomain;
uniform uint u_NumFragments;
