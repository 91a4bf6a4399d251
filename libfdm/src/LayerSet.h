// LayerSet: a light view of the processor's list of layers, as an output-format
// plugin receives it (KorvanInterface::ILayerSet), with the conversions of
// integer points to model and machine millimetres. It does not own the list
// and must not outlive it.
#pragma once

#include <vector>

#include "ILayerSet.h"

#include "Layer.h"

class MetricsAM;

class LayerSet : public KorvanInterface::ILayerSet
{
public:
  // originX/Y: the print's centre minus the part offset (mm); bedSizeX/Y (mm);
  // mmPerInt: millimetres per integer unit.
  LayerSet(const std::vector<Layer::Ptr> *layers, float originX, float originY, float bedSizeX, float bedSizeY,
           float mmPerInt);
  // The set of a print whose integer bounding box is [printMin, printMax],
  // with the bed, the part offset and the grid of the settings.
  static LayerSet forPrint(const std::vector<Layer::Ptr> *layers, const MetricsAM &settings, const v2i &printMin,
                           const v2i &printMax);
  ~LayerSet() override = default;

  int layerCount() const override { return static_cast<int>(m_Layers->size()); }
  // i in 0 ... count - 1, else Cadmo::Errors::Fatal.
  KorvanInterface::ILayer *layer(int i) override;
  const KorvanInterface::ILayer *layer(int i) const override;
  // (x s - originX + bedSizeX / 2, y s - originY + bedSizeY / 2), s the grid, in floats.
  v2f toMachineMM(const t_Point &p) const override;
  // (x s, y s) in floats.
  v2f toMM(const t_Point &p) const override;

  const std::vector<Layer::Ptr> *m_Layers;
  float m_OriginX;
  float m_OriginY;
  float m_BedSizeX;
  float m_BedSizeY;
  float m_MMPerInt;
};
