// The display programs of the dexel buffer, as wrapper classes of the CSG
// program catalogue: csg_normals (world-space normals of the first-hit
// surface, from its neighbours) and csg_shade_opaque (three lights and a
// replaceable function shade_light over the first-hit and normal targets;
// slot "SHADING CODE"). Both convert a viewport point and its normalised
// distance to the world through u_InvViewProj, u_ZNear and u_ZFar
// (near = far for an orthographic projection).
#pragma once

#include "CSGProgram.h"

#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <vector>

namespace AutoBindShader {

const CSGProgramRow &csgNormalsRow();
const CSGProgramRow &csgShadeOpaqueRow();

// The parameters of an opaque shading program: the 16 uniforms u_Model,
// u_View, u_Projection, u_3DP, u_Nrm, u_LightPos, u_LightColor,
// u_LightSpecExp, u_Ambient, u_Color, u_Eye, u_InvViewProj, u_ZNear, u_ZFar,
// u_OneTexel, u_Brush2Color, looked up in this order into 'params'; when
// 'first' is true, u_Ambient = (0.1, 0.1, 0.1) and u_Color = (0.3, 0.4, 1.0).
// Shared by every program of that layout.
struct shade_opaque
{
  static const std::vector<const char *> &uniforms();
  static void bindParameters(std::vector<Cadmo::GLHelpers::GLParameter> &params,
                             Cadmo::GLHelpers::GLShader &program, bool first);
};

class csg_normals : public CSGProgram
{
public:
  csg_normals() : CSGProgram(csgNormalsRow()) {}
};

class csg_shade_opaque : public CSGProgram
{
public:
  csg_shade_opaque() : CSGProgram(csgShadeOpaqueRow()) {}
  void bindParameters(t_Program &program, bool first) { shade_opaque::bindParameters(m_Parameters, program, first); }
};

} // namespace AutoBindShader
