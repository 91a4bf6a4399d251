/*
 * Runs the deferred passes as draws of one quad that all instances share and count. The normals
 * pass fills m_NormalTarget from the position target, and the shading pass then samples both, so
 * the two must run in that order with the same camera. Compositing needs only the image it is
 * given, and picking reads single texels back from the targets. The passes set OpenGL state
 * directly, so the state they leave behind matters to whatever draws next.
 */
#include "DeferredRenderer.h"

#include "GLSLSnippets.h"
#include "ViewportGuard.h"

#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "gl/SimpleQuad.h"

#include "glimt/glimt.h"

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

int DeferredRenderer::s_NumInstances = 0;
SimpleQuad *DeferredRenderer::s_Quad = nullptr;

std::string DeferredRenderer::defaultShadingCode()
{
  // The line breaks keep the function from running into the shader pieces joined before and after
  // it.
  return "\n" + GLSLSnippets::legacyDefaultShadingCode + "\n";
}

DeferredRenderer::DeferredRenderer() : m_DrawBuffer(new DrawBufferProgram())
{
  if (s_NumInstances == 0) {
    s_Quad = new SimpleQuad();
  }
  ++s_NumInstances;
}

DeferredRenderer::~DeferredRenderer()
{
  // The pointer goes back to null with the last instance, so a later first instance starts again
  // with a new quad. A context must be current here, since GL objects are released.
  if (--s_NumInstances == 0) {
    delete s_Quad;
    s_Quad = nullptr;
  }
  m_NormalTarget = TargetRef();
  m_ShadeOpaque.shader().terminateNoCheck();
  m_Normals.shader().terminateNoCheck();
  m_DrawBuffer.reset();
}

void DeferredRenderer::init(int width, int height)
{
  // The size is recorded first because the targets are made from it, and the shading code is set
  // before its program is built because the fragment source reads it.
  resize(width, height);
  m_Normals.init();
  m_ShadeOpaque.ShadingCode = defaultShadingCode();
  m_ShadeOpaque.init();
  m_DrawBuffer->init();
}

void DeferredRenderer::resize(int width, int height)
{
  // With targets on demand and none made yet, the null target falls through, so the new size is
  // still recorded for ensureNormalTarget.
  if (!m_NormalTarget.isNull() && int(m_NormalTarget->width()) == width && int(m_NormalTarget->height()) == height) {
    return;
  }
  m_Width = width;
  m_Height = height;
  m_NormalTarget = TargetRef();
  if (!m_TargetsOnDemand) {
    ensureNormalTarget();
  }
}

void DeferredRenderer::ensureNormalTarget()
{
  if (m_NormalTarget.isNull()) {
    m_NormalTarget = TargetRef(new Target(unsigned(m_Width), unsigned(m_Height), 0, 1));
  }
}

void DeferredRenderer::setViewportOrigin(int x, int y)
{
  m_ViewportOrigin[0] = x;
  m_ViewportOrigin[1] = y;
}

void DeferredRenderer::compileShading(const std::string &code)
{
  // This must be a copy, since the next assignment overwrites the member that the build reads its
  // source from.
  const std::string previous = m_ShadeOpaque.ShadingCode;
  m_ShadeOpaque.ShadingCode = code;
  try {
    m_ShadeOpaque.init();
  } catch (...) {
    // The program built from the previous code is still in place.
    m_ShadeOpaque.ShadingCode = previous;
    throw;
  }
}

void DeferredRenderer::resetShadingCode()
{
  compileShading(defaultShadingCode());
}

void DeferredRenderer::setShadingCode(const std::string &code)
{
  compileShading(code);
}

void DeferredRenderer::setQuadMatrices(Cadmo::GLHelpers::GLParameter &model, Cadmo::GLHelpers::GLParameter &view,
                                       Cadmo::GLHelpers::GLParameter &projection)
{
  model.set(m4x4f::identity());
  view.set(m4x4f::identity());
  // Maps quad coordinates from 0 to 1 onto clip space by 2x - 1: 0 goes to -1, 0.5 to 0 and 1 to
  // 1. With identity model and view, the quad fills the viewport whatever the scene camera is.
  projection.set(m4x4f(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
}

void DeferredRenderer::drawQuad()
{
  // The quad winds clockwise: face culling would drop it.
  const bool culling = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
  glDisable(GL_CULL_FACE);
  s_Quad->draw(false);
  if (culling) {
    glEnable(GL_CULL_FACE);
  }
}

void DeferredRenderer::normalsPass(const Frustum &frustum, const TargetRef &positionTarget)
{
  ensureNormalTarget();
  ViewportGuard viewport;
  glViewport(m_ViewportOrigin[0], m_ViewportOrigin[1], m_Width, m_Height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  m_NormalTarget->bind();
  try {
    // The normal target holds just the picture, so drawing starts at its own corner and the
    // viewport origin does not apply.
    glViewport(0, 0, m_Width, m_Height);
    Cadmo::GLHelpers::clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 0.0f, 0.0f, 0.0f,
                                  0.0f, 1.0f, 0);
    float zNear = 1.0f, zFar = 1.0f;
    frustum.nearFar(zNear, zFar);
    m_Normals.begin();
    setQuadMatrices(m_Normals.u_Model, m_Normals.u_View, m_Normals.u_Projection);
    // The inverse of projection times view leads from clip space straight back to world space.
    m_Normals.u_InvViewProj.set((frustum.projection() * frustum.view()).inverse());
    m_Normals.u_ZNear.set(zNear);
    m_Normals.u_ZFar.set(zFar);
    m_Normals.u_OneTexelX.set(1.0f / float(m_Width));
    m_Normals.u_OneTexelY.set(1.0f / float(m_Height));
    glActiveTexture(GL_TEXTURE0);
    positionTarget->bindTexture(0);
    m_Normals.u_3DP.set(0);
    CADMO_GL_CHECK_ERROR;
    drawQuad();
    m_Normals.end();
  } catch (...) {
    // An error must not leave the program active or the normal target bound, or the caller's next
    // draw would land in it.
    m_Normals.end();
    m_NormalTarget->unbind();
    throw;
  }
  m_NormalTarget->unbind();
  // Orders the writes of this pass before later reads of the normal target, such as the sampling
  // in shadePass.
  Cadmo::GLHelpers::memoryBarrierSynced(GL_ALL_BARRIER_BITS);
}

void DeferredRenderer::shadePass(const Frustum &frustum, const TargetRef &positionTarget,
                                 const ShadingParameters &parameters)
{
  // This only ensures that there is a texture to bind; the normals in it come from an earlier
  // normalsPass.
  ensureNormalTarget();
  float zNear = 1.0f, zFar = 1.0f;
  frustum.nearFar(zNear, zFar);
  glDepthMask(GL_TRUE);
  // OpenGL writes no depth while the depth test is off, so the test must be on for the window
  // depth to reach the framebuffer.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  m_ShadeOpaque.begin();
  try {
    setQuadMatrices(m_ShadeOpaque.param(ShadeProgram::u_Model), m_ShadeOpaque.param(ShadeProgram::u_View),
                    m_ShadeOpaque.param(ShadeProgram::u_Projection));
    m_ShadeOpaque.param(ShadeProgram::u_LightPos).setArray(parameters.m_LightPositions, 3);
    m_ShadeOpaque.param(ShadeProgram::u_LightColor).setArray(parameters.m_LightColours, 3);
    m_ShadeOpaque.param(ShadeProgram::u_LightSpecExp).setArray(parameters.m_LightSpecExps, 3);
    m_ShadeOpaque.param(ShadeProgram::u_Brush2Color).setArray(parameters.m_BrushColours.data(),
                                         unsigned(parameters.m_BrushColours.size()));
    // The camera sits at the origin of view space, so the inverse view takes that point to its
    // world position: a view that shifts by (0, 0, -5) gives the eye (0, 0, 5).
    const v4f eye = frustum.view().inverse().mul(v4f(0, 0, 0, 1));
    m_ShadeOpaque.param(ShadeProgram::u_Eye).set(v3f(eye[0], eye[1], eye[2]));
    m_ShadeOpaque.param(ShadeProgram::u_InvViewProj).set((frustum.projection() * frustum.view()).inverse());
    m_ShadeOpaque.param(ShadeProgram::u_ZNear).set(zNear);
    m_ShadeOpaque.param(ShadeProgram::u_ZFar).set(zFar);
    m_ShadeOpaque.param(ShadeProgram::u_OneTexel).set(1.0f / float(m_Width));
    glActiveTexture(GL_TEXTURE0);
    positionTarget->bindTexture(0);
    m_ShadeOpaque.param(ShadeProgram::u_3DP).set(0);
    // Sampler uniforms take a texture unit number, not a handle: positions stay on unit 0 and
    // normals go on unit 1. Unit 0 is made active again before the draw.
    glActiveTexture(GL_TEXTURE1);
    m_NormalTarget->bindTexture(0);
    m_ShadeOpaque.param(ShadeProgram::u_Nrm).set(1);
    glActiveTexture(GL_TEXTURE0);
    CADMO_GL_CHECK_ERROR;
    drawQuad();
  } catch (...) {
    m_ShadeOpaque.end();
    glDisable(GL_BLEND);
    throw;
  }
  m_ShadeOpaque.end();
  glDisable(GL_BLEND);
}

void DeferredRenderer::compositePass(const TargetRef &positionTarget)
{
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  // The result is source + destination * source alpha, so alpha is the share of the background
  // that shows through. Colour 0.2 with alpha 0.75 over 0.4 gives 0.2 + 0.3 = 0.5.
  glBlendFunc(GL_ONE, GL_SRC_ALPHA);
  m_DrawBuffer->begin();
  try {
    setQuadMatrices(m_DrawBuffer->u_Model, m_DrawBuffer->u_View, m_DrawBuffer->u_Projection);
    m_DrawBuffer->u_ResX.set(unsigned(m_Width));
    m_DrawBuffer->u_ResY.set(unsigned(m_Height));
    glActiveTexture(GL_TEXTURE0);
    positionTarget->bindTexture(0);
    m_DrawBuffer->u_3DP.set(0);
    CADMO_GL_CHECK_ERROR;
    drawQuad();
  } catch (...) {
    m_DrawBuffer->end();
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    throw;
  }
  m_DrawBuffer->end();
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
}

namespace {

// Reads one float texel back to the CPU, which has to wait for the GPU to finish drawing into the
// target. The target is unbound afterwards.
v4f readTexel(DeferredRenderer::Target &target, int x, int y)
{
  v4f texel(0, 0, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.handles().fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, texel.data());
  target.unbind();
  return texel;
}

} // namespace

int DeferredRenderer::pick(const Frustum &frustum, const TargetRef &positionTarget, int x, int y, v3f &position,
                           v3f &normal)
{
  if (positionTarget.isNull()) {
    return -1;
  }
  const int w = int(positionTarget->width());
  const int h = int(positionTarget->height());
  // OpenGL counts rows from the bottom: with h = 600, y = 0 becomes row 599 and y = 599 becomes
  // row 0.
  const int row = h - y - 1;
  if (x < 0 || row < 0 || x >= w || row >= h) {
    return -1;
  }
  const v4f p = readTexel(*positionTarget, x, row);
  // Written as a negation so that a NaN brush also counts as a miss.
  if (!(p[3] >= 0.0f)) {
    return -1;
  }
  const v4f n = m_NormalTarget.isNull() ? v4f(0, 0, 0, 0) : readTexel(*m_NormalTarget, x, row);
  float zn = 1.0f, zf = 1.0f;
  frustum.nearFar(zn, zf);
  const float u = float(x) / float(w);
  const float v = float(row) / float(h);
  // Rebuilds clip z, which runs from -zn at depth 0 to zf at depth 1, and from it clip w, the
  // distance along the view direction. With zn = 1, zf = 3 and depth 0.5, zv is 1 and cw is 2,
  // halfway between the planes.
  const float zv = p[2] * (zf + zn) - zn;
  const float cw = -((zv - 2.0f * zf * zn / (zn - zf)) * (zn - zf) / (zn + zf));
  const m4x4f inv = (frustum.projection() * frustum.view()).inverse();
  // Scaling x and y by cw undoes the perspective division, so the inverse gives a point with w = 1
  // and no division follows.
  const v4f world = inv.mul(v4f((2.0f * u - 1.0f) * cw, (2.0f * v - 1.0f) * cw, zv, cw));
  position = v3f(world[0], world[1], world[2]);
  normal = v3f(n[0], n[1], n[2]);
  return int(p[0]);
}

void DeferredRenderer::releasePrograms()
{
  // The compositing program is left alone. Width and height are kept, so ensureNormalTarget can
  // make a target of the same size again.
  m_ShadeOpaque.shader().terminateNoCheck();
  m_Normals.shader().terminateNoCheck();
  m_NormalTarget = TargetRef();
}
