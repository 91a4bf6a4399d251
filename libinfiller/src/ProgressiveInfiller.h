// ProgressiveInfiller: two families of parallel lines at +45 and -45 degrees
// whose spacing follows the brush's infill percentage. Each line is shifted by
// the layer's height once forwards and once backwards, so that in space the
// lines trace crossing planes inclined at 45 degrees. A density varying per
// layer blends between the line grids of the neighbouring multiples of 10 %.
// Spacings in integer units of the infill frame, heights in mm.
#pragma once

#include "Infiller.h"

class ProgressiveInfiller : public virtual Infiller
{
public:
  // Line spacings of one family (integer units): the coarser grid, the exact
  // density, the finer grid. All equal for a constant density, coarse >=
  // exact >= fine when the density varies per layer; all 0 below 1 %.
  struct Spacings
  {
    float coarse = 0.0f; // K
    float exact = 0.0f;  // E
    float fine = 0.0f;   // H

    bool blends() const { return coarse != fine; }
    // How far the lines move from the coarse grid towards the fine one:
    // (E - K) / (H - K), 0 when the grids do not blend.
    float blend() const { return blends() ? (exact - coarse) / (fine - coarse) : 0.0f; }
  };

  ProgressiveInfiller();

  void setNumSlices(int numSlices) override;
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surface,
                OutlineGroups &groups) override;
  ~ProgressiveInfiller() override;

  // The spacing rule for a density in percent, with or without per-layer
  // values, and the nozzle of the brush's infill extruder.
  Spacings computeSpacings(double densityPercent, bool perLayer, int brush) const;
  // The nozzle diameter of the brush's infill extruder in integer units,
  // rounded half away from zero, at least 1.
  double nozzleWidthInUnits(int brush) const;

  const Spacings &spacings() const { return m_Spacings; }
  int numSlices() const { return m_NumSlices; }

private:
  int m_NumSlices = 0;
  Spacings m_Spacings;
  bool m_Dirty = true; // recompute the spacings at the next prepareLayer
};
