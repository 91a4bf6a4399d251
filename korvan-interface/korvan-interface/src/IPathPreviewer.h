// KorvanInterface::IPathPreviewer: the base of every path previewer (the
// built-in deposition preview and those of previewer plugins). It keeps what the
// slicer hands over with the finished layers: the layer list, the support
// structure, the metrics, the print's box (mm; its minimum corner is the origin
// of the integer path coordinates) and the bottom of the first slice (mm). The
// order of the virtual operations is part of the plugin binary interface.
#pragma once

#include <vector>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

class Layer;
class MetricsFDM;
class SupportStructure;

namespace KorvanInterface {

class IPathPreviewer
{
public:
  using t_LayerList = std::vector<Cadmo::Memory::Pointer::AutoPtr<Layer>>;
  using t_SupportPtr = Cadmo::Memory::Pointer::AutoPtr<SupportStructure>;

  // Number of mixing filaments that have a display colour.
  static constexpr int e_NumDisplayColors = 5;

  // The layer list and the metrics are not owned and must outlive the
  // previewer; one reference to the support structure (which may be empty) is
  // held until destruction. The support extruder is read from the metrics'
  // "support_extruder" (0 when the metrics are null or lack it).
  IPathPreviewer(const t_LayerList *layers, const t_SupportPtr &supports, MetricsFDM *metrics,
                 const Cadmo::Geometry::AAB<3, float> &box, float zOffset);

  virtual ~IPathPreviewer(); // 1
  // 2: the viewport's origin and size in pixels.
  virtual void resize(const Cadmo::Math::v2i &origin, const Cadmo::Math::v2i &size) = 0;
  // 3: the preview's controls, inside the caller's interface frame.
  virtual void drawUI() = 0;
  // 4: draws with the view's matrices; either flag forces a redraw.
  virtual void render(const Cadmo::Math::Matrix4x4<float> &projection, const Cadmo::Math::Matrix4x4<float> &view,
                      bool forceA, bool forceB) = 0;
  // 5: a pixel of the viewport (origin at the bottom left) under the mouse.
  virtual void pick(const Cadmo::Math::v2i &pixel) = 0;

  IPathPreviewer(const IPathPreviewer &) = delete;
  IPathPreviewer &operator=(const IPathPreviewer &) = delete;

  const t_LayerList *m_Layers;
  t_SupportPtr m_Supports;
  int m_SupportExtruder = 0;
  MetricsFDM *m_Metrics;
  // Side of the small square buttons of the controls (pixels).
  float m_ButtonSize = 20.0f;
  // Display colour of each mixing filament (RGB in [0, 1]).
  Cadmo::Math::v3f m_DisplayColors[e_NumDisplayColors];
  Cadmo::Geometry::AAB<3, float> m_Box;
  float m_ZOffset;
};

} // namespace KorvanInterface
