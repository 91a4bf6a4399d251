// The ray-marched kind of primitive: a voxel volume (CSGTree_volume) or an
// implicit solid (CSGTree_implicit_solid) drawn into the fragment lists by
// marching every pixel's ray through its voxel grid. Lengths are millimetres
// of the leaf's own frame. RayMarchedPrimitive<B> prepares the program;
// DexelRayMarchedPrimitive draws it inside a DexelBuffer's insertion pass.
#pragma once

#include "CSGPrimitivePrograms.h"
#include "DexelBufferPrimitives.h"

#include "CSGTree_implicit.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

#include <map>
#include <string>

template <class B>
class RayMarchedPrimitive : public RasterizablePrimitivesT<B>
{
public:
  typedef AutoBindShader::Shader<AutoBindShader::csg_primitive_renderRayMarchIntoDexels> t_Program;
  typedef CSGTree_implicit::GLTexture t_Texture;

  RayMarchedPrimitive();
  ~RayMarchedPrimitive() override;

  // Builds the program for the node's volume or solid code. A solid whose
  // code does not compile sets the error flag and the node's error (line
  // numbers of the user's code); a voxel volume's build failure leaves as the
  // GL exception.
  void load(CSGTree::Holder node) override;
  Cadmo::Geometry::AAB<3, float> &box() override { return m_Domain; }
  // Never for a voxel volume; else the implicit node's flag.
  bool isProgressive(CSGTree::Holder node) override;
  std::string errorText() override { return m_ErrorText; }

  const Cadmo::Math::v3i &voxelResolution() const { return m_VoxelRes; }
  const t_Program &program() const { return m_Program; }
  bool hasVoxelTexture() const { return !m_VoxelTexture.isNull(); }

protected:
  Cadmo::Geometry::AAB<3, float> m_Domain;
  Cadmo::Math::v3i m_VoxelRes{0, 0, 0};
  t_Program m_Program;
  CSGTree_implicit::TextureCache m_TextureCache;
  Cadmo::Memory::Pointer::AutoPtr<t_Texture> m_VoxelTexture;
  unsigned m_VoxelTextureId = 0;
  std::string m_ErrorText;
};

class DexelRayMarchedPrimitive : public RayMarchedPrimitive<DexelBuffer>
{
public:
  // Marches the primitive's screen rectangle; a primitive whose build failed
  // draws nothing.
  void render(DexelBuffer &buffer, unsigned drawId, CSGTree::Holder node, bool progressive) override;
};
