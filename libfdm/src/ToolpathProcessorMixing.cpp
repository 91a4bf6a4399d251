// Finalizing, colour mixing: the mixing solver over the finished layers when
// the micro-mixing setting is driven by a painted field.
#include "EnumerableSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "MetricsFDM.h"
#include "SlicingPlan.h"
#include "ToolpathProcessor.h"

void ToolpathProcessor::mixColours(ToolpathProcessingState &state)
{
  const MetricsFDM &metrics = *m_Metrics;
  if (!metrics.usesMicroMixingField()) {
    return;
  }
  const EnumerableSettings::NfoPtr nfo = metrics.findSettingData("micro_mixing_field");
  if (nfo.isNull() || !nfo->isField()) {
    return;
  }
  const Box3 &box = nfo->field_box;
  if (!(box.mins[0] < box.maxs[0] && box.mins[1] < box.maxs[1] && box.mins[2] < box.maxs[2])) {
    return;
  }
  const double firstSliceBottom =
      state.plan != nullptr && !state.plan->m_Slices.empty() ? state.plan->m_Slices.front().first : 0.0;

  // A part layer's index is its slice (layers without paths were left out);
  // raft layers, of negative index, have no slice.
  std::vector<const SliceRegions *> contours(m_OutputLayers.size(), nullptr);
  for (size_t i = 0; i < m_OutputLayers.size(); ++i) {
    const Layer::Ptr &layer = m_OutputLayers[i];
    if (state.slices != nullptr && !layer.isNull() && layer->index() >= 0 &&
        size_t(layer->index()) < state.slices->size()) {
      contours[i] = &(*state.slices)[size_t(layer->index())];
    }
  }

  MaterialMixing mixing(MaterialMixing::numBaseFilaments(metrics), nfo->field,
                        MaterialMixing::fieldTransform(box, state.origin, firstSliceBottom));
  mixing.solve(metrics, m_OutputLayers, contours);
}
