// VaryingInfiller: the cellular infill whose line spacing follows the brush's
// infill percentage point by point. Each layer is cut by three families of
// bands (lines at 135 and 45 degrees, then along x), about 1 / d mm apart
// with d = 0.1 + 0.9 p^2 bands per mm for a percentage p (as a fraction):
// 10 mm at 0 %, 1 mm at 100 %. The bands shift with the layer's height (z mm),
// so that every family of borders forms surfaces at 45 degrees to the layer.
#pragma once

#include "gl/CellularInfiller.h"

class VaryingInfiller : public CellularInfiller
{
public:
  // The band direction and phase of each pass.
  struct Pass
  {
    Cadmo::Math::v2f dir;
    float phaseSign; // the phase is phaseSign * z
  };
  static const Pass Passes[3];

  void setupContext_preCompile(CellularInfillerContext &context, int brush) override;
  // Binds the brush's "infill_percentage_" (Fatal naming it when it is not
  // registered) on unit 0, with its per-layer texture or the mosaic of its
  // field's painted bytes.
  void setupContext_preShader(CellularInfillerContext &context, int brush) override;
  int numPasses() override { return 3; }
  void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z, int brush) override;
};
