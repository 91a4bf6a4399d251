// Ray-marched volume: one ray per pixel of the clipped quad through the domain
// box, walking the voxel grid and inserting every crossing of the solid's
// boundary into the pixel's fragment list.
uniform vec3 u_VoxelRes;
uniform float u_SolidThreshold;
uniform sampler3D u_Voxels;

// ---- volume code: float volume(vec3 uvw), uvw in [0,1]^3 over the domain ----
// explicit or implicit
