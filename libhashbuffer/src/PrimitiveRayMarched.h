// DexelRessources::PrimitiveRayMarched: the dexel-list primitive of a voxel
// volume (CSGTree_volume: its bytes in a 3D texture on unit 4, sampled
// trilinearly) or of an implicit solid (CSGTree_implicit_solid: the user's
// solid() compiled into the program and sampled on the node's voxel grid).
// Every pixel's ray walks the grid cell by cell and inserts each crossing of
// the threshold, refined by bisection, with a normal from the occupancy of
// the 5 x 5 x 5 cells around it. Lengths in millimetres of the leaf's frame.
#pragma once

#include "RayCastPrimitive.h"
#include "RayCastPrograms.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

namespace DexelRessources {

class PrimitiveRayMarched : public RayCastPrimitive<RayMarchProgram>
{
public:
  typedef CSGTree_implicit::GLTexture t_Texture;
  // The texture unit of a voxel volume's texture during the draw.
  static constexpr int VoxelUnit = 4;

  PrimitiveRayMarched() = default;
  ~PrimitiveRayMarched() override;

  // The factory: a new, loaded primitive (null for a null node).
  static RasterizablePrimitives *create(CSGTree::Holder node);

  // A voxel volume: its fixed volume code (a build failure leaves as the
  // GLException) and texture. An implicit solid: its code with the grid's
  // volume function, compiled with the error report of the base.
  void load(CSGTree::Holder node) override;
  // Never for a voxel volume (complete in one pass); else the node's flag.
  bool isProgressive(CSGTree::Holder node) override;

  const Cadmo::Math::v3i &voxelResolution() const { return m_VoxelRes; }
  bool hasVoxelTexture() const { return !m_Voxels.isNull(); }

protected:
  void setKindUniforms(const CSGTree &node) override;
  void bindKindTextures() override;
  void unbindKindTextures() override;

  Cadmo::Math::v3i m_VoxelRes{0, 0, 0};
  Cadmo::Memory::Pointer::AutoPtr<t_Texture> m_Voxels;
};

} // namespace DexelRessources
