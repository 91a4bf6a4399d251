// DeferredRenderer: turns the evaluated image of the scene (the position
// target: per pixel the primitive id, the surface depth from 0 at the near to
// 1 at the far distance, and the brush, -1 for background) into the picture:
// a normals pass into its own normal target (world normals), then either the
// opaque shading pass, which lights every covered pixel and writes its window
// depth, or the compositing pass, which blends a see-through colour image over
// the framebuffer. It also answers picking from the two targets. The passes
// assume a perspective camera. Needs a current OpenGL context; one thread.
#pragma once

#include "DeferredPrograms.h"
#include "ShadingParameters.h"

#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "geometry/Frustum.h"

#include <memory>
#include <string>

class SimpleQuad;

class DeferredRenderer
{
public:
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<float, 4>> Target;
  typedef Cadmo::Memory::Pointer::AutoPtr<Target> TargetRef;
  typedef AutoBindShader::Shader<AutoBindShader::DeferredShadeOpaque_precompiled> ShadeProgram;
  typedef AutoBindShader::Shader<AutoBindShader::DeferredNormals_precompiled> NormalsProgram;
  typedef AutoBindShader::Shader<AutoBindShader::DeferredDrawBuffer_precompiled> DrawBufferProgram;

  // The default shading function: the legacy one with a line break before and
  // after.
  static std::string defaultShadingCode();

  // No GL object but the shared quad (made by the first instance).
  DeferredRenderer();
  // The last instance deletes the shared quad.
  ~DeferredRenderer();
  DeferredRenderer(const DeferredRenderer &) = delete;
  DeferredRenderer &operator=(const DeferredRenderer &) = delete;

  // The normal target, then the three programs with the default shading.
  void init(int width, int height);
  // A new normal target unless the current one has this size.
  void resize(int width, int height);
  // Target on demand (off by default): the normal target is made by the first
  // pass that draws into it rather than by init and resize, so that a
  // renderer that never draws holds no picture-sized storage.
  void setTargetsOnDemand(bool onDemand) { m_TargetsOnDemand = onDemand; }
  void setViewportOrigin(int x, int y);
  // Compile the shading program with the default or the given shading code.
  // The new program replaces the old one only once it built: on failure the
  // exception reaches the caller and the previous code and program stay.
  void resetShadingCode();
  void setShadingCode(const std::string &code);
  // The shading program (the same object across shading-code changes).
  Cadmo::GLHelpers::GLShader *shadingProgram() { return &m_ShadeOpaque.shader(); }
  const std::string &shadingCode() const { return m_ShadeOpaque.ShadingCode; }

  // The world normal of every covered pixel into the normal target; the
  // viewport is restored.
  void normalsPass(const Frustum &frustum, const TargetRef &positionTarget);
  // The opaque picture into the current framebuffer and viewport, with depth.
  void shadePass(const Frustum &frustum, const TargetRef &positionTarget, const ShadingParameters &parameters);
  // The see-through colour image blended over the current framebuffer.
  void compositePass(const TargetRef &positionTarget);
  // Pixel (x, y), y from the top: the primitive id, the world position and
  // normal there; -1 (outputs untouched) outside the picture or on background.
  int pick(const Frustum &frustum, const TargetRef &positionTarget, int x, int y, Cadmo::Math::Tuple<float, 3> &position,
           Cadmo::Math::Tuple<float, 3> &normal);
  // Terminates the shading and normals programs and drops the normal target.
  void releasePrograms();

  int width() const { return m_Width; }
  int height() const { return m_Height; }
  const int *viewportOrigin() const { return m_ViewportOrigin; }
  const TargetRef &normalTarget() const { return m_NormalTarget; }

private:
  void setQuadMatrices(Cadmo::GLHelpers::GLParameter &model, Cadmo::GLHelpers::GLParameter &view,
                       Cadmo::GLHelpers::GLParameter &projection);
  void compileShading(const std::string &code);
  // The normal target of the current size, made when missing.
  void ensureNormalTarget();
  void drawQuad();

  int m_Width = 0;
  int m_Height = 0;
  int m_ViewportOrigin[2] = {0, 0};
  ShadeProgram m_ShadeOpaque;
  NormalsProgram m_Normals;
  std::unique_ptr<DrawBufferProgram> m_DrawBuffer;
  TargetRef m_NormalTarget;
  bool m_TargetsOnDemand = false;

  static int s_NumInstances;
  static SimpleQuad *s_Quad;
};
