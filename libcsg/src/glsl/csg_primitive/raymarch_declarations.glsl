// Ray-marched volume: one ray per pixel of the clipped quad through the domain
// box, walking the voxel grid and inserting every crossing of the solid's
// boundary into the pixel's fragment list.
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
uniform vec3 u_VoxelRes;
uniform float u_SolidThreshold;
uniform sampler3D u_Voxels;

// ---- volume code: float volume(vec3 uvw), uvw in [0,1]^3 over the domain ----
// explicit or implicit
