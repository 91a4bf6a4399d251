/*
 * Describes two display programs as data: each row gives a screen-quad program its ordered source
 * parts, uniform names and slots. The wrapper classes hand these rows to their CSGProgram base.
 * The opaque row and its parameter binding take their names from the same list, so the two stay in
 * step.
 */
#include "CSGDisplayPrograms.h"

#include "Cadmo/Math/Tuple.h"

namespace {
#include "gl/csg_normals_pieces.inc"
#include "gl/csg_shade_opaque_pieces.inc"
#include "gl/csg_world_pieces.inc"
} // namespace

namespace AutoBindShader {

const std::vector<const char *> &shade_opaque::uniforms()
{
  static const std::vector<const char *> names = {
    "u_Model",  "u_View",        "u_Projection", "u_3DP",  "u_Nrm",  "u_LightPos", "u_LightColor", "u_LightSpecExp",
    "u_Ambient", "u_Color",      "u_Eye",        "u_InvViewProj", "u_ZNear", "u_ZFar", "u_OneTexel", "u_Brush2Color"};
  return names;
}

void shade_opaque::bindParameters(std::vector<Cadmo::GLHelpers::GLParameter> &params,
                                  Cadmo::GLHelpers::GLShader &program, bool first)
{
  const std::vector<const char *> &names = uniforms();
  // Exactly one parameter per name, so an index in params equals the index in uniforms().
  params.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    params[i].init(program, names[i]);
  }
  if (first) {
    program.begin();
    // These indexes count from 0 through uniforms(): 8 is u_Ambient and 9 is u_Color. A name
    // inserted before them shifts both.
    params[8].set(Cadmo::Math::v3f(0.1f, 0.1f, 0.1f));
    params[9].set(Cadmo::Math::v3f(0.3f, 0.4f, 1.0f));
    program.end();
  }
}

const CSGProgramRow &csgNormalsRow()
{
  static const CSGProgramRow row = {
    "csg_normals",
    CSGVertex::ScreenQuad,
    0,
    {CSGPart::stored(csg_normals_declarations), CSGPart::stored(csg_world_hash2world),
     CSGPart::stored(csg_normals_main)},
    {"u_Model", "u_View", "u_Projection", "u_3DP", "u_InvViewProj", "u_ZNear", "u_ZFar", "u_OneTexel"},
    {},
    {},
    {},
  };
  return row;
}

const CSGProgramRow &csgShadeOpaqueRow()
{
  // Numbers the slots in the order of the row's slot names; ShadingCode is 0, the first name.
  enum { ShadingCode };
  static const CSGProgramRow row = {
    "csg_shade_opaque",
    CSGVertex::ScreenQuad,
    CSG_IMAGE_LOAD_STORE,
    {CSGPart::stored(csg_shade_opaque_declarations), CSGPart::stored(csg_world_hash2world),
     CSGPart::slot(ShadingCode), CSGPart::stored(csg_shade_opaque_main)},
    shade_opaque::uniforms(),
    {"SHADING CODE"},
    {},
    {},
  };
  return row;
}

} // namespace AutoBindShader
