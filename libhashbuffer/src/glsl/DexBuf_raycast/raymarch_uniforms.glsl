// Cells of the grid along x, y and z.
uniform vec3 u_VoxelRes;
uniform float u_SolidThreshold;
uniform sampler3D u_Voxels;
