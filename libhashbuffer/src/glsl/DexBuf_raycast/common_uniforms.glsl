#pragma optionNV(unroll none)

in vec4 v_Pos;
out vec4 o_PixColor;

uniform mat4 u_InvViewProj;
uniform mat4 u_InvViewProjTransform;
uniform float u_ZNear;
uniform float u_ZFar;
// The depth slab of the pass (declared for the pass setter; not read).
uniform float u_ZClipNear;
uniform float u_ZClipFar;
uniform mat4 u_Model;
uniform mat4 u_View;
uniform mat4 u_Projection;
uniform int u_PrimId;
// 0 during the draw: rays find entries and exits in ray order.
uniform uint u_FlipOrient;
uniform bool u_Progressive;
// The domain in the node's own frame, minimum then maximum.
uniform vec3 u_Domain[2];
uniform bool IsOrtho;
// The record's box in world coordinates, minimum then maximum.
uniform vec3 u_AABB[2];
