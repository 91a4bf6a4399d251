/*
 * Runs a frame in two stages: the processor evaluates the scene into its front target, then the
 * deferred renderer turns that target into the picture, or into the answer to a pick. Construction
 * of the programs is put off: init only records the size, and the calls that need the programs go
 * through ensureInitialised first. Size and origin changes made before that are kept in m_Pending
 * and replayed. Changes that alter the evaluation itself raise the processor's m_NeedsClear flag
 * so that a still camera does not keep the old result.
 */
#include "DexelCSGRenderer.h"

#include "PrimitiveBoxes.h"
#include "ViewportGuard.h"

#include "IRasterizablePlugin.h"
#include "PluginMap.h"

#include "Cadmo/System/Time.h"

#include "glimt/glimt.h"

#include <cfloat>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;


DexelCSGRenderer::DexelCSGRenderer(CSGTree::Holder scene) : SceneRenderer(scene), m_Deferred(new DeferredRenderer())
{
}

DexelCSGRenderer::~DexelCSGRenderer()
{
  m_Deferred->releasePrograms();
  // A view that was never drawn may not have run the processor's init, and a derived class may not
  // have set a processor, so both are checked before its program is released.
  if (m_Initialised && m_Processor) {
    m_Processor->releaseProgram();
  }
  m_Deferred.reset();
  m_BoxProcessor.reset();
  m_Processor.reset();
}

void DexelCSGRenderer::createBoxProcessor()
{
  if (m_BoxProcessor) {
    return;
  }
  // The processor is held locally until init succeeds; if init throws, m_BoxProcessor stays null
  // and a later call starts afresh.
  std::unique_ptr<ArrayCSGProcessor> box(new ArrayCSGProcessor());
  const int side[2] = {BoxListSide, BoxListSide};
  box->init(side, 0);
  m_BoxProcessor = std::move(box);
}

void DexelCSGRenderer::registerPluginPrimitives(const KorvanInterface::PluginMap *plugins)
{
  if (plugins == nullptr) {
    return;
  }
  for (const auto &entry : *plugins) {
    // Plugins of other kinds give a null cast and are skipped, as are rasterisable ones written
    // for another processor type, whose factories would not fit here.
    auto *plugin = dynamic_cast<KorvanInterface::IRasterizablePlugin *>(entry.second);
    if (plugin == nullptr || plugin->processorType() != typeid(DexelCSGProcessor)) {
      continue;
    }
    const KorvanInterface::IRasterizablePlugin::FactoryList factories = plugin->primitiveFactories();
    m_Processor->registerFactories(factories);
    // The box processor has to exist now: computeBoxes creates it without registering factories,
    // and plugin primitives would then be missing from the measured box.
    createBoxProcessor();
    m_BoxProcessor->registerFactories(factories);
  }
}

void DexelCSGRenderer::setScene(CSGTree::Holder scene)
{
  ensureInitialised();
  SceneRenderer::setScene(scene);
  m_Processor->setScene(scene);
}

void DexelCSGRenderer::renderScene(const Matrix &proj, const Matrix &view, float opacity,
                                   std::function<void()> &callback)
{
  ensureInitialised();
  ViewportGuard viewport;
  // Lights fixed relative to the camera.
  const m4x4f e = view.inverse();
  auto point = [&e](float x, float y, float z) {
    const v4f p = e.mul(v4f(x, y, z, 1.0f));
    return v3f(p[0], p[1], p[2]);
  };
  Frustum frustum;
  frustum.setProjection(proj);
  frustum.setView(view);
  frustum.updateProjectionKind();
  m_Processor->setViewMatrices(frustum);
  // Switching between the opaque and the see-through evaluation rebuilds the
  // lists.
  if ((m_Processor->m_Opacity == 1.0f) != (opacity == 1.0f)) {
    m_Processor->m_NeedsClear = true;
  }
  m_Processor->m_Opacity = opacity;
  m_Shading.setLight(0, point(0, 200, 0), v3f(0.6f, 0.6f, 0.6f), 5.0f);
  m_Shading.setLight(1, point(200, 0, 0), v3f(0.4f, 0.36f, 0.28f), 7.0f);
  m_Shading.setLight(2, point(-200, 0, 0), v3f(0.28f, 0.36f, 0.4f), 7.0f);
  m_Shading.m_BackgroundColour = v3f(1.0f, 1.0f, 1.0f);
  // The hook reads m_Shading when the processor draws, not now, so it sees the current values. It
  // binds no texture and therefore returns the texture unit unchanged. Capturing this is sound
  // because the processor is owned by this renderer.
  m_Processor->m_BeforeDrawHook = [this](DexelCSGProcessor::RenderProgram &program, int unit, bool) {
    program.u_ViewAll.set(m_Shading.m_ViewAll ? 1 : 0);
    program.u_Brush2Color.setArray(m_Shading.m_BrushColours.data(), unsigned(m_Shading.m_BrushColours.size()));
    program.BkgColor.set(m_Shading.m_BackgroundColour);
    return unit;
  };
  m_Processor->m_AfterDrawHook = [](DexelCSGProcessor::RenderProgram &, int unit, bool) { return unit; };
  // When the processor reports failure the frame ends here, and the callback is not run either.
  if (!m_Processor->renderView(true)) {
    return;
  }
  // The passes below use the frustum held by the processor, which is also the one pick uses later,
  // so picture and picking agree.
  const Frustum &current = m_Processor->frustum();
  // The normals are made before the callback, and the final picture after it.
  m_Deferred->normalsPass(current, m_Processor->m_FrontTarget);
  if (callback) {
    callback();
  }
  // compositePass receives no shading parameters: in the see-through case brush colours,
  // background and view-all reach the picture only through the hook above.
  if (m_Processor->m_Opacity == 1.0f) {
    m_Deferred->shadePass(current, m_Processor->m_FrontTarget, m_Shading);
  } else {
    m_Deferred->compositePass(m_Processor->m_FrontTarget);
  }
  // The caller gets this fixed culling and blending state, not the one in force on entry; only the
  // viewport is put back.
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
}

void DexelCSGRenderer::drawPrimitiveBoxes(const Matrix &proj, const Matrix &view)
{
  ensureInitialised();
  ::drawPrimitiveBoxes(*this, m_Processor->context(), proj, view);
}

// A repeated init starts a new record, dropping any resolution or origin kept from before, and
// makes the next call that needs the programs initialise again.
void DexelCSGRenderer::init(int width, int height)
{
  // The programs are compiled by the first call that needs them: a view that
  // is never drawn (a headless job) compiles none. Until then the size and
  // the viewport origin are only kept.
  m_Pending = Pending{width, height};
}

void DexelCSGRenderer::ensureInitialised()
{
  if (!m_Pending) {
    return;
  }
  // The record is copied and cleared first because setResolution and setViewportOrigin, called
  // below, would otherwise see it and merely store their values again.
  const Pending pending = *m_Pending;
  m_Pending.reset();
  // The lists and the picture-sized targets get their storage with the first
  // frame: a view that is never drawn holds none of it.
  m_Processor->setStorageOnDemand(true);
  m_Deferred->setTargetsOnDemand(true);
  const int res[2] = {pending.width, pending.height};
  m_Processor->init(res, 0);
  // Set only after the processor's init has returned, since the destructor takes it as proof that
  // there is a program to release.
  m_Initialised = true;
  m_Processor->setViewportOrigin(0, 0);
  m_Deferred->init(pending.width, pending.height);
  m_Deferred->setViewportOrigin(0, 0);
  // After init(800, 600) and setResolution(400, 300), everything is set up at 800 by 600 and then
  // resized to 400 by 300.
  if (pending.resolution) {
    setResolution(pending.resolution->first, pending.resolution->second);
  }
  if (pending.origin) {
    setViewportOrigin(pending.origin->first, pending.origin->second);
  }
}

void DexelCSGRenderer::setResolution(int width, int height)
{
  if (m_Pending) {
    m_Pending->resolution = std::make_pair(width, height);
    return;
  }
  const int res[2] = {width, height};
  m_Processor->setStaxelRes(res);
  m_Deferred->resize(width, height);
}

std::pair<int, int> DexelCSGRenderer::getResolution()
{
  if (m_Pending) {
    // A pending renderer answers with the size it will have, without triggering the build.
    return m_Pending->resolution ? *m_Pending->resolution : std::make_pair(m_Pending->width, m_Pending->height);
  }
  return std::make_pair(m_Processor->resolution()[0], m_Processor->resolution()[1]);
}

void DexelCSGRenderer::setViewportOrigin(int x, int y)
{
  if (m_Pending) {
    m_Pending->origin = std::make_pair(x, y);
    return;
  }
  m_Processor->setViewportOrigin(x, y);
  m_Deferred->setViewportOrigin(x, y);
}

void DexelCSGRenderer::setViewAll(bool viewAll)
{
  ensureInitialised();
  // The switch is read by the evaluation, which a still camera would not
  // run again: the next frame rebuilds when it changes.
  if (m_Shading.m_ViewAll != viewAll) {
    m_Processor->m_NeedsClear = true;
  }
  m_Shading.m_ViewAll = viewAll;
}

bool DexelCSGRenderer::viewAll()
{
  return m_Shading.m_ViewAll;
}

void DexelCSGRenderer::setBrushColor(int brush, float r, float g, float b)
{
  // Needs no programs, so it works before the build; the hook set in renderScene passes the table
  // on.
  m_Shading.setBrushColor(brush, r, g, b);
}

void DexelCSGRenderer::resetShadingCode()
{
  ensureInitialised();
  m_Deferred->resetShadingCode();
}

void DexelCSGRenderer::setShadingCode(const std::string &code)
{
  ensureInitialised();
  m_Deferred->setShadingCode(code);
}

Cadmo::GLHelpers::GLShader *DexelCSGRenderer::shadingProgram()
{
  ensureInitialised();
  return m_Deferred->shadingProgram();
}

void DexelCSGRenderer::prepareScene()
{
  ensureInitialised();
  m_Processor->prepare();
}

void DexelCSGRenderer::computeBoxes(Box &viewBox, Box &tightBox, Box &sceneBox)
{
  ensureInitialised();
  if (!sceneBoxOrNothing(m_Processor->context(), viewBox, tightBox, sceneBox)) {
    return;
  }
  // Does nothing when plugin registration or an earlier call has made the processor already.
  createBoxProcessor();
  m_BoxProcessor->setScene(m_Scene);
  m_BoxProcessor->prepare();
  Cadmo::System::Timer timer("recompute boxes", true);
  tightBox = m_BoxProcessor->process(BoxResolution);
  viewBox = m_BoxProcessor->frustum().orthoBox();
}

bool DexelCSGRenderer::checkImplicitErrors(bool report)
{
  ensureInitialised();
  return m_Processor->context().reportImplicitError(report);
}

CSGTree::Holder DexelCSGRenderer::pick(const Matrix &, const Matrix &, int x, int y, Vec3 &position, Vec3 &normal)
{
  ensureInitialised();
  // The id comes from the front target of the last frame, so the matrices passed in are not
  // consulted. A negative id means no primitive was hit and gives an empty holder.
  const int id = m_Deferred->pick(m_Processor->frustum(), m_Processor->m_FrontTarget, x, y, position, normal);
  if (id < 0) {
    return CSGTree::Holder();
  }
  return m_Processor->primitivePath(id);
}
