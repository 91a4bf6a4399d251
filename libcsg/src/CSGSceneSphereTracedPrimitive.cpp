/*
 * Prepares and draws implicit shapes given by distance code. load installs the code, decides
 * whether a normal must be generated, builds the program and records the domain box. render swaps
 * this program in for the buffer's insertion program, draws one quad over the domain and swaps
 * back; after a failed build it returns at once.
 */
#include "CSGSceneSphereTracedPrimitive.h"

#include "DexelBuffer.h"
#include "ImplicitProgramBuild.h"
#include "ImplicitQuadPass.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "gl/SimpleQuad.h"

#include "glimt/glimt.h"

#include <limits>

using Cadmo::Math::v3f;

template <class B>
SphereTracedPrimitive<B>::SphereTracedPrimitive()
{
  const float big = std::numeric_limits<float>::max();
  m_Domain.mins = v3f(big, big, big);
  m_Domain.maxs = v3f(-big, -big, -big);
}

// Releases OpenGL objects, so the context must still be current.
template <class B>
SphereTracedPrimitive<B>::~SphereTracedPrimitive()
{
  m_Program.shader().terminateNoCheck();
  m_ErrorText.clear();
  m_TextureCache.clear();
}

template <class B>
void SphereTracedPrimitive<B>::load(CSGTree::Holder node)
{
  CADMO_GL_CHECK_ERROR;
  auto *impl = dynamic_cast<CSGTree_implicit *>(node.raw());
  if (impl == nullptr) {
    node.release();
    CADMO_ASSERT(impl != NULL);
    return;
  }
  const std::string code = implicitDistanceCode(impl->code());
  m_Program.slot("DISTANCE CODE") = code;
  // Generating a normal beside one defined by the user would define the same function twice and
  // fail to compile. The test runs on the adapted code, the text that is really compiled.
  m_Program.setOption("GRADIENT NORMAL", !codeDefinesNormal(code));
  // A failure does not return early: the domain is still stored, so box() gives the shape's extent
  // even when nothing can be drawn.
  if (!implicitBuild::build(m_Program, *impl, m_ErrorText)) {
    this->m_Error = true;
  }
  m_Domain = impl->domain();
  node.release();
  CADMO_GL_CHECK_ERROR;
}

template <class B>
bool SphereTracedPrimitive<B>::isProgressive(CSGTree::Holder node)
{
  const auto *impl = dynamic_cast<const CSGTree_implicit *>(node.raw());
  const bool on = impl != nullptr && impl->progressive();
  node.release();
  CADMO_ASSERT(impl != NULL);
  return on;
}

template class SphereTracedPrimitive<DexelBuffer>;

void DexelSphereTracedPrimitive::render(DexelBuffer &buffer, unsigned drawId, CSGTree::Holder node, bool progressive)
{
  CADMO_GL_CHECK_ERROR;
  if (m_Error) {
    node.release();
    return;
  }
  // The cast is checked before the program is switched, so this exit leaves the insertion program
  // current.
  const auto *impl = dynamic_cast<const CSGTree_implicit *>(node.raw());
  if (impl == nullptr) {
    node.release();
    CADMO_ASSERT(impl != NULL);
    return;
  }
  const bool prog = progressive && impl->progressive();
  implicitQuadPass::begin(m_Program, buffer, drawId, prog);
  // Uniforms go to the current program, so this follows begin; the node is released only
  // afterwards because impl points into it.
  impl->setUniforms(m_Program.shader(), 0, m_TextureCache);
  node.release();
  implicitQuadPass::setDomain<DexelBuffer>(m_Program, m_Domain);
  quad()->draw(false);
  m_Program.end();
  buffer.staxelizerProgram().begin();
  CADMO_GL_CHECK_ERROR;
}
