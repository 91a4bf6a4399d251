// The base of the path previewers: where the counted support structure is a
// complete type, so that the last holder can delete it.
#include "IPathPreviewer.h"

#include "MetricsFDM.h"
#include "SupportStructure.h"

namespace KorvanInterface {

namespace {

// Display colours of the mixing filaments while the application gives none.
const Cadmo::Math::v3f DefaultDisplayColors[IPathPreviewer::e_NumDisplayColors] = {
  Cadmo::Math::v3f(0.0f, 0.68f, 0.94f), Cadmo::Math::v3f(0.93f, 0.0f, 0.55f), Cadmo::Math::v3f(1.0f, 0.95f, 0.0f),
  Cadmo::Math::v3f(0.1f, 0.1f, 0.1f), Cadmo::Math::v3f(0.95f, 0.95f, 0.95f)};

} // namespace

IPathPreviewer::IPathPreviewer(const t_LayerList *layers, const t_SupportPtr &supports, MetricsFDM *metrics,
                               const Cadmo::Geometry::AAB<3, float> &box, float zOffset)
    : m_Layers(layers), m_Supports(supports), m_Metrics(metrics), m_Box(box), m_ZOffset(zOffset)
{
  if (m_Metrics != nullptr) {
    m_SupportExtruder = m_Metrics->getIntOr("support_extruder", 0);
  }
  for (int i = 0; i < e_NumDisplayColors; ++i) {
    m_DisplayColors[i] = DefaultDisplayColors[i];
  }
}

IPathPreviewer::~IPathPreviewer() = default;

} // namespace KorvanInterface
