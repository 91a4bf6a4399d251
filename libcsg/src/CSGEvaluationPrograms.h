// The per-pixel CSG evaluation programs over the fragment table, as wrapper
// classes of the CSG program catalogue: csg_render (walks a pixel's raw list,
// evaluates csg() and runs its EVENT code at every change of region) and
// csg_resolve (writes the solid intervals of every brush into a second
// table). Owners fill the code slots, then call init.
#pragma once

#include "CSGProgram.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"

namespace AutoBindShader {

const CSGProgramRow &csgRenderRow();
const CSGProgramRow &csgResolveRow();

// Slots "DEFINES", "DECLARATIONS", "CSG CODE", "INIT", "EVENT", "FINAL".
class csg_render : public CSGProgram
{
public:
  csg_render() : CSGProgram(csgRenderRow()) {}
};

// Slots "DEFINES", "CSG CODE".
class csg_resolve : public CSGProgram
{
public:
  csg_resolve() : CSGProgram(csgResolveRow()) {}
};

} // namespace AutoBindShader

// The fragment code of the dexel buffer's insertion program: the data word
// holds the eye-space normal and the primitive identifier (uniform Id).
std::string dexelDataCode();
