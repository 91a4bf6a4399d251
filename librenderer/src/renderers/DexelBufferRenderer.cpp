/*
 * Forwards the scene renderer calls to one DexelBuffer, which keeps the camera, lights, brushes
 * and fragment lists between calls. A frame sets the camera and lights, fills the lists, runs the
 * caller's callback and then draws the shaded picture. Measuring boxes goes to a second, small
 * buffer made on first use, so the main buffer's view and grid are not disturbed by it.
 */
#include "DexelBufferRenderer.h"

#include "PrimitiveBoxes.h"
#include "ViewportGuard.h"

#include "glimt/glimt.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;

const char *const DexelBufferRenderer::Name = "Legacy Renderer";
const char *const DexelBufferRenderer::OutOfMemoryMessage = "View cannot be fully rendered (out of memory)";

namespace {


// What the A-buffer programs use beyond OpenGL 4.0.
const char *const k_LegacyExtensions[] = {"GL_ARB_shader_image_load_store", "GL_ARB_shader_atomic_counters",
                                          "GL_ARB_texture_buffer_object", "GL_ARB_texture_float"};

// The buffer's opaque shading program (csg_shade_opaque), which the buffer
// keeps to itself: named through a derived class, used on any buffer.
struct ShadeProgramAccess : DexelBuffer
{
  // Naming the member through the derived class satisfies the access check, yet the resulting
  // pointer to member has the type of the base that declares it. It can therefore be applied to a
  // plain DexelBuffer, with no cast and no ShadeProgramAccess object.
  static Cadmo::GLHelpers::GLShader &of(DexelBuffer &buffer)
  {
    return (buffer.*(&ShadeProgramAccess::m_ShadeProgram)).shader();
  }
};

} // namespace

DexelBufferRenderer::DexelBufferRenderer(const KorvanInterface::PluginMap *, CSGTree::Holder scene) : SceneRenderer(scene)
{
  Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> context(new CSGProcessingContext());
  m_Buffer = Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>(new DexelBuffer(context));
  m_Buffer->context().m_Root = scene;
}

DexelBufferRenderer::~DexelBufferRenderer()
{
  m_BoxBuffer = Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>();
  m_Buffer = Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>();
}

bool DexelBufferRenderer::supported()
{
  // One missing extension is enough to refuse the renderer.
  for (const char *name : k_LegacyExtensions) {
    if (!glimt::isExtensionAdvertised(name)) {
      return false;
    }
  }
  return true;
}

void DexelBufferRenderer::setScene(CSGTree::Holder scene)
{
  // Both places need the new scene: the main buffer works from its context's root, while
  // computeBoxes hands m_Scene to the box buffer.
  SceneRenderer::setScene(scene);
  m_Buffer->context().m_Root = scene;
}

void DexelBufferRenderer::renderScene(const Matrix &proj, const Matrix &view, float opacity,
                                      std::function<void()> &callback)
{
  ViewportGuard viewport;
  // The inverse view takes camera coordinates to world coordinates, so the lights below travel
  // with the camera. For an unrotated camera at (0, 0, 10), the light at (0, 200, 0) lands at (0,
  // 200, 10) in the world.
  const m4x4f e = view.inverse();
  auto point = [&e](float x, float y, float z) {
    const v4f p = e.mul(v4f(x, y, z, 1.0f));
    return v3f(p[0], p[1], p[2]);
  };
  m_Buffer->setProjectionMatrix(proj);
  m_Buffer->setViewMatrix(view);
  m_Buffer->setOpacity(opacity);
  m_Buffer->setLight(0, point(0, 200, 0), v3f(0.6f, 0.6f, 0.6f), 5.0f);
  m_Buffer->setLight(1, point(200, 0, 0), v3f(0.4f, 0.36f, 0.28f), 7.0f);
  m_Buffer->setLight(2, point(-200, 0, 0), v3f(0.28f, 0.36f, 0.4f), 7.0f);
  m_Buffer->m_BackgroundColor = v3f(1.0f, 1.0f, 1.0f);
  // A frame that does not fit is still drawn below with what the lists hold. Without a current
  // ImGui context the failure goes unreported, since renderScene returns nothing.
  if (!m_Buffer->staxelizeScene(true) && ImGui::GetCurrentContext() != nullptr) {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::Begin("Warning", nullptr, 0);
    ImGui::Text("%s", OutOfMemoryMessage);
    ImGui::End();
  }
  // The callback runs before the shaded picture is drawn, and also after a frame that ran out of
  // memory.
  if (callback) {
    callback();
  }
  // The opaque picture needs the image targets, made when the lists were
  // drawn again (or never yet).
  if (m_Buffer->hasRendered() || m_Buffer->firstHitTarget().isNull()) {
    m_Buffer->renderImageTargets();
  }
  m_Buffer->drawShaded();
}

void DexelBufferRenderer::drawPrimitiveBoxes(const Matrix &proj, const Matrix &view)
{
  ::drawPrimitiveBoxes(*this, m_Buffer->context(), proj, view);
}

void DexelBufferRenderer::init(int width, int height)
{
  // The grid is square, so a request for 800 by 600 gives a side of 600, and getResolution then
  // answers (600, 600) rather than the requested size.
  m_Buffer->init(unsigned(std::min(width, height)), 0);
  m_Buffer->setViewportOrigin(0, 0);
}

void DexelBufferRenderer::setResolution(int width, int height)
{
  m_Buffer->setStaxelRes(unsigned(std::min(width, height)));
}

std::pair<int, int> DexelBufferRenderer::getResolution()
{
  const int v = int(m_Buffer->getStaxelRes());
  return std::make_pair(v, v);
}

void DexelBufferRenderer::setViewportOrigin(int x, int y)
{
  m_Buffer->setViewportOrigin(x, y);
}

void DexelBufferRenderer::setViewAll(bool viewAll)
{
  m_Buffer->setViewAll(viewAll ? 1 : 0);
}

bool DexelBufferRenderer::viewAll()
{
  return m_Buffer->getViewAll() != 0;
}

void DexelBufferRenderer::setBrushColor(int brush, float r, float g, float b)
{
  m_Buffer->setBrushColor(brush, v3f(r, g, b));
}

void DexelBufferRenderer::resetShadingCode()
{
  m_Buffer->resetShadingCode();
}

void DexelBufferRenderer::setShadingCode(const std::string &code)
{
  m_Buffer->setShadingCode(code);
}

Cadmo::GLHelpers::GLShader *DexelBufferRenderer::shadingProgram()
{
  // The shader belongs to m_Buffer; the caller borrows it and must not delete it or keep it beyond
  // this renderer.
  return &ShadeProgramAccess::of(*m_Buffer);
}

void DexelBufferRenderer::prepareScene()
{
  m_Buffer->prepareScene();
}

void DexelBufferRenderer::computeBoxes(Box &viewBox, Box &tightBox, Box &sceneBox)
{
  // On failure the helper has already emptied all three boxes, so returning at once leaves the
  // caller with valid "nothing" results.
  if (!sceneBoxOrNothing(m_Buffer->context(), viewBox, tightBox, sceneBox)) {
    return;
  }
  if (m_BoxBuffer.isNull()) {
    // The buffer is kept only once init has succeeded. If init throws, m_BoxBuffer stays null and
    // the next call tries again.
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> box(new DexelBuffer());
    box->init(BoxBufferSide, 0);
    m_BoxBuffer = box;
  }
  // setScene does not touch the box buffer, so the scene is handed over at each measurement,
  // before prepareScene works on it.
  m_BoxBuffer->context().m_Root = m_Scene;
  m_BoxBuffer->prepareScene();
  // A successful sceneBoxOrNothing leaves tightBox as the caller passed it, so old contents are
  // cleared before the fit receives its address.
  setEmptyBox(tightBox);
  m_BoxBuffer->fitViewToScene(&tightBox, BoxResolution);
  viewBox = m_BoxBuffer->viewBox();
}

bool DexelBufferRenderer::checkImplicitErrors(bool report)
{
  return m_Buffer->context().reportImplicitError(report);
}

CSGTree::Holder DexelBufferRenderer::pick(const Matrix &, const Matrix &, int x, int y, Vec3 &position,
                                          Vec3 &normal)
{
  // The matrices passed in are ignored; the buffer answers from the camera that renderScene last
  // gave it.
  return m_Buffer->pick(x, y, position, normal);
}
