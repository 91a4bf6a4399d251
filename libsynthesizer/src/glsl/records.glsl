// Records shared with the optimizer (std430, 16 bytes each).
struct Voxel2
{
  vec3 normal;
  int id;       // x + R * (y + R * z) at the voxel's level
};
#define Voxels2Buf(b) layout(std430, binding = b) buffer Voxels2 { Voxel2 voxels[]; }

struct VoxelState
{
  ivec2 choice;     // (plane, layer); (-1, -1) = none
  uint randomSeed;
  int marker;       // bit 0 frozen, bits 1-2 mode, bit 3 solid
};
bool IsFrozen(VoxelState s) { return (s.marker & 1) != 0; }
int GetMode(VoxelState s) { return (s.marker >> 1) & 3; }
bool IsSolid(VoxelState s) { return (s.marker & 8) != 0; }
void SetState(inout VoxelState s, int state) { s.marker = (s.marker & 7) | (state << 3); }
#define VoxelStatesBuf(b) layout(std430, binding = b) buffer VoxelStates { VoxelState states[]; }

#define ParentsBuf(b) layout(std430, binding = b) buffer Parents { int parents[]; }
#define NeighborsBuf(b) layout(std430, binding = b) buffer Neighbors { int neighbors[]; }
#define UVsBuf(b) layout(std430, binding = b) buffer UVs { vec2 uvs[]; }
#define VectorfieldBuf(b) layout(std430, binding = b) buffer Vectorfield { vec3 orientations[]; }
