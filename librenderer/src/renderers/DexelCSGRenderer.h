// DexelCSGRenderer: the scene renderer over the dexel-list engine. Every frame
// it hands the camera to its processor, which draws the primitives into the
// per-pixel fragment lists and evaluates the CSG expression into the position
// image, and turns that image into the picture with the deferred shading. A
// small second processor measures the scene's tight box. Rasterisable plugins
// that serve DexelCSGProcessor add their primitive factories to both. Scene
// units are millimetres; the camera must be a perspective one. Needs a
// current OpenGL context; one thread.
#pragma once

#include "SceneRenderer.h"
#include "DeferredRenderer.h"
#include "ShadingParameters.h"

#include "ArrayCSGProcessor.h"
#include "DexelCSGProcessor.h"

#include "PluginMap.h"

#include <memory>
#include <optional>
#include <utility>

class DexelCSGRenderer : public SceneRenderer
{
public:
  // The box processor's lists and the resolution it measures at.
  static constexpr int BoxListSide = 16;
  static constexpr int BoxResolution = 128;

  // The deferred renderer and the shading parameters; no processor yet.
  explicit DexelCSGRenderer(CSGTree::Holder scene);
  ~DexelCSGRenderer() override;

  void setScene(CSGTree::Holder scene) override;
  void renderScene(const Matrix &proj, const Matrix &view, float opacity, std::function<void()> &callback) override;
  void drawPrimitiveBoxes(const Matrix &proj, const Matrix &view) override;
  void init(int width, int height) override;
  void setResolution(int width, int height) override;
  std::pair<int, int> getResolution() override;
  void setViewportOrigin(int x, int y) override;
  void setViewAll(bool viewAll) override;
  bool viewAll() override;
  void setBrushColor(int brush, float r, float g, float b) override;
  void resetShadingCode() override;
  void setShadingCode(const std::string &code) override;
  Cadmo::GLHelpers::GLShader *shadingProgram() override;
  void prepareScene() override;
  void computeBoxes(Box &viewBox, Box &tightBox, Box &sceneBox) override;
  bool checkImplicitErrors(bool report) override;
  CSGTree::Holder pick(const Matrix &proj, const Matrix &view, int x, int y, Vec3 &position, Vec3 &normal) override;

  DexelCSGProcessor *processor() { return m_Processor.get(); }
  ArrayCSGProcessor *boxProcessor() { return m_BoxProcessor.get(); }
  DeferredRenderer &deferred() { return *m_Deferred; }
  ShadingParameters &shadingParameters() { return m_Shading; }

protected:
  // Adds the factories of every rasterisable plugin of the map (null: none)
  // that serves DexelCSGProcessor, in the map's name order, to the processor
  // and to the box processor (created for it).
  void registerPluginPrimitives(const KorvanInterface::PluginMap *plugins);
  // The box processor with its 16 x 16 lists, made once.
  void createBoxProcessor();
  // Builds the processor's and the deferred renderer's programs and tables
  // for the size init kept, then applies the resolution and viewport origin
  // set since; nothing when built already or init was not called.
  void ensureInitialised();

  std::unique_ptr<DexelCSGProcessor> m_Processor;
  std::unique_ptr<ArrayCSGProcessor> m_BoxProcessor;
  std::unique_ptr<DeferredRenderer> m_Deferred;
  ShadingParameters m_Shading;
  bool m_Initialised = false;
  // What init and the calls after it asked for, until the first call that
  // needs the programs.
  struct Pending
  {
    int width = 0, height = 0;
    std::optional<std::pair<int, int>> resolution, origin;
  };
  std::optional<Pending> m_Pending;
};
