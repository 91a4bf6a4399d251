// The exemplar texture coordinate of every voxel's choice.
Voxels2Buf(0);
VoxelStatesBuf(1);
PlanesBuf(4);
LayersBuf(5);
UVsBuf(6);

uniform int u_offset;
uniform int u_size;
uniform int u_resolution;
uniform vec2 u_textureScale;

void main()
{
  int i = int(gl_GlobalInvocationID.x);
  if (i >= u_size)
    return;
  int v = u_offset + i;
  ivec2 choice = states[v].choice;
  uvs[v] = ProjectToPlaneLayer(IDToPosition(voxels[v].id, u_resolution), planes[choice.x], layers[choice.y],
                               u_textureScale);
}
