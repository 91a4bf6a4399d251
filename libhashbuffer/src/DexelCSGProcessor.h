// DexelCSGProcessor: turns the primitives of a CSG scene into the dexel lists
// of its DexelLinkedList base. It keeps the factory table that makes one
// rasterisable object per leaf, runs the pass loop that draws every primitive
// (growing the records buffer and redrawing when a pass overflowed), culls
// primitives to the pass's clip-space depth slab and clips them to their
// screen rectangle, and offers subclasses a full-screen pass of an evaluation
// program over the lists. Abstract: subclasses evaluate the CSG expressions
// and draw the view. Scene units are millimetres. Needs a current OpenGL
// context; one thread.
#pragma once

#include "DexBufRenderProgram.h"
#include "DexelLinkedList.h"
#include "DexelPrimitiveBase.h"

#include "CSGProcessor.h"
#include "PrimitiveFactoryTable.h"
#include "ProjectBoxToScreen.h"
#include "ScreenRectToClipPlanes.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GLHelpers/GLTimer.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "gl/SimpleQuad.h"

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class DexelCSGProcessor : public CSGProcessor, public DexelLinkedList
{
public:
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<float, 4>> ColorTarget;
  typedef Cadmo::Memory::Pointer::AutoPtr<ColorTarget> ColorTargetRef;
  typedef DexelRessources::PrimitiveBase<DexelCSGProcessor> Primitive;
  // The evaluation program over the lists.
  typedef AutoBindShader::Shader<AutoBindShader::DexBuf_render_precompiled> RenderProgram;
  // Called around the quad of an evaluation pass with the program, the next
  // free image unit and the caller's flag; returns the next free unit.
  typedef std::function<int(RenderProgram &program, int unit, bool flag)> DrawHook;
  // Regrowths of the records buffer allowed in one renderPrimitives call.
  static constexpr int MaxRegrowths = 8;

  // Takes the context (the argument is left empty); registers the mesh
  // primitive for mesh, sphere and cone leaves, the sphere-traced primitive
  // for implicit leaves and the ray-marched one for implicit solids and voxel
  // volumes.
  explicit DexelCSGProcessor(std::unique_ptr<CSGProcessingContext> &context);
  ~DexelCSGProcessor() override;

  // Rebuilds the context's records and objects; the next pass clears.
  void prepare() override;
  Cadmo::Geometry::AAB<3, float> process(int resolution) override = 0;

  // New front and back colour targets and pass target when the resolution
  // changed.
  virtual void allocateRenderTargets();
  virtual bool renderView(bool progressive) = 0;
  virtual int bindExtraImages(RenderProgram &program, int unit, bool flag) = 0;
  virtual int unbindExtraImages(RenderProgram &program, int unit, bool flag) = 0;
  virtual bool rebuildRenderProgram() = 0;
  virtual void resetEvaluation() = 0;
  virtual bool listsUpdated() { return m_ListsUpdated; }

  // numRecords 0: four records per pixel.
  void init(const int resolution[2], uint32_t numRecords) override;
  void releaseProgram() override;
  // Empties the lists and clears every record's done flag.
  void clear() override;

  // Draws the pending primitives into the lists within the clip-space depth
  // slab [zClipNear, zClipFar); previous seeds depth and stencil when
  // isFirstStep is false. False when the lists could not be completed (out of
  // record memory, a pass that more records cannot mend, too many regrowths).
  bool renderPrimitives(const ColorTargetRef &previous, bool progressive, bool isFirstStep, float zClipNear,
                        float zClipFar);
  void drawAllPrimitives(bool progressive, float zClipNear, float zClipFar);
  // Sets the per-primitive uniforms of a program (the insertion program or a
  // ray-cast primitive's own); false when the primitive lies outside the slab.
  template <class Program>
  bool setPrimitiveUniforms(Program &program, PrimitiveRecord &record, float zNear, float zFar, float zClipNear,
                            float zClipFar);
  // A full-screen pass of an evaluation program over the lists (face culling
  // off for the quad, restored after); the caller binds the framebuffer and
  // viewport it writes to. The extra images and the hooks serve the
  // evaluation program (RenderProgram) only.
  template <class Program>
  void applyProgram(Program &program, const ColorTargetRef &previous, bool isFirstStep, bool isLastStep,
                    bool isLearning, bool hookFlag, float zNear, float zFar);

  // Adds (or replaces) the creators of the given node classes.
  typedef std::vector<std::pair<const std::type_info *, PrimitiveFactoryTable::Creator>> FactoryList;
  void registerFactories(const FactoryList &factories);
  void setViewportOrigin(int x, int y);
  // A new GPU timer (Fatal on a GPU without elapsed-time queries).
  void createTimer();

  // The camera of the passes: the frustum's matrices and the flip flag.
  DexelPassView passView() const;
  // The orientation flip of the passes: set for orthographic views (the
  // z-keeping projections of the box and slicing passes mirror the scene).
  virtual bool flipOrientation() const { return m_Frustum.isOrthographic(); }

  PrimitiveFactoryTable &factories() { return *m_Factories; }

  int m_ViewportOrigin[2] = {0, 0};
  float m_Opacity = 1.0f;
  std::unique_ptr<PrimitiveFactoryTable> m_Factories;
  ColorTargetRef m_FrontTarget;
  ColorTargetRef m_BackTarget;
  DrawHook m_BeforeDrawHook;
  DrawHook m_AfterDrawHook;
  bool m_UseClipPlanes = true;
  float m_FilterSize = 0.05f;
  bool m_NeedsClear = true;
  bool m_ListsUpdated = false;
  bool m_ReuseLists = false;
  bool m_AllowProgressive = false;
  std::unique_ptr<Cadmo::GLHelpers::GLTimer> m_Timer;
};

template <class Program>
bool DexelCSGProcessor::setPrimitiveUniforms(Program &program, PrimitiveRecord &record, float zNear, float zFar,
                                             float zClipNear, float zClipFar)
{
  using Cadmo::Math::m4x4f;
  using Cadmo::Math::v3f;
  using Cadmo::Math::v4f;
  const DexelPassView view = passView();
  const m4x4f vp = view.projection * view.view;
  if (m_UseClipPlanes) {
    const v4f rect = projectBoxToScreen(vp, record.roi);
    v4f planes[4];
    screenRectToClipPlanes(zNear, zFar, vp, rect, planes);
    if (view.flipOrientation) {
      for (v4f &plane : planes) {
        plane = v4f(-plane[0], -plane[1], -plane[2], -plane[3]);
      }
    }
    program.u_Clip0.set(planes[0]);
    program.u_Clip1.set(planes[1]);
    program.u_Clip2.set(planes[2]);
    program.u_Clip3.set(planes[3]);
  }
  // The object's box under vp . model, without the division by w.
  const m4x4f m = vp * record.transform;
  const Cadmo::Geometry::AAB<3, float> &own = record.object->box();
  Cadmo::Geometry::AAB<3, float> sbox;
  for (int c = 0; c < 8; ++c) {
    const v3f corner((c & 1) ? own.maxs[0] : own.mins[0], (c & 2) ? own.maxs[1] : own.mins[1],
                     (c & 4) ? own.maxs[2] : own.mins[2]);
    sbox.addPoint(m.mulPoint(corner));
  }
  if (double(zClipNear) - 0.001 > double(sbox.maxs[2]) || double(sbox.mins[2]) > double(zClipFar) + 0.001) {
    return false;
  }
  program.IsOrtho.set(!(view.projection.at(2, 3) < 0.0f));
  const v3f aabb[2] = {record.roi.mins, record.roi.maxs};
  program.u_AABB.setArray(aabb, 2);
  program.u_Model.set(record.transform);
  program.u_PrimId.set(int(record.primId));
  m4x4f linear = record.transform;
  linear.at(3, 0) = linear.at(3, 1) = linear.at(3, 2) = 0.0f;
  const float det = linear.det();
  record.orientation = det;
  if (det < 0.0f) {
    program.u_FlipOrient.set(view.flipOrientation ? 0u : 1u);
  }
  return true;
}

template <class Program>
void DexelCSGProcessor::applyProgram(Program &program, const ColorTargetRef &previous, bool isFirstStep,
                                     bool isLastStep, bool isLearning, bool hookFlag, float zNear, float zFar)
{
  using Cadmo::Math::m4x4f;
  program.begin();
  program.u_Projection.set(m4x4f(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
  program.u_View.set(m4x4f::identity());
  program.u_Model.set(m4x4f::identity());
  program.u_ResX.set(unsigned(m_Res[0]));
  program.u_ResY.set(unsigned(m_Res[1]));
  glBindImageTexture(1, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  program.u_Records.set(1);
  glBindImageTexture(2, m_Context->m_PrimIds2CSGIds.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
  program.u_PrimIds2CSGIds.set(2);
  glActiveTexture(GL_TEXTURE0);
  CADMO_ASSERT(!previous.isNull() && previous->numTargets() > 0);
  previous->bindTexture(0);
  program.ZNear.set(zNear);
  program.ZFar.set(zFar);
  program.Opacity.set(m_Opacity);
  program.IsLearning.set(isLearning);
  program.IsFirstStep.set(isFirstStep);
  program.IsLastStep.set(isLastStep);
  const DexelPassView view = passView();
  program.u_InvViewProj.set((view.projection * view.view).inverse());
  program.u_FilterSize.set(m_FilterSize);
  if constexpr (std::is_same_v<Program, RenderProgram>) {
    const int unit = bindExtraImages(program, 3, hookFlag);
    if (m_BeforeDrawHook) {
      m_BeforeDrawHook(program, unit, hookFlag);
    }
  }
  CADMO_GL_CHECK_ERROR;
  // The quad winds clockwise: culling (left on by the passes) would drop it.
  const bool culling = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
  glDisable(GL_CULL_FACE);
  quad()->draw(false);
  if (culling) {
    glEnable(GL_CULL_FACE);
  }
  program.end();
  glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  if constexpr (std::is_same_v<Program, RenderProgram>) {
    const int unit = unbindExtraImages(program, 2, hookFlag);
    if (m_AfterDrawHook) {
      m_AfterDrawHook(program, unit, hookFlag);
    }
  }
  CADMO_GL_CHECK_ERROR;
}
