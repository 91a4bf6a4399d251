// PolyFoamInfiller: the cellular infill of closed convex foam cells whose walls
// keep a minimum slope, so that they print without support. Every point takes
// the seed nearest to it under a cone gauge; the seeds fill an adaptive octree
// of coarse cells (cell_mm mm) whose depth follows the local density. The cone
// cell and the neighbour ordering are built on the CPU (ConeCell) and reach
// the program as uniforms and the `ordering` texture on unit 3.
#pragma once

#include "gl/CellularInfiller.h"

#include <cstddef>

class PolyFoamInfiller : public CellularInfiller
{
public:
  void setupContext_preCompile(CellularInfillerContext &context, int brush) override;
  // Binds "infill_percentage_", "infill_angle_" and "kgon_x_shrink_" of the
  // brush on units 0, 1 and 2 (Fatal naming a setting that is not
  // registered) and the ordering sampler on unit 3.
  void setupContext_preShader(CellularInfillerContext &context, int brush) override;
  int numPasses() override { return 1; }
  // Cell size, cone cell, ordering texture and their uniforms; logs the base
  // cell size, the cone and the ordering sizes on the error stream.
  void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z, int brush) override;

  // The smallest value the brush's infill percentage takes anywhere.
  float minimumDensity(int brush) const;

  // The density factor 0.4 / nozzle (times the anisotropy fit when density and
  // shrink are constants) and the coarse cell length in mm, as a pass sets them.
  struct CellSize
  {
    float widthAdjust = 1.0f;
    float cellMM = 5.0f;
  };
  CellSize cellSize(int brush, bool constantDensityAndShrink) const;

  // 3.349391 + 15.003409 / (1 + (x / 0.0966188)^1.255777).
  static float magicAnisoFitting(float x);
};
