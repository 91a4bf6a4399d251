/*
 * Draws a CSG scene in two stages: primitives are collected in per-pixel lists, then a program
 * holding code generated from the scene's expression resolves those lists. renderView runs both
 * stages for display, while process fills the lists only to measure the solid and then frames the
 * view on it. Both depend on m_Frustum, m_Res and the lists agreeing with each other, so the view
 * and resolution are set before the primitives are drawn. init compiles placeholder programs, and
 * rebuildRenderProgram puts the scene's own code into them whenever the expression changes.
 */
#include "ArrayCSGProcessor.h"

#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/Screen.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <string>

using Cadmo::Math::m4x4f;

namespace {

const char *const k_DefaultDefines = "#define N 32\n";

// The GL viewport of the caller, restored on every way out.
class ViewportGuard
{
public:
  ViewportGuard() : m_Saved(Cadmo::GLHelpers::Viewport::current()) {}
  ~ViewportGuard() { Cadmo::GLHelpers::Viewport::apply(m_Saved); }

private:
  Cadmo::GLHelpers::Viewport m_Saved;
};

// The processor's opacity, restored on every way out.
class OpacityGuard
{
public:
  explicit OpacityGuard(float &opacity) : m_Opacity(opacity), m_Saved(opacity) {}
  ~OpacityGuard() { m_Opacity = m_Saved; }

private:
  float &m_Opacity;
  float m_Saved;
};

// An orthographic view (identity view matrix) whose projection-kind flag is
// computed from the matrix.
Frustum orthographicView(const m4x4f &projection)
{
  Frustum f;
  f.setProjection(projection);
  f.setView(m4x4f::identity());
  f.updateProjectionKind();
  return f;
}

} // namespace

ArrayCSGProcessor::ArrayCSGProcessor()
    : ArrayCSGProcessor(std::unique_ptr<CSGProcessingContext>(new CSGProcessingContext()), OwnedContext())
{
}

// The tag keeps this overload apart from the public one. Inside the body the named rvalue is an
// lvalue, which is what lets it bind to the base's non-const reference.
ArrayCSGProcessor::ArrayCSGProcessor(std::unique_ptr<CSGProcessingContext> &&context, OwnedContext)
    : DexelCSGProcessor(context)
{
  createMembers();
}

ArrayCSGProcessor::ArrayCSGProcessor(std::unique_ptr<CSGProcessingContext> &context) : DexelCSGProcessor(context)
{
  createMembers();
}

void ArrayCSGProcessor::createMembers()
{
  m_EvaluationContext.reset(new CSGArrayEvaluationContext());
  m_RenderOpaque.reset(new RenderProgram());
  m_RenderTransparent.reset(new RenderProgram());
  m_RenderBox.reset(new RenderProgram());
  m_BoxReduce.reset(new BoxReduceProgram());
  m_ReuseLists = true;
  m_AllowProgressive = true;
  createTimer();
}

ArrayCSGProcessor::~ArrayCSGProcessor()
{
  m_RenderOpaque->shader().terminateNoCheck();
  m_RenderTransparent->shader().terminateNoCheck();
  m_RenderBox->shader().terminateNoCheck();
  m_BoxReduce->shader().terminateNoCheck();
  // The qualified call skips this class's own releaseProgram, which would terminate the four
  // shaders a second time.
  DexelCSGProcessor::releaseProgram();
  m_BoxReduce.reset();
  m_RenderBox.reset();
  m_RenderTransparent.reset();
  m_RenderOpaque.reset();
  m_EvaluationContext.reset();
}

void ArrayCSGProcessor::init(const int resolution[2], uint32_t numRecords)
{
  DexelCSGProcessor::init(resolution, numRecords);
  using P = AutoBindShader::DexBuf_render_precompiled;
  // N 32 only stands in until rebuildRenderProgram replaces Defines and EvaluationCode; the other
  // code pieces set here are kept.
  m_RenderOpaque->Defines = k_DefaultDefines;
  m_RenderOpaque->FragmentCode = P::opaqueFragmentCode();
  m_RenderOpaque->init();
  m_RenderTransparent->Defines = k_DefaultDefines;
  m_RenderTransparent->InitCode = P::transparentInitCode();
  m_RenderTransparent->FragmentCode = P::transparentFragmentCode();
  m_RenderTransparent->init();
  m_RenderBox->Defines = k_DefaultDefines;
  m_RenderBox->ExtraUniforms = P::boxExtraUniforms();
  m_RenderBox->InitCode = P::boxInitCode();
  m_RenderBox->FragmentCode = P::boxFragmentCode();
  m_RenderBox->FinalCode = P::boxFinalCode();
  m_RenderBox->init();
  m_BoxReduce->init();
}

void ArrayCSGProcessor::releaseProgram()
{
  m_RenderOpaque->shader().terminate();
  m_RenderTransparent->shader().terminate();
  m_RenderBox->shader().terminate();
  m_BoxReduce->shader().terminate();
  DexelCSGProcessor::releaseProgram();
}

void ArrayCSGProcessor::resetEvaluation()
{
  // With the cache empty, the next rebuildRenderProgram generates and compiles the code again even
  // for an unchanged scene.
  m_EvaluationContext->clear();
}

bool ArrayCSGProcessor::rebuildRenderProgram()
{
  if (!m_EvaluationContext->update(*m_Context)) {
    return true;
  }
  // N stays positive: no ids give "#define N 1", five ids give "#define N 5".
  const int n = std::max(1, m_EvaluationContext->numCSGIds());
  const std::string defines = "#define N " + std::to_string(n) + "\n";
  m_EvaluationContext->generateCode(*m_Context);
  for (RenderProgram *program : {m_RenderOpaque.get(), m_RenderTransparent.get(), m_RenderBox.get()}) {
    program->Defines = defines;
    program->EvaluationCode = m_EvaluationContext->m_GeneratedCode;
  }
  try {
    m_RenderOpaque->init();
    m_RenderTransparent->init();
    m_RenderBox->init();
  } catch (...) {
    // Each variant kept its last program; the next prepare tries again.
    m_EvaluationContext->clear();
    throw;
  }
  return false;
}

bool ArrayCSGProcessor::renderView(bool progressive)
{
  ViewportGuard viewport;
  const DexelPassView view = passView();
  const Box box = m_Context->boundingBox(view.projection * view.view);
  allocateRenderTargets();
  if (!renderPrimitives(m_FrontTarget, progressive, true, box.mins[2] - 0.001f, box.maxs[2] + 0.001f)) {
    return false;
  }
  // Unchanged lists skip the evaluation, and the call still returns true.
  if (m_ListsUpdated) {
    evaluate();
  }
  return true;
}

void ArrayCSGProcessor::evaluate()
{
  using namespace Cadmo::GLHelpers;
  m_FrontTarget->bind();
  glViewport(0, 0, m_Res[0], m_Res[1]);
  clearScreen(CLEAR_COLOR | CLEAR_DEPTH, 0.0f, 0.0f, 0.0f, -1.0f, 1.0f, 0);
  m_FrontTarget->unbind();
  // GL does not order shader image and buffer writes by itself; the barrier makes earlier ones
  // visible to the pass below.
  memoryBarrierSynced(GL_ALL_BARRIER_BITS);
  m_BackTarget->bind();
  glViewport(0, 0, m_Res[0], m_Res[1]);
  clearScreen(CLEAR_COLOR | CLEAR_DEPTH, 0.0f, 0.0f, 0.0f, -1.0f, 1.0f, 0);
  CADMO_GL_CHECK_ERROR;
  float zNear = 1.0f, zFar = 1.0f;
  Frustum::nearFar(m_Frustum.projection(), zNear, zFar);
  glDisable(GL_BLEND);
  const bool opaque = m_Opacity == 1.0f;
  if (opaque) {
    glEnable(GL_DEPTH_TEST);
    // GL writes depth only while the depth test is enabled, so the test is on but lets every
    // fragment pass.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  try {
    applyProgram(opaque ? *m_RenderOpaque : *m_RenderTransparent, m_FrontTarget, true, true, false, false, zNear,
                 zFar);
  } catch (...) {
    // The swap below is not reached on this path, so m_FrontTarget remains the target cleared
    // above.
    m_BackTarget->unbind();
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    throw;
  }
  m_BackTarget->unbind();
  // The pass read m_FrontTarget and drew into m_BackTarget; swapping makes the new image the front
  // one.
  std::swap(m_FrontTarget, m_BackTarget);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  CADMO_GL_CHECK_ERROR;
}

ArrayCSGProcessor::Box ArrayCSGProcessor::process(int resolution)
{
  // Must come before the assignment, since the guard saves the value it finds.
  OpacityGuard opacity(m_Opacity);
  m_Opacity = 0.6f;
  const Box B = m_Context->boundingBox(m4x4f::identity());
  // One world unit of margin below and above the box.
  const float n = 1.0f - B.mins[2];
  // The planes are distances along -z, so near lies below the box and far above it: for z from 0
  // to 10, n = 1 and f = -11 put them at z = -1 and z = 11.
  const float f = -B.maxs[2] - 1.0f;
  setViewMatrices(orthographicView(Cadmo::Math::orthoMatrix(B.mins[0], B.maxs[0], B.mins[1], B.maxs[1], n, f)));
  int res = resolution;
  for (;;) {
    const int side[2] = {res, res};
    setStaxelRes(side);
    allocateRenderTargets();
    const DexelPassView view = passView();
    const Box sbox = m_Context->boundingBox(view.projection * view.view);
    bool ok = false;
    {
      // Only the lists matter here; this colour target is scratch and its image is dropped.
      const ColorTargetRef previous(new ColorTarget(unsigned(res), unsigned(res), 0, 1));
      ok = renderPrimitives(previous, false, true, sbox.mins[2] - 0.001f, sbox.maxs[2] + 0.001f);
    }
    if (ok) {
      break;
    }
    res /= 2;
    // From 1024 the sizes tried are 1024, 512 and 256, then B is returned with the view still
    // framing B. A starting resolution below 256 still gets one try.
    if (res < 256) {
      return B;
    }
  }
  // Reads the lists, m_Res and m_Frustum as the successful try left them, so it has to run before
  // the view is changed below.
  const Box T = calculateTightBoxMM();
  // Half the longer side, to keep the view square: a 20 x 10 box gives h = 10 and a 20 x 20 view
  // about its centre.
  const float h = std::max(T.maxs[0] - T.mins[0], T.maxs[1] - T.mins[1]) / 2.0f;
  const float cx = (T.mins[0] + T.maxs[0]) / 2.0f;
  const float cy = (T.mins[1] + T.maxs[1]) / 2.0f;
  setViewMatrices(orthographicView(Cadmo::Math::orthoMatrix(cx - h, cx + h, cy - h, cy + h, n, f)));
  return T;
}
