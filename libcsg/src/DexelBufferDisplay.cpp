// The dexel buffer's display: the first-hit and normal targets, the opaque
// and transparent shading into the current framebuffer, picking, the shading
// code and the release of the GL objects.
#include "DexelBuffer.h"

#include "DexelPassHelpers.h"
#include "GLSLSnippets.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

using Cadmo::Math::v3f;
using Cadmo::Math::v4f;
using namespace dexelPass;

namespace {

typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

// Binds level 0 of a table's buffer texture to an image unit. The program finds the table by the
// unit number in its uniform, so unit and uniform must agree, and the format must match the type
// of the texels: GL_R32UI for records, GL_R32I for the identifier table, whose entries may be -1.
void bindImage(unsigned unit, unsigned texture, unsigned access, unsigned format)
{
  glBindImageTexture(unit, texture, 0, GL_FALSE, 0, access, format);
}

// Texture 0 empties the unit; the access and format passed with it only have to be valid
// enumerants.
void unbindImage(unsigned unit)
{
  glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
}

} // namespace

// The newlines keep the snippet on lines of its own inside the program, so a directive or line
// comment at either end cannot run into the neighbouring text.
std::string DexelBuffer::defaultShadingCode()
{
  return "\n" + GLSLSnippets::legacyDefaultShadingCode + "\n";
}

// Depth test, blending and culling stay disabled on return. renderFirstHit and renderNormals do
// not set them themselves, so a direct caller has to: blending, for instance, would mix the
// identifiers stored as colours.
void DexelBuffer::renderImageTargets()
{
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  // The screen passes draw the unit quad whatever its winding.
  glDisable(GL_CULL_FACE);
  // Both targets are square and created together, so the width of the first one decides for both.
  // They are kept while the resolution stays the same.
  if (m_FirstHitTarget.isNull() || m_FirstHitTarget->width() != m_Res) {
    m_FirstHitTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>(new t_ImageTarget(m_Res, m_Res));
    m_NormalTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>(new t_ImageTarget(m_Res, m_Res));
  }
  // The order matters: renderNormals samples m_FirstHitTarget, which has to hold the current
  // picture by then.
  renderFirstHit(*m_FirstHitTarget);
  renderNormals(*m_NormalTarget);
}

void DexelBuffer::renderFirstHit(t_ImageTarget &target)
{
  ViewportGuard viewport;
  target.bind();
  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glClearColor(m_BackgroundColor[0], m_BackgroundColor[1], m_BackgroundColor[2], 0);
  glClearDepth(1.0);
  // The clear leaves alpha at 0, which pick would take for a hit on brush 0. Background is marked
  // only by the w of -1 that the pass writes, so the quad has to cover every pixel.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  auto &p = m_FirstHitProgram;
  p.begin();
  // The quad is placed by its own projection with identity view and model, so it fills the
  // viewport whatever the scene's matrices are.
  p.param("u_Projection").set(quadProjection());
  p.param("u_View").set(t_Matrix::identity());
  p.param("u_Model").set(t_Matrix::identity());
  p.param("V").set(m_Res);
  p.param("ZNear").set(zNear);
  p.param("ZFar").set(zFar);
  p.param("Opacity").set(m_Opacity);
  p.param("u_ViewAll").set(m_ViewAll != 0 ? 1 : 0);
  // These three values are image units and pair with the bindImage calls below; change them
  // together.
  p.param("u_Records").set(1);
  p.param("u_Interrupted").set(2);
  p.param("u_PrimIds2CSGIds").set(4);
  bindImage(1, m_Records.texId(), GL_READ_ONLY, GL_R32UI);
  bindImage(2, m_Interrupted.texId(), GL_READ_ONLY, GL_R32UI);
  bindImage(4, m_PrimIds2CSGIds.texId(), GL_READ_ONLY, GL_R32I);
  CADMO_GL_CHECK_ERROR;
  drawQuadPass();
  p.end();
  unbindImage(1);
  unbindImage(2);
  unbindImage(4);
  target.unbind();
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

// Derives the normals from m_FirstHitTarget, so renderFirstHit must have filled it. 'target' must
// be another texture, since sampling the texture being rendered to is undefined in OpenGL.
void DexelBuffer::renderNormals(t_ImageTarget &target)
{
  if (m_FirstHitTarget.isNull()) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  ViewportGuard viewport;
  target.bind();
  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glClearColor(m_BackgroundColor[0], m_BackgroundColor[1], m_BackgroundColor[2], 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  auto &p = m_NormalsProgram;
  p.begin();
  p.param("u_Projection").set(quadProjection());
  p.param("u_View").set(t_Matrix::identity());
  p.param("u_Model").set(t_Matrix::identity());
  p.param("u_3DP").set(0);
  p.param("u_InvViewProj").set((m_Projection * m_View).inverse());
  p.param("u_ZNear").set(zNear);
  p.param("u_ZFar").set(zFar);
  // The distance between neighbouring pixels in texture coordinates, e.g. 1/512 = 0.00195 at 512
  // pixels.
  p.param("u_OneTexel").set(1.0f / float(m_Res));
  CADMO_GL_CHECK_ERROR;
  glActiveTexture(GL_TEXTURE0);
  m_FirstHitTarget->bindTexture(0);
  drawQuadPass();
  glBindTexture(GL_TEXTURE_2D, 0);
  p.end();
  target.unbind();
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

// Draws into whatever framebuffer is bound. With opacity 1 or more, renderImageTargets must have
// run since the last change of scene or view, because shade then only lights the stored targets.
void DexelBuffer::drawShaded()
{
  ViewportGuard viewport;
  glViewport(m_ViewportX, m_ViewportY, GLsizei(m_Res), GLsizei(m_Res));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  shade();
}

void DexelBuffer::shade()
{
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  // The model matrix is left out, so unprojected positions are in the space the lights and the eye
  // use, after the model transform.
  const t_Matrix invViewProj = (m_Projection * m_View).inverse();
  // The transparent path composites straight from the record lists and needs no image targets.
  if (m_Opacity < 1.0f) {
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    // A blended pixel is the program's colour plus alpha times the framebuffer: colour 0.6, alpha
    // 0.25 over 0.4 gives 0.6 + 0.1 = 0.7.
    glEnable(GL_BLEND);
    // The program's alpha is what its spans leave of the framebuffer (1 where
    // no solid lies): it weighs the framebuffer, not its complement.
    glBlendFunc(GL_ONE, GL_SRC_ALPHA);
    auto &p = m_ViewProgram;
    p.begin();
    p.param("BkgColor").set(m_BackgroundColor);
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    p.param("V").set(m_Res);
    p.param("ZNear").set(zNear);
    p.param("ZFar").set(zFar);
    p.param("u_InvViewProj").set(invViewProj);
    p.param("Opacity").set(m_Opacity);
    // Reads 256 colours from data(), so m_BrushColors must never be shorter than
    // MAX_NUMBER_OF_BRUSHES.
    p.param("u_Brush2Color").setArray(m_BrushColors.data(), MAX_NUMBER_OF_BRUSHES);
    p.param("u_Records").set(2);
    p.param("u_PrimIds2CSGIds").set(4);
    bindImage(2, m_Records.texId(), GL_READ_ONLY, GL_R32UI);
    bindImage(4, m_PrimIds2CSGIds.texId(), GL_READ_ONLY, GL_R32I);
    CADMO_GL_CHECK_ERROR;
    drawQuadPass();
    p.end();
    unbindImage(2);
    unbindImage(4);
    // Sets fixed values rather than the caller's earlier state: depth writes and depth test on,
    // blending off.
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    return;
  }
  if (m_FirstHitTarget.isNull() || m_NormalTarget.isNull()) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  glDepthMask(GL_TRUE);
  // Overrides the disabled test of drawShaded, so the depth already in the framebuffer takes part
  // in deciding which pixels appear.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  auto &p = m_ShadeProgram;
  p.begin();
  p.param("u_Projection").set(quadProjection());
  p.param("u_View").set(t_Matrix::identity());
  p.param("u_Model").set(t_Matrix::identity());
  p.param("u_LightPos").setArray(m_LightPos, 3);
  p.param("u_LightColor").setArray(m_LightColor, 3);
  p.param("u_LightSpecExp").setArray(m_LightSpecExp, 3);
  // The view maps the eye to the origin, so its inverse maps the origin back: a view that
  // translates by (0, 0, -10) gives the eye (0, 0, 10).
  const Cadmo::Math::Tuple<float, 4> eye = m_View.inverse() * Cadmo::Math::Tuple<float, 4>(0.0f, 0.0f, 0.0f, 1.0f);
  p.param("u_Eye").set(v3f(eye[0], eye[1], eye[2]));
  p.param("u_InvViewProj").set(invViewProj);
  p.param("u_ZNear").set(zNear);
  p.param("u_ZFar").set(zFar);
  p.param("u_OneTexel").set(1.0f / float(m_Res));
  p.param("u_Brush2Color").setArray(m_BrushColors.data(), MAX_NUMBER_OF_BRUSHES);
  p.param("u_3DP").set(0);
  p.param("u_Nrm").set(1);
  CADMO_GL_CHECK_ERROR;
  // Both bindTexture calls pass 0; the active unit separates them, matching u_Nrm = 1 and u_3DP =
  // 0.
  glActiveTexture(GL_TEXTURE1);
  m_NormalTarget->bindTexture(0);
  glActiveTexture(GL_TEXTURE0);
  m_FirstHitTarget->bindTexture(0);
  drawQuadPass();
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  p.end();
}

// Reads one pixel of each target and renders nothing. The matrices and the context must still be
// those of the last rendering, since they turn the stored depth and primitive number into a point
// and a leaf.
CSGTree::Holder DexelBuffer::pick(int x, int y, v3f &point, v3f &normal)
{
  if (m_FirstHitTarget.isNull() || m_NormalTarget.isNull()) {
    return CSGTree::Holder();
  }
  const int width = int(m_FirstHitTarget->width());
  const int height = int(m_FirstHitTarget->height());
  // OpenGL counts rows from the bottom: with height 512, y = 0 becomes row 511. A negative y ends
  // up at or above height and is rejected below.
  const int yt = height - y - 1;
  if (x < 0 || yt < 0 || x >= width || yt >= height) {
    return CSGTree::Holder();
  }
  float hit[4] = {0, 0, 0, -1};
  float nrm[4] = {0, 0, 0, 0};
  m_FirstHitTarget->bind();
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(x, yt, 1, 1, GL_RGBA, GL_FLOAT, hit);
  m_FirstHitTarget->unbind();
  m_NormalTarget->bind();
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(x, yt, 1, 1, GL_RGBA, GL_FLOAT, nrm);
  m_NormalTarget->unbind();
  CADMO_GL_CHECK_ERROR;
  // w holds the brush number, so 0 is a valid hit and only negative values mean background.
  if (hit[3] < 0.0f) {
    return CSGTree::Holder();
  }
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  const float V = float(m_Res);
  const float d = hit[2];
  // The lower left corner of the pixel in device coordinates: with V = 512, x = 0 gives -1 and x =
  // 256 gives 0.
  const float sx = 2.0f * float(x) / V - 1.0f, sy = 2.0f * float(yt) / V - 1.0f;
  Cadmo::Math::Tuple<float, 4> clip;
  if (zNear == zFar) {
    // Orthographic: straight to normalised device coordinates.
    clip = Cadmo::Math::Tuple<float, 4>(sx, sy, 2.0f * d - 1.0f, 1.0f);
  } else {
    // The stored depth is linear in clip z, from -zNear to zFar, and w is the distance along the
    // view axis. With zNear 1 and zFar 3, d = 0.5 gives zc = 1 and w = 2, halfway between the
    // planes.
    const float zc = d * (zFar + zNear) - zNear;
    const float w = -(zc - 2.0f * zFar * zNear / (zNear - zFar)) * (zNear - zFar) / (zNear + zFar);
    clip = Cadmo::Math::Tuple<float, 4>(sx * w, sy * w, zc, w);
  }
  // No division by w follows: clip carries its true w, so the unprojected point comes out with w =
  // 1.
  const Cadmo::Math::Tuple<float, 4> world = (m_Projection * m_View).inverse() * clip;
  point = v3f(world[0], world[1], world[2]);
  normal = v3f(nrm[0], nrm[1], nrm[2]);
  return m_Context->primitiveNode(int(hit[0]));
}

void DexelBuffer::setShadingCode(const std::string &code)
{
  // A copy, not a reference, because the next statement overwrites the slot.
  const std::string previous = m_ShadeProgram.slot("SHADING CODE");
  m_ShadeProgram.slot("SHADING CODE") = code;
  try {
    m_ShadeProgram.init();
  } catch (...) {
    // The wrapper kept the previous program: keep its text too.
    m_ShadeProgram.slot("SHADING CODE") = previous;
    throw;
  }
}

void DexelBuffer::resetShadingCode()
{
  setShadingCode(defaultShadingCode());
}

// Afterwards pick returns a null holder and opaque shading throws until the targets exist again.
// Every program member of this class is listed, so a new one has to be added here.
void DexelBuffer::releaseGL()
{
  m_FirstHitTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>();
  m_NormalTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>();
  m_ViewProgram.shader().terminateNoCheck();
  m_BoxProgram.shader().terminateNoCheck();
  m_FirstHitProgram.shader().terminateNoCheck();
  m_ResolveProgram.shader().terminateNoCheck();
  m_NormalsProgram.shader().terminateNoCheck();
  m_ShadeProgram.shader().terminateNoCheck();
  m_VolumeProgram.shader().terminateNoCheck();
  m_BoxReduceProgram.shader().terminateNoCheck();
  m_GetFragsProgram.shader().terminateNoCheck();
}
