/*
 * Adapts an owned plugin infiller to the pipeline: setup calls go straight to it, and fillLayer
 * asks it for paths and copies them into the layer node. setMetrics must come before fillLayer,
 * because the brush's multipliers are read from m_Metrics and the plugin gets its settings from
 * the same holder. The plugin object must not be null, since the forwarding calls use it
 * unchecked. Paths it returns belong to the host and are freed when fillLayer ends.
 */
#include "InfillerFDMHost.h"

#include <utility>
#include <vector>

#include "Cadmo/Errors/Assert.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "ToolpathNode.h"

InfillerFDMHost::InfillerFDMHost(std::string name, std::unique_ptr<KorvanInterface::IInfiller> pluginInfiller)
    : FDMInfiller(this), m_Name(std::move(name)), m_PluginInfiller(std::move(pluginInfiller))
{
  CADMO_ASSERT(m_PluginInfiller != nullptr);
}

InfillerFDMHost::~InfillerFDMHost() = default;

void InfillerFDMHost::setMetrics(const MetricsAM *metrics)
{
  Infiller::setMetrics(metrics);
  // The plugin reads settings through the registry's plugin-facing side; it
  // may write through it, as it does through the host's own registry.
  m_PluginInfiller->m_Settings =
      metrics != nullptr
          ? static_cast<KorvanInterface::EnumerableSettingsInterface *>(const_cast<MetricsAM *>(metrics))
          : nullptr;
}

void InfillerFDMHost::setNumSlices(int numSlices)
{
  m_PluginInfiller->setNumSlices(numSlices);
}

void InfillerFDMHost::setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                                    const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                                    const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize)
{
  using t_Vec3 = KorvanInterface::IInfiller::t_Vec3;
  // The plugin takes pointers to its own vector type; the copies live until this function returns,
  // so the pointers are valid for the call alone.
  const t_Vec3 copies[6] = {t_Vec3(processingCorner), t_Vec3(processingSize), t_Vec3(tightCorner),
                            t_Vec3(tightSize),        t_Vec3(contoursCorner), t_Vec3(contoursSize)};
  m_PluginInfiller->setParameters(&copies[0], &copies[1], &copies[2], &copies[3], &copies[4], &copies[5]);
}

void InfillerFDMHost::prepareInfill(int brush)
{
  m_PluginInfiller->prepareInfill(brush);
}

void InfillerFDMHost::releaseContext(int brush)
{
  m_PluginInfiller->releaseContext(brush);
}

void InfillerFDMHost::prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush)
{
  m_PluginInfiller->prepareLayer(slice, contoursRect, z, thickness, brush);
}

bool InfillerFDMHost::generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &)
{
  CADMO_ASSERT(false);
  return false;
}

bool InfillerFDMHost::fillLayer(unsigned slice, float z, double thickness, int brush,
                                Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces)
{
  // A null or non-FDM holder gives null here, hence the assertion before brushes is read.
  const auto *mfdm = dynamic_cast<const MetricsFDM *>(m_Metrics);
  CADMO_ASSERT(mfdm != nullptr);
  CADMO_ASSERT(node.get() != nullptr && surfaces != nullptr);
  CADMO_ASSERT(brush >= 0 && size_t(brush) < mfdm->brushes.size());

  std::vector<KorvanInterface::IPath *> pluginPaths;
  bool keepOrder = false;
  ClipperLib::Paths fallback;
  // The plugin's paths are ours once it returns, also when what follows throws.
  struct Owner
  {
    // Held by reference, so the destructor sees the paths that generate adds after the guard is
    // built. Deleting a null entry does nothing.
    std::vector<KorvanInterface::IPath *> &paths;
    ~Owner()
    {
      for (KorvanInterface::IPath *p : paths) {
        delete p;
      }
    }
  } owner{pluginPaths};

  const bool result =
      m_PluginInfiller->generate(slice, z, thickness, brush, *surfaces, pluginPaths, keepOrder, fallback);

  // The node is filled whatever the result says, so paths returned along with false are kept too.
  node->fallback_surface = std::move(fallback);
  const BrushSettingsFDM &settings = mfdm->brushes[size_t(brush)];
  for (const KorvanInterface::IPath *pluginPath : pluginPaths) {
    if (pluginPath == nullptr) {
      continue;
    }
    // The node gets a copy, since the guard deletes the original on return. The multipliers are
    // scaled, not replaced: 0.9 from the plugin and 1.1 from the brush give 0.99.
    Path::Ptr path(new Path(*pluginPath));
    path->m_FlowMultiplier *= settings.flow_multiplier;
    path->m_SpeedMultiplier *= settings.speed_multiplier;
    node->paths.push_back(path);
  }
  node->keepOrder = keepOrder;
  return result;
}
