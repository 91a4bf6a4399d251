// The programs of the ray-marched and sphere-traced primitives, as wrapper
// classes of the CSG program catalogue. Both draw the clipped quad over a
// primitive's screen rectangle and insert every boundary crossing of each
// pixel's ray into the fragment lists (scene lengths in the primitive's own
// frame, millimetres). Their texts also offer user code the dexel routines,
// and the sphere tracer a library of distance and implicit functions.
#pragma once

#include "CSGProgram.h"
#include "ImplicitProgramCode.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <string>

namespace AutoBindShader {

const CSGProgramRow &csgRayMarchRow();
const CSGProgramRow &csgSphereTraceRow();

// Slot "VOLUME CODE" (defines float volume(vec3 uvw), uvw in [0,1]^3 over the
// domain); option "GRADIENT NORMAL" (set for implicit solids, clear for voxel
// volumes, which take the normal from a 5^3 neighbourhood).
class csg_primitive_renderRayMarchIntoDexels : public CSGProgram
{
public:
  csg_primitive_renderRayMarchIntoDexels() : CSGProgram(csgRayMarchRow()) {}
};

// Slot "DISTANCE CODE" (defines float distance(vec3 p), may define vec3
// normal(vec3 p)); option "GRADIENT NORMAL" (set when the code defines no
// normal: the program adds a finite-difference one).
class csg_primitive_renderSphereTraceIntoDexels : public CSGProgram
{
public:
  csg_primitive_renderSphereTraceIntoDexels() : CSGProgram(csgSphereTraceRow()) {}
};

} // namespace AutoBindShader

// Text that user code may place after them: the dexel routines (dexelCoord,
// dexel, dexelBuffer_getClosest, dexelBuffer_getNormal, ...); the sphere
// tracer's function library is distanceFunctionLibraryCode (csgtree_gl).
std::string dexelRoutinesCode();
