/*
 * Fills the dexel lists from the scene's primitive records. prepare refreshes the records and the
 * evaluation program, then renderPrimitives draws into the pass target, repeating the pass with a
 * larger buffer while it overflows. Three things steer how much is redrawn: m_NeedsClear, the
 * view-changed flag and each record's done flag, which clear resets together with the lists.
 * Drawing a primitive means setting its uniforms on the insertion program and handing control to
 * its object, which calls back into this processor.
 */
#include "DexelCSGProcessor.h"

#include "PrimitiveMesh.h"
#include "PrimitiveRayMarched.h"
#include "PrimitiveSphereTraced.h"

#include "CSGTree_cone.h"
#include "CSGTree_implicit.h"
#include "CSGTree_mesh.h"
#include "CSGTree_sphere.h"
#include "CSGTree_tessellated.h"
#include "CSGTree_volume.h"

#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <iostream>

namespace {

// The GL viewport of the caller, restored on every way out.
class ViewportGuard
{
public:
  ViewportGuard() { glGetIntegerv(GL_VIEWPORT, m_Viewport); }
  ~ViewportGuard() { glViewport(m_Viewport[0], m_Viewport[1], m_Viewport[2], m_Viewport[3]); }

private:
  GLint m_Viewport[4] = {0, 0, 0, 0};
};

// The pass target bound while the passes run; unbound on every way out.
class TargetGuard
{
public:
  explicit TargetGuard(DexelLinkedList::PassTarget &target) : m_Target(target) { m_Target.bind(); }
  // Runs during unwinding too, for instance when drawAllPrimitives throws Fatal.
  ~TargetGuard() { m_Target.unbind(); }

private:
  // A reference, so m_PassTarget must not be replaced while the guard lives.
  DexelLinkedList::PassTarget &m_Target;
};

} // namespace

DexelCSGProcessor::DexelCSGProcessor(std::unique_ptr<CSGProcessingContext> &context)
    : CSGProcessor(context), DexelLinkedList(), m_Factories(new PrimitiveFactoryTable())
{
  const PrimitiveFactoryTable::Creator mesh = &DexelRessources::PrimitiveMesh::create;
  m_Factories->registerFactory<CSGTree_mesh>(mesh);
  m_Factories->registerFactory<CSGTree_tessellated>(mesh);
  m_Factories->registerFactory<CSGTree_cone>(mesh);
  m_Factories->registerFactory<CSGTree_sphere>(mesh);
  m_Factories->registerFactory<CSGTree_implicit>(&DexelRessources::PrimitiveSphereTraced::create);
  const PrimitiveFactoryTable::Creator marched = &DexelRessources::PrimitiveRayMarched::create;
  m_Factories->registerFactory<CSGTree_implicit_solid>(marched);
  m_Factories->registerFactory<CSGTree_volume>(marched);
}

DexelCSGProcessor::~DexelCSGProcessor()
{
  m_FrontTarget = ColorTargetRef();
  m_BackTarget = ColorTargetRef();
  if (m_Program) {
    // Shut down but not reset: the base destructor still dereferences m_Program.
    m_Program->shader().terminateNoCheck();
  }
  m_Timer.reset();
  m_BeforeDrawHook = DrawHook();
  m_AfterDrawHook = DrawHook();
  m_Factories.reset();
}

void DexelCSGProcessor::prepare()
{
  // On true, the next renderPrimitives empties the lists even when m_ReuseLists is set and the
  // camera has not moved.
  if (m_Context->uploadPrimitiveTables(*m_Factories)) {
    m_NeedsClear = true;
  }
  rebuildRenderProgram();
}

void DexelCSGProcessor::allocateRenderTargets()
{
  // Testing the front target is enough for the back one, since the two are created and dropped
  // together.
  if (!m_FrontTarget.isNull() && int(m_FrontTarget->width()) == m_Res[0] && int(m_FrontTarget->height()) == m_Res[1]) {
    return;
  }
  m_FrontTarget = ColorTargetRef(new ColorTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1));
  m_BackTarget = ColorTargetRef(new ColorTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1));
  m_PassTarget = Cadmo::Memory::Pointer::AutoPtr<PassTarget>(new PassTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1));
}

void DexelCSGProcessor::init(const int resolution[2], uint32_t numRecords)
{
  if (numRecords == 0) {
    // A negative side counts as zero and the product is taken in 64 bits, then held at the 32-bit
    // maximum. A 1024 by 768 grid asks for 3145728 records; the base may still lower that to what
    // memory allows.
    const uint64_t four = uint64_t(resolution[0] > 0 ? resolution[0] : 0) * uint64_t(resolution[1] > 0 ? resolution[1] : 0) * 4;
    numRecords = four > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(four);
  }
  DexelLinkedList::init(resolution, numRecords);
  resetEvaluation();
}

void DexelCSGProcessor::releaseProgram()
{
  m_FrontTarget = ColorTargetRef();
  m_BackTarget = ColorTargetRef();
  DexelLinkedList::releaseProgram();
}

// Also reached through the base class, from init and growRecords. Resetting the record states
// along with the lists is what makes a repeated pass draw every primitive again instead of
// skipping those already done.
void DexelCSGProcessor::clear()
{
  DexelLinkedList::clear();
  m_NeedsClear = false;
  m_Context->resetPrimitiveStates();
}

DexelPassView DexelCSGProcessor::passView() const
{
  DexelPassView view;
  view.projection = m_Frustum.projection();
  view.view = m_Frustum.view();
  view.flipOrientation = flipOrientation();
  return view;
}

bool DexelCSGProcessor::renderPrimitives(const ColorTargetRef &previous, bool progressive, bool isFirstStep,
                                         float zClipNear, float zClipFar)
{
  ensureStorage();
  // Declared before the target guard and so destroyed after it: the viewport is set back once the
  // pass target is unbound.
  ViewportGuard viewport;
  TargetGuard target(*m_PassTarget);
  m_ListsUpdated = false;
  // When none of these holds, the lists are kept and only records not yet done are added to them.
  if (m_NeedsClear || m_ViewChanged || !m_ReuseLists) {
    m_ListsUpdated = true;
    m_ViewChanged = false;
    clear();
  }
  glViewport(0, 0, m_Res[0], m_Res[1]);
  if (isFirstStep) {
    glClearDepth(1.0);
    // glDepthMask(GL_FALSE) would block this clear as well, so depth writes are switched off only
    // further down.
    glClear(GL_DEPTH_BUFFER_BIT);
  } else {
    // isFirstStep is false in this branch, so the assertion demands that m_AllowProgressive be
    // off.
    CADMO_ASSERT(isFirstStep || !m_AllowProgressive);
    CADMO_ASSERT(!previous.isNull());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, previous->handles().fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_PassTarget->handles().fbo);
    // Depth and stencil can be blitted with GL_NEAREST only; a linear filter is a GL error.
    glBlitFramebuffer(0, 0, int(previous->width()), int(previous->height()), 0, 0, m_Res[0], m_Res[1],
                      GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The blit needed its own read and draw bindings, so the pass target is bound afresh.
    m_PassTarget->bind();
  }
  CADMO_GL_CHECK_ERROR;
  if (m_Opacity == 1.0f) {
    glEnable(GL_DEPTH_TEST);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // With depth writes on, a near surface would hide later ones, yet the lists need the surfaces
  // behind it too.
  glDepthMask(GL_FALSE);
  const DexelPassView view = passView();
  bool ok = false;
  int regrowths = 0;
  try {
    for (;;) {
      beginPass(view, zClipNear, zClipFar);
      drawAllPrimitives(progressive, zClipNear, zClipFar);
      ok = endPass();
      if (ok || !growRecords()) {
        break;
      }
      // The eighth regrowth ends the loop without another draw, so at most eight passes run and
      // the result is false.
      if (++regrowths >= MaxRegrowths) {
        std::cerr << "[DexelCSGProcessor] the lists still overflow after " << regrowths << " reallocations"
                  << std::endl;
        break;
      }
    }
  } catch (...) {
    // Target and viewport have guards; the depth state has none and is set by hand before the
    // exception travels on.
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    throw;
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  CADMO_GL_CHECK_ERROR;
  return ok;
}

void DexelCSGProcessor::drawAllPrimitives(bool progressive, float zClipNear, float zClipFar)
{
  const bool p = progressive && m_AllowProgressive;
  glDisable(GL_CULL_FACE);
  if (m_UseClipPlanes) {
    for (int i = 0; i < 4; ++i) {
      glEnable(GL_CLIP_DISTANCE0 + i);
    }
  }
  float zNear = 1.0f, zFar = 1.0f;
  Frustum::nearFar(m_Frustum.projection(), zNear, zFar);
  const DexelPassView view = passView();
  const Cadmo::Math::m4x4f vp = view.projection * view.view;
  m_Program->u_viewProj.set(vp);
  m_Program->u_InvViewProj.set(vp.inverse());
  for (PrimitiveRecord &record : m_Context->m_Primitives) {
    if (record.done) {
      continue;
    }
    m_ListsUpdated = true;
    // In progressive mode a record whose object still reports itself progressive stays pending and
    // is drawn again in the next pass. Otherwise one draw settles it, and the flag is set before
    // drawing, so culled records are not retried either.
    if (m_AllowProgressive) {
      if (record.object.isNull() || !record.object->isProgressive(record.node)) {
        record.done = true;
      }
    } else {
      record.done = true;
    }
    Primitive *primitive = record.object.isNull() ? nullptr : dynamic_cast<Primitive *>(record.object.raw());
    // Catches both a record without an object and an object of a class made for another kind of
    // processor.
    if (primitive == nullptr) {
      throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
    }
    // Nothing of it can show (and its clip planes would not be finite).
    if (record.roi.empty()) {
      continue;
    }
    if (setPrimitiveUniforms(*m_Program, record, zNear, zFar, zClipNear, zClipFar)) {
      primitive->render(*this, record, p, zClipNear, zClipFar);
      // setPrimitiveUniforms stores the transform's determinant in orientation and writes
      // u_FlipOrient only when it is negative. The pass value has to be put back here or the next
      // primitive would inherit the mirrored one: in an orthographic view the uniform goes from 1
      // to 0 and back to 1.
      if (record.orientation < 0.0f) {
        m_Program->u_FlipOrient.set(view.flipOrientation ? 1u : 0u);
      }
    }
  }
  if (m_UseClipPlanes) {
    for (int i = 0; i < 4; ++i) {
      glDisable(GL_CLIP_DISTANCE0 + i);
    }
  }
}

void DexelCSGProcessor::registerFactories(const FactoryList &factories)
{
  // Changes the table only; prepare is what passes it to the context.
  for (const auto &entry : factories) {
    m_Factories->registerFactory(*entry.first, entry.second);
  }
}

void DexelCSGProcessor::setViewportOrigin(int x, int y)
{
  m_ViewportOrigin[0] = x;
  m_ViewportOrigin[1] = y;
}

void DexelCSGProcessor::createTimer()
{
  // The old timer goes first, so m_Timer is empty if the constructor below throws.
  m_Timer.reset();
  m_Timer.reset(new Cadmo::GLHelpers::GLTimer());
}
