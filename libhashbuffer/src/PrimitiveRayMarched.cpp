/*
 * Prepares the ray-marching program for two kinds of leaf, which differ in where the volume
 * function gets its values. load gives a voxel volume a fixed function that reads a 3D texture,
 * and an implicit solid a function generated from its own code. The base's render then calls the
 * kind hooks around its draw: uniforms first, then textures bound, then textures released. A
 * filled m_Voxels marks the voxel kind for isProgressive and the texture hooks.
 */
#include "PrimitiveRayMarched.h"

#include "ImplicitProgramCode.h"
#include "VoxelTexture.h"

#include "CSGTree_volume.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "glimt/glimt.h"

#include <memory>

namespace DexelRessources {

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

const char *const e_VoxelVolumeCode = "float volume(vec3 uvw) { return textureLod(u_Voxels, uvw, 0.0).x; }";

// Gives 0 for a texture that is not a one-byte 3D texture; binding name 0 leaves the unit without
// one.
unsigned textureName(const CSGTree_implicit::GLTexture &texture)
{
  const auto *bytes = dynamic_cast<const Cadmo::GPUTex::Tex3D<Cadmo::Math::Tuple<unsigned char, 1>> *>(&texture);
  return bytes != nullptr ? bytes->glId() : 0u;
}

} // namespace

PrimitiveRayMarched::~PrimitiveRayMarched()
{
  m_Program.shader().terminateNoCheck();
  m_Voxels = Cadmo::Memory::Pointer::AutoPtr<t_Texture>();
}

RasterizablePrimitives *PrimitiveRayMarched::create(CSGTree::Holder node)
{
  if (node.isNull()) {
    return nullptr;
  }
  std::unique_ptr<PrimitiveRayMarched> primitive(new PrimitiveRayMarched());
  primitive->load(node);
  return primitive.release();
}

void PrimitiveRayMarched::load(CSGTree::Holder node)
{
  CADMO_GL_CHECK_ERROR;
  if (const auto *volume = dynamic_cast<const CSGTree_volume *>(node.raw())) {
    m_Domain = volume->box();
    m_Program.m_Code = e_VoxelVolumeCode;
    m_Program.compile();
    m_Program.begin();
    m_Program.u_SolidThreshold.set(volume->threshold());
    m_Program.end();
    const VoxelGrid &grid = *volume->currentGrid();
    m_VoxelRes = v3i(int(grid.width), int(grid.height), int(grid.depth));
    // Left bound to the active unit.
    m_Voxels = Cadmo::Memory::Pointer::AutoPtr<t_Texture>(makeVoxelTexture(grid));
    // Outside the grid reads 1.0: outside for any threshold up to 1.
    const float border[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER);
    // textureLod at level 0.0 counts as magnification, so the linear filter below does the
    // sampling; a minification filter without mipmaps keeps the texture complete when it has no
    // further levels.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameterfv(GL_TEXTURE_3D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_3D, 0);
  } else if (auto *solid = dynamic_cast<CSGTree_implicit_solid *>(node.raw())) {
    m_Domain = solid->domain();
    // The code generator takes the resolution, so it has to be known before the volume code is
    // made.
    m_VoxelRes = implicitSolidResolution(*solid);
    m_Program.m_Code = implicitSolidVolumeCode(solid->code(), m_VoxelRes, "u_Domain[0]", "u_Domain[1]");
    // After a failed build load still finishes, with domain and resolution set, but the base has
    // m_Error set and render draws nothing.
    if (compileForNode(*solid)) {
      m_Program.begin();
      m_Program.u_SolidThreshold.set(solid->solidThreshold());
      m_Program.end();
    }
  } else {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  node.release();
  CADMO_GL_CHECK_ERROR;
}

bool PrimitiveRayMarched::isProgressive(CSGTree::Holder node)
{
  if (!m_Voxels.isNull()) {
    node.release();
    return false;
  }
  const auto *implicit = dynamic_cast<const CSGTree_implicit *>(node.raw());
  const bool on = implicit != nullptr && implicit->progressive();
  node.release();
  return on;
}

// Runs at each draw, so the threshold the record's node holds now replaces the one set by load,
// without a rebuild.
void PrimitiveRayMarched::setKindUniforms(const CSGTree &node)
{
  if (const auto *volume = dynamic_cast<const CSGTree_volume *>(&node)) {
    m_Program.u_SolidThreshold.set(volume->threshold());
  } else if (const auto *solid = dynamic_cast<const CSGTree_implicit_solid *>(&node)) {
    m_Program.u_SolidThreshold.set(solid->solidThreshold());
  }
}

// Leaves VoxelUnit active for the draw; unbindKindTextures counts on that, so nothing between the
// two may select another unit. An implicit solid binds nothing here and gets only its resolution,
// for example 64 x 32 x 16 cells as (64.0, 32.0, 16.0).
void PrimitiveRayMarched::bindKindTextures()
{
  if (!m_Voxels.isNull()) {
    glActiveTexture(GLenum(GL_TEXTURE0 + VoxelUnit));
    glBindTexture(GL_TEXTURE_3D, textureName(*m_Voxels));
    m_Program.u_Voxels.set(VoxelUnit);
  }
  m_Program.u_VoxelRes.set(v3f(float(m_VoxelRes[0]), float(m_VoxelRes[1]), float(m_VoxelRes[2])));
}

void PrimitiveRayMarched::unbindKindTextures()
{
  if (!m_Voxels.isNull()) {
    // Unbinding comes before the switch to unit 0; the other way round the voxel texture would
    // stay bound on its own unit.
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
}

} // namespace DexelRessources
