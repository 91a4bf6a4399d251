/*
 * Describes the two programs that draw ray-marched and sphere-traced primitives as constant
 * catalogue rows: name, vertex stage, flags, ordered source parts, uniform names, slot and option
 * names, and uniform defaults. The wrapper classes pass a row to CSGProgram, and their owners fill
 * the code slot and set the option before building. Nothing here touches OpenGL; the rows are
 * plain data shared by every instance of a wrapper.
 */
#include "CSGPrimitivePrograms.h"

#include "ImplicitProgramCode.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "gl/csg_primitive_pieces.inc"
} // namespace

namespace AutoBindShader {

// GLSL needs a declaration ahead of its use, which fixes the order of the parts: the volume slot
// follows the declarations it reads and precedes the tracer. The row is a function-local static,
// so the returned reference stays valid between calls.
const CSGProgramRow &csgRayMarchRow()
{
  // These number the entries of the slot and option name lists below, so VolumeCode, 0, belongs to
  // "VOLUME CODE". Keep both orders equal when adding one.
  enum { VolumeCode };
  enum { GradientNormal };
  static const CSGProgramRow row = {
    "csg_primitive_renderRayMarchIntoDexels",
    CSGVertex::ClippedQuad,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5 | CSG_UNROLL_NONE,
    {CSGPart::stored(csg_primitive_ray_declarations), CSGPart::stored(csg_primitive_raymarch_declarations),
     CSGPart::slot(VolumeCode), CSGPart::library(),
     CSGPart::stored(csg_primitive_dexel_routines), CSGPart::stored(csg_primitive_data_declarations), CSGPart::stored(dexelDataWordPiece()),
     CSGPart::optional(GradientNormal, csg_primitive_raymarch_gradient_normal),
     CSGPart::stored(csg_primitive_raymarch_data), CSGPart::stored(csg_primitive_insert_surface),
     CSGPart::stored(csg_primitive_raymarch_tracer)},
    {"u_QuadProjection", "u_QuadInv", "u_Clip0", "u_Clip1", "u_Clip2", "u_Clip3", "u_InvViewProj", "u_ZNear",
     "u_ZFar", "u_Model", "u_View", "u_Projection", "u_DrawId", "u_FlipOrient", "u_Progressive", "u_MinDomain",
     "u_MaxDomain", "u_NumFragments", "u_VoxelRes", "u_SolidThreshold", "u_Voxels", "V", "u_Records",
     "u_NumInserted", "u_MaxFragments", "u_Interrupted", "u_InvModel", "u_DexelSceneMinCorner",
     "u_DexelSceneMaxCorner", "LightPos", "Id", "Brush"},
    {"VOLUME CODE"},
    {"GRADIENT NORMAL"},
    {{"LightPos", 3, {0.0f, 0.0f, 1.0f, 0}}},
  };
  return row;
}

// The distance function library stands ahead of the slot so that user code can call it, and the
// optional normal stands after the slot because it needs the distance function defined there.
const CSGProgramRow &csgSphereTraceRow()
{
  enum { DistanceCode };
  enum { GradientNormal };
  static const CSGProgramRow row = {
    "csg_primitive_renderSphereTraceIntoDexels",
    CSGVertex::ClippedQuad,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5 | CSG_UNROLL_NONE,
    {CSGPart::stored(csg_primitive_ray_declarations), CSGPart::library(),
     CSGPart::stored(csg_primitive_dexel_routines), CSGPart::stored(csg_primitive_data_declarations), CSGPart::stored(dexelDataWordPiece()),
     CSGPart::stored(distanceFunctionLibraryPiece()),
     CSGPart::stored(csg_primitive_distance_code_marker), CSGPart::slot(DistanceCode),
     CSGPart::optional(GradientNormal, csg_primitive_spheretrace_gradient_normal),
     CSGPart::stored(csg_primitive_spheretrace_data), CSGPart::stored(csg_primitive_insert_surface),
     CSGPart::stored(csg_primitive_spheretrace_tracer)},
    {"u_QuadProjection", "u_QuadInv", "u_Clip0", "u_Clip1", "u_Clip2", "u_Clip3", "u_InvViewProj", "u_ZNear",
     "u_ZFar", "u_Model", "u_View", "u_Projection", "u_DrawId", "u_FlipOrient", "u_Progressive", "u_MinDomain",
     "u_MaxDomain", "u_NumFragments", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_InvModel", "u_DexelSceneMinCorner", "u_DexelSceneMaxCorner", "LightPos", "Id", "Brush"},
    {"DISTANCE CODE"},
    {"GRADIENT NORMAL"},
    {{"LightPos", 3, {0.0f, 0.0f, 1.0f, 0}}},
  };
  return row;
}

} // namespace AutoBindShader

// Loads the same stored piece that both rows include, so the text given to user code matches what
// the programs compile.
std::string dexelRoutinesCode()
{
  return Cadmo::GLHelpers::loadShaderSource(csg_primitive_dexel_routines);
}
