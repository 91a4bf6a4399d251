/*
 * Describes the render and resolve programs as data rows, and hands out the dexel data code as
 * decoded text. Each row interleaves stored pieces with named slots, and the order of the parts is
 * the order of the shader text. Both rows place the DEFINES slot ahead of the id array piece, so
 * macros put there can affect it and what follows.
 */
#include "CSGEvaluationPrograms.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "gl/csg_render_pieces.inc"
#include "gl/csg_resolve_pieces.inc"
#include "gl/dexel_data_pieces.inc"
} // namespace

namespace AutoBindShader {

const CSGProgramRow &csgRenderRow()
{
  // The values follow the slot names in the row, from Defines = 0 to Final = 5. Event is used
  // twice below, so its code must compile at both places of the walk.
  enum { Defines, Declarations, Code, Init, Event, Final };
  static const CSGProgramRow row = {
    "csg_render",
    CSGVertex::ScreenQuad,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5,
    {CSGPart::library(), CSGPart::stored(csg_render_declarations), CSGPart::slot(Defines),
     CSGPart::stored(csg_render_id_array), CSGPart::slot(Declarations), CSGPart::stored(csg_render_prologue),
     CSGPart::slot(Code), CSGPart::stored(csg_render_epilogue_main), CSGPart::slot(Init),
     CSGPart::stored(csg_render_walk_start), CSGPart::slot(Event), CSGPart::stored(csg_render_walk_end),
     CSGPart::slot(Event), CSGPart::stored(csg_render_closing), CSGPart::slot(Final),
     CSGPart::stored(csg_render_end_main)},
    {"u_Model", "u_View", "u_Projection", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_PrimIds2CSGIds", "InnerDensity", "InnerOpacity", "InnerExponent", "InnerColor", "BkgColor", "u_Brush2Color",
     "Opacity", "ZNear", "ZFar", "u_ViewAll", "u_InvViewProj"},
    {"DEFINES", "DECLARATIONS", "CSG CODE", "INIT", "EVENT", "FINAL"},
    {},
    {{"InnerDensity", 1, {1.0f, 0, 0, 0}},
     {"InnerOpacity", 1, {1.0f, 0, 0, 0}},
     {"InnerExponent", 1, {1.5f, 0, 0, 0}},
     {"InnerColor", 3, {0.5f, 0.5f, 0.5f, 0}},
     {"BkgColor", 3, {1.0f, 1.0f, 1.0f, 0}},
     {"Opacity", 1, {0.4f, 0, 0, 0}}},
  };
  return row;
}

const CSGProgramRow &csgResolveRow()
{
  // Local to this row: Code is 1 here but 2 in the render row, so the enumerators can't be shared.
  enum { Defines, Code };
  static const CSGProgramRow row = {
    "csg_resolve",
    CSGVertex::ScreenQuad,
    CSG_IMAGE_LOAD_STORE,
    {CSGPart::library(), CSGPart::stored(csg_resolve_declarations), CSGPart::slot(Defines),
     CSGPart::stored(csg_resolve_id_array), CSGPart::slot(Code), CSGPart::stored(csg_resolve_rest)},
    {"u_Model", "u_View", "u_Projection", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_PrimIds2CSGIds", "u_InputRecords", "FilterSize"},
    {"DEFINES", "CSG CODE"},
    {},
    {},
  };
  return row;
}

} // namespace AutoBindShader

std::string dexelDataCode()
{
  // Decodes the stored piece anew on each call and returns it by value.
  return Cadmo::GLHelpers::loadShaderSource(dexel_data_data_code);
}
