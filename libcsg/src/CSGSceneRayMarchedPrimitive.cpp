/*
 * Prepares and draws primitives whose surface is found by marching rays through a grid. load turns
 * the node into a domain box, a grid resolution and a built program, plus a 3D texture when the
 * node is a voxel volume; a non-null texture is later the sign of that case. render then takes
 * over from the buffer's insertion program, sets the uniforms, draws one quad and makes the
 * insertion program current again. A failed build of a solid is remembered in m_Error, which turns
 * render into a no-op.
 */
#include "CSGSceneRayMarchedPrimitive.h"

#include "DexelBuffer.h"
#include "ImplicitProgramBuild.h"
#include "ImplicitQuadPass.h"
#include "VoxelTexture.h"

#include "CSGTree_volume.h"
#include "ImplicitProgramCode.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "gl/SimpleQuad.h"

#include "glimt/glimt.h"

#include <limits>

using Cadmo::Math::v3f;
using Cadmo::Math::v3i;

namespace {

// The explicit level 0 needs no screen derivatives, which are undefined inside non-uniform control
// flow such as a marching loop.
const char *const e_VoxelVolumeCode = "float volume(vec3 uvw) { return textureLod(u_Voxels, uvw, 0.0).x; }";

// An inverted box, with mins above maxs, so that taking the minimum and maximum with a first point
// yields exactly that point.
Cadmo::Geometry::AAB<3, float> emptyBox()
{
  Cadmo::Geometry::AAB<3, float> b;
  const float big = std::numeric_limits<float>::max();
  b.mins = v3f(big, big, big);
  b.maxs = v3f(-big, -big, -big);
  return b;
}

} // namespace

template <class B>
RayMarchedPrimitive<B>::RayMarchedPrimitive() : m_Domain(emptyBox())
{
}

// Frees the program and textures explicitly, so the OpenGL context must still be current here.
template <class B>
RayMarchedPrimitive<B>::~RayMarchedPrimitive()
{
  m_Program.shader().terminateNoCheck();
  m_ErrorText.clear();
  m_TextureCache.clear();
  m_VoxelTexture = Cadmo::Memory::Pointer::AutoPtr<t_Texture>();
}

// The node's type picks the branch, and each path releases the node only after the last use of the
// raw pointer cast from it.
template <class B>
void RayMarchedPrimitive<B>::load(CSGTree::Holder node)
{
  CADMO_GL_CHECK_ERROR;
  if (const auto *volume = dynamic_cast<const CSGTree_volume *>(node.raw())) {
    m_Domain = volume->box();
    m_Program.slot("VOLUME CODE") = e_VoxelVolumeCode;
    m_Program.setOption("GRADIENT NORMAL", false);
    try {
      m_Program.init();
    } catch (...) {
      node.release();
      throw;
    }
    m_Program.begin();
    m_Program.param("u_SolidThreshold").set(volume->threshold());
    m_Program.end();
    const VoxelGrid &grid = *volume->currentGrid();
    m_VoxelRes = v3i(int(grid.width), int(grid.height), int(grid.depth));
    m_VoxelTexture = Cadmo::Memory::Pointer::AutoPtr<t_Texture>(makeVoxelTexture(grid));
    // The texture's name is read back from the binding because render binds by name; this has to
    // happen before the unbind below.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    m_VoxelTextureId = unsigned(bound);
    // makeVoxelTexture leaves it bound to the active unit.
    const float border[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Samples outside the grid read 1.0, the high end, which in distance field volumes means far
    // outside the solid.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER);
    glTexParameterfv(GL_TEXTURE_3D, GL_TEXTURE_BORDER_COLOR, border);
    // Neither filter uses mipmaps, so level 0 alone makes the texture complete. A lookup at level
    // 0 counts as magnification and is therefore interpolated linearly.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_3D, 0);
  } else if (auto *solid = dynamic_cast<CSGTree_implicit_solid *>(node.raw())) {
    m_Domain = solid->domain();
    // The resolution must be known before the slot is filled, since the generated volume code is
    // built from it.
    m_VoxelRes = implicitSolidResolution(*solid);
    m_Program.setOption("GRADIENT NORMAL", true);
    m_Program.slot("VOLUME CODE") = implicitSolidVolumeCode(solid->code(), m_VoxelRes, "u_MinDomain", "u_MaxDomain");
    if (!implicitBuild::build(m_Program, *solid, m_ErrorText)) {
      this->m_Error = true;
      node.release();
      return;
    }
    m_Program.begin();
    m_Program.param("u_SolidThreshold").set(solid->solidThreshold());
    m_Program.end();
  } else {
    node.release();
    CADMO_ASSERT(false);
  }
  node.release();
  CADMO_GL_CHECK_ERROR;
}

// The texture test comes first because a voxel volume is no CSGTree_implicit and would otherwise
// fail the assertion.
template <class B>
bool RayMarchedPrimitive<B>::isProgressive(CSGTree::Holder node)
{
  if (!m_VoxelTexture.isNull()) {
    node.release();
    return false;
  }
  const auto *impl = dynamic_cast<const CSGTree_implicit *>(node.raw());
  const bool on = impl != nullptr && impl->progressive();
  node.release();
  CADMO_ASSERT(impl != NULL);
  return on;
}

// The member bodies are visible only in this file, so another buffer type needs its own
// instantiation here.
template class RayMarchedPrimitive<DexelBuffer>;

void DexelRayMarchedPrimitive::render(DexelBuffer &buffer, unsigned drawId, CSGTree::Holder node, bool progressive)
{
  CADMO_GL_CHECK_ERROR;
  // Returning here is possible without restoring anything, as the insertion program has not been
  // replaced yet.
  if (m_Error) {
    node.release();
    return;
  }
  const bool prog = progressive && isProgressive(node);
  implicitQuadPass::begin(m_Program, buffer, drawId, prog);
  // The threshold is read from the node at each draw, so changing it needs no rebuild.
  float threshold = 0.5f;
  if (const auto *volume = dynamic_cast<const CSGTree_volume *>(node.raw())) {
    threshold = volume->threshold();
  } else if (const auto *solid = dynamic_cast<const CSGTree_implicit_solid *>(node.raw())) {
    threshold = solid->solidThreshold();
    solid->setUniforms(m_Program.shader(), 1, m_TextureCache);
  }
  node.release();
  m_Program.param("u_SolidThreshold").set(threshold);
  implicitQuadPass::setDomain<DexelBuffer>(m_Program, m_Domain);
  if (!m_VoxelTexture.isNull()) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, m_VoxelTextureId);
    m_Program.param("u_Voxels").set(0);
  }
  m_Program.param("u_VoxelRes").set(v3f(float(m_VoxelRes[0]), float(m_VoxelRes[1]), float(m_VoxelRes[2])));
  quad()->draw(false);
  m_Program.end();
  if (!m_VoxelTexture.isNull()) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, 0);
  }
  // The pass continues with other primitives, which expect the insertion program to be current.
  buffer.staxelizerProgram().begin();
  CADMO_GL_CHECK_ERROR;
}
