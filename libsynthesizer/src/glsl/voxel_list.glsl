
// The list of surface cells (32 bytes a record).
struct Voxel
{
  vec4 position;
  vec4 normal;
};
#define VoxelListBuf(b) layout(std140, binding = b) buffer VoxelList { Voxel voxels[]; }
#define LoadVoxel(vl, voxelIdx) vl.voxels[voxelIdx]
#define StoreVoxel(vl, voxelIdx, value) vl.voxels[voxelIdx] = value

struct Choice
{
  int planeId;
  int layerId;
};
#define Choices(b) layout(std430, binding = b) buffer ChoicesBlock { Choice choices[]; }
#define RandomSeeds(b) layout(std430, binding = b) buffer RandomSeedsBlock { uint randomSeeds[]; }
