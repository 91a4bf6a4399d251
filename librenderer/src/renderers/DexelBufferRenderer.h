// DexelBufferRenderer: the "Legacy Renderer": an adapter of the scene
// renderer interface onto the A-buffer engine (DexelBuffer), which draws the
// primitives into a square grid of fragment lists, resolves the CSG
// expression and shades the first surface with its own programs. The picture
// is always square: its side is the smaller of the requested width and
// height. A frame the fragment lists cannot hold shows a "Warning" window
// (Dear ImGui, when a context is current). Scene units are millimetres.
// Needs a current OpenGL context; one thread.
#pragma once

#include "SceneRenderer.h"

#include "DexelBuffer.h"

#include "Cadmo/Memory/Pointer.h"
#include "PluginMap.h"

class DexelBufferRenderer : public SceneRenderer
{
public:
  static const char *const Name;
  // The text of the warning window.
  static const char *const OutOfMemoryMessage;
  // The box buffer's grid and the resolution it measures at.
  static constexpr unsigned BoxBufferSide = 16;
  static constexpr int BoxResolution = 128;

  // The plugins are not used. A buffer over a context of its own, holding
  // the scene.
  DexelBufferRenderer(const KorvanInterface::PluginMap *plugins, CSGTree::Holder scene);
  ~DexelBufferRenderer() override;

  std::string name() override { return Name; }
  bool isSupported() override { return supported(); }
  // Whether the current context advertises every extension of the A-buffer
  // engine.
  static bool supported();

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

  DexelBuffer &buffer() { return *m_Buffer; }
  // Null until the first computeBoxes with a scene to measure.
  DexelBuffer *boxBuffer() { return m_BoxBuffer.isNull() ? nullptr : m_BoxBuffer.get(); }

protected:
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> m_Buffer;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> m_BoxBuffer;
};
