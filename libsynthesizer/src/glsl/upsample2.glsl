// Every unfrozen voxel takes the choice of its parent.
VoxelStatesBuf(1);
ParentsBuf(2);

uniform int u_offset;
uniform int u_size;

void main()
{
  int i = int(gl_GlobalInvocationID.x);
  if (i >= u_size)
    return;
  int v = u_offset + i;
  VoxelState state = states[v];
  if (IsFrozen(state))
    return;
  state.choice = states[parents[v]].choice;
  states[v] = state;
}
