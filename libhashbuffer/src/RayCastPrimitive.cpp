/*
 * Draws a ray-cast leaf as one quad whose fragment program inserts the crossings. A derived class
 * fills m_Program and m_Domain in its load; render then swaps the insertion program for this one,
 * sends the pass, record and kind uniforms, draws, and swaps back. A failed compileForNode sets
 * m_Error, and render then returns before the swap.
 */
#include "RayCastPrimitive.h"

#include "ImplicitProgramBuild.h"
#include "RayCastPrograms.h"

#include "geometry/Frustum.h"
#include "gl/SimpleQuad.h"

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <limits>

namespace DexelRessources {

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

template <class Program>
RayCastPrimitive<Program>::RayCastPrimitive()
{
  // An inverted box, mins above maxs, contains no point until load sets the real domain.
  const float big = std::numeric_limits<float>::max();
  m_Domain.mins = v3f(big, big, big);
  m_Domain.maxs = v3f(-big, -big, -big);
}

template <class Program>
RayCastPrimitive<Program>::~RayCastPrimitive()
{
  m_Program.shader().terminateNoCheck();
  m_ErrorText.clear();
  m_TextureCache.clear();
}

template <class Program>
bool RayCastPrimitive<Program>::compileForNode(CSGTree_implicit &node)
{
  const bool ok = implicitBuild::buildWith(
    node, m_ErrorText, [&] { m_Program.compile(); }, [&] { return m_Program.fragmentSource(); },
    [&] { m_Program.shader().terminateNoCheck(); });
  if (!ok) {
    m_Error = true;
  }
  return ok;
}

template <class Program>
void RayCastPrimitive<Program>::drawQuad()
{
  quad()->draw(false);
}

template <class Program>
int RayCastPrimitive<Program>::render(DexelCSGProcessor &processor, PrimitiveRecord &record, bool progressive,
                                      float zClipNear, float zClipFar)
{
  CADMO_GL_CHECK_ERROR;
  if (m_Error) {
    return 0;
  }
  bool active = false;
  if (progressive) {
    active = isProgressive(record.node);
  }
  processor.program().end();
  m_Program.begin();
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, processor.counterBuffer());
  const DexelPassView view = processor.passView();
  float zNear = 1.0f, zFar = 1.0f;
  Frustum::nearFar(view.projection, zNear, zFar);
  processor.setPassUniforms(m_Program, view, zClipNear, zClipFar);
  processor.setPrimitiveUniforms(m_Program, record, zNear, zFar, zClipNear, zClipFar);
  const m4x4f vp = view.projection * view.view;
  // Leads from clip space back to the leaf's own frame, in which m_Domain is given; the matrix
  // after it stops at scene space.
  m_Program.u_InvViewProjTransform.set((vp * record.transform).inverse());
  m_Program.u_InvViewProj.set(vp.inverse());
  setKindUniforms(*record.node);
  // Replaces the flip that setPassUniforms took from the view, so it must stay after that call.
  m_Program.u_FlipOrient.set(0u);
  m_Program.u_Progressive.set(active);
  if (const auto *implicit = dynamic_cast<const CSGTree_implicit *>(record.node.raw())) {
    implicit->setUniforms(m_Program.shader(), 0, m_TextureCache);
  }
  const v3f domain[2] = {m_Domain.mins, m_Domain.maxs};
  m_Program.u_Domain.setArray(domain, 2);
  // Stretches the unit quad over the whole viewport: x or y of 0 becomes 2 * 0 - 1 = -1, and 1
  // becomes 1.
  m_Program.u_QuadProjection.set(m4x4f(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
  bindKindTextures();
  drawQuad();
  unbindKindTextures();
  m_Program.end();
  processor.program().begin();
  CADMO_GL_CHECK_ERROR;
  return 0;
}

// The member bodies are visible only in this source file, so a further program type needs its own
// instantiation here or it fails to link.
template class RayCastPrimitive<RayMarchProgram>;
template class RayCastPrimitive<SphereTraceProgram>;

} // namespace DexelRessources
