// FilamentSlicerPreviewer: the built-in path previewer of the FDM pipeline. It
// draws every deposited bead of the print as instanced spheres and cylinders
// into an off-screen G-buffer (depth code, colour, extruder and type), shades
// that into an off-screen image (screen-space normals, ambient occlusion) and
// puts the image on the screen; the off-screen passes run only when something
// changed. Its controls limit the shown layers, show part of the last layer,
// make the layers below translucent and hide path types; picking names the
// path type and extruder under the mouse. Lengths in mm, sizes in pixels.
// Construction compiles GL programs: the OpenGL context must be current; no
// window, interface context or default framebuffer is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "IPathPreviewer.h"

class DepositionTrackRendering;

class FilamentSlicerPreviewer : public KorvanInterface::IPathPreviewer
{
public:
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> t_RenderTarget;
  typedef Cadmo::Memory::Pointer::AutoPtr<t_RenderTarget> t_RenderTargetPtr;
  typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

  // The layers and the metrics must outlive the previewer. Throws Fatal (or
  // the GL exception) when a program does not build.
  FilamentSlicerPreviewer(const t_LayerList *layers, const t_SupportPtr &supports, MetricsFDM *metrics,
                          const Cadmo::Geometry::AAB<3, float> &box, float zOffset);
  ~FilamentSlicerPreviewer() override;

  // ---- KorvanInterface::IPathPreviewer ----
  // A new size recreates the G-buffer (three colour targets) and the composite
  // target and forces a redraw; the same size only stores the origin.
  void resize(const Cadmo::Math::v2i &origin, const Cadmo::Math::v2i &size) override;
  // Needs a Dear ImGui frame.
  void drawUI() override;
  // Needs a resize first. Ends on the framebuffer bound when it was called.
  void render(const t_Matrix &projection, const t_Matrix &view, bool forceA, bool forceB) override;
  // Reads the G-buffer under the pixel (once per pixel between redraws) and,
  // inside a Dear ImGui frame, shows the type and extruder found in a tooltip.
  void pick(const Cadmo::Math::v2i &pixel) override;

  // ---- the track builds (once, at the first render) ----
  void buildSupportTracks();
  void buildPathTracks();
  Cadmo::Math::v3f supportPointToWorld(const Cadmo::Math::v3f &p) const;
  Cadmo::Math::v3f vertexToWorld(const Cadmo::Math::v2i &vertex, float z, float thickness) const;

  // The position of a path type in m_PathTypesStatus; Fatal naming an unknown type.
  int typeIndex(const std::string &name) const;

  // Near and far distances of a projection: those of a perspective one, and
  // for an orthographic one (whose row 3 column 2 is not negative) the depths
  // that its row 2 maps to -1 and 1.
  static void depthRange(const t_Matrix &projection, float &nearDist, float &farDist);

  // ---- state, for the panel and the tests ----
  int firstLayer() const { return m_FirstLayer; }
  int lastLayer() const { return m_LastLayer; }
  float progress() const { return m_Progress; }
  float transparency() const { return m_Transparency; }
  bool redrawPending() const { return m_Redraw; }
  bool interacting() const { return m_Interacting; }
  // Setters of the controls; each forces a redraw. Layers are clamped to the list.
  void setLayerRange(int first, int last);
  void setProgress(float progress);
  void setTransparency(float transparency);
  void setTypeShown(const std::string &name, bool shown);
  const std::vector<std::pair<std::string, bool>> &pathTypesStatus() const { return m_PathTypesStatus; }
  int numLayers() const;
  // Paths of the last shown layer (0 without layers).
  int lastLayerPathCount() const;

  // The G-buffer and composite targets (empty before the first resize).
  const t_RenderTargetPtr &gbuffer() const;
  const t_RenderTargetPtr &composite() const;
  // The first program's fragment text as compiled.
  const std::string &firstPassFragmentSource() const;
  DepositionTrackRendering &tracks();
  bool tracksBuilt() const;
  // The text of the last pick ("" when no track is there) and the number of
  // G-buffer reads so far.
  const std::string &pickedText() const { return m_PickedText; }
  unsigned pickReads() const { return m_PickReads; }

private:
  struct RenderState;

  void forgetPick();

  std::unique_ptr<RenderState> m_RenderState;
  Cadmo::Math::v2i m_ViewportSize = Cadmo::Math::v2i(0, 0);
  Cadmo::Math::v2i m_ViewportOrigin = Cadmo::Math::v2i(0, 0);
  t_Matrix m_DrawnView = t_Matrix::identity();
  bool m_Interacting = false;
  bool m_Redraw = true;
  int m_FirstLayer = 0;
  int m_LastLayer = 0;
  float m_Progress = 100.0f;
  float m_Transparency = 0.0f;
  std::vector<std::pair<std::string, bool>> m_PathTypesStatus;

  // The last picked pixel and what was found there (an empty name: nothing),
  // forgotten at every off-screen redraw.
  bool m_PickValid = false;
  Cadmo::Math::v2i m_PickPixel = Cadmo::Math::v2i(0, 0);
  std::string m_PickName;
  int m_PickExtruder = 0;
  std::string m_PickedText;
  unsigned m_PickReads = 0;
  // Layer 0 was started by the support tracks.
  bool m_SupportLayerStarted = false;
};
