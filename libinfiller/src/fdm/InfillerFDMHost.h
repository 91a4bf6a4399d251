// InfillerFDMHost: a plugin library's infiller (KorvanInterface::IInfiller)
// seen by the toolpath pipeline as an infiller of its own. It forwards the
// preparation calls and, per layer, turns the plugin's paths into paths of the
// brush's node. Coordinates as in Infiller: integer units of "xy_mm_per_int" mm
// from the processing-box corner; heights in mm.
#pragma once

#include <memory>
#include <string>

#include "FDMInfiller.h"
#include "IInfiller.h"
#include "Infiller.h"

class InfillerFDMHost : public Infiller, public FDMInfiller
{
public:
  // Takes over the plugin's infiller; 'name' is the name its plugin gives it.
  InfillerFDMHost(std::string name, std::unique_ptr<KorvanInterface::IInfiller> pluginInfiller);
  ~InfillerFDMHost() override;

  // Also hands the plugin infiller the settings interface of the same holder
  // (null for a null holder).
  void setMetrics(const MetricsAM *metrics) override;
  void setNumSlices(int numSlices) override;
  // Passes copies of the six vectors, in the same order.
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  // A host generates through fillLayer only: an internal assertion.
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                OutlineGroups &groups) override;

  // Asks the plugin for the layer's paths: each becomes a Path of the node with
  // its flow and speed multipliers scaled by the brush's, the node takes the
  // plugin's fallback surface and keep-order flag, and the plugin's paths are
  // deleted. Answers the plugin's result. The metrics must be FDM settings.
  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override;

  const std::string &name() const { return m_Name; }
  KorvanInterface::IInfiller *pluginInfiller() const { return m_PluginInfiller.get(); }

private:
  std::string m_Name;
  std::unique_ptr<KorvanInterface::IInfiller> m_PluginInfiller;
};
