// The read-back programs of the dexel buffer, as wrapper classes of the CSG
// program catalogue: csg_boxreduce (halves a grid of per-pixel boxes),
// csg_volume_compute (64-bit sums of the solid intervals of a resolved table),
// and csg_getfrags (every fragment as a point). None has code slots.
#pragma once

#include "CSGProgram.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"

namespace AutoBindShader {

const CSGProgramRow &csgBoxReduceRow();
const CSGProgramRow &csgVolumeComputeRow();
const CSGProgramRow &csgGetFragsRow();

class csg_boxreduce : public CSGProgram
{
public:
  csg_boxreduce() : CSGProgram(csgBoxReduceRow()) {}
};

class csg_volume_compute : public CSGProgram
{
public:
  csg_volume_compute() : CSGProgram(csgVolumeComputeRow()) {}
};

class csg_getfrags : public CSGProgram
{
public:
  csg_getfrags() : CSGProgram(csgGetFragsRow()) {}
};

} // namespace AutoBindShader
