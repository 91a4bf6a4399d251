/*
 * Assembles the GLSL of the ray marcher and the sphere tracer from shared text pieces and compiles
 * it. Each compile() joins its fragment text around m_Code and hands it to compileFrom, which
 * builds the GL program and then binds the uniform handles. A change to m_Code or
 * m_AddDefaultNormal reaches the GPU only through another compile().
 */
#include "RayCastPrograms.h"

#include "StaxelizerProgram.h"

#include "ImplicitProgramCode.h"

#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Math/Tuple.h"

namespace {
#include "gl/DexBuf_raycast_pieces.inc"
} // namespace

using Cadmo::GLHelpers::GLParameter;
using Cadmo::GLHelpers::loadShaderSource;

const char *const RayCastProgram::Marker = "// explicit or implicit";

std::string RayCastProgram::vertexSource() const
{
  return loadShaderSource(DexBuf_raycast_vertex);
}

void RayCastProgram::compileFrom(const std::string &fragment,
                                 const std::vector<std::pair<const char *, GLParameter *>> &extra)
{
  // Kept in a named string because init receives a raw pointer into it.
  const std::string vertex = vertexSource();
  // The flag drops only at the end of a complete first pass, so a first build that throws leaves
  // the next call without a terminate.
  if (!m_FirstCompile) {
    m_Program.terminate();
  }
  m_Program.setStrict(true);
  m_Program.init(vertex.c_str(), fragment.c_str(), nullptr);
  // The compiler removes what no stage reads (the slab bounds, IsOrtho,
  // LightPos): those names get inactive handles.
  m_Program.setStrict(false);
  // These 27 names come first in m_BoundNames; the ray marcher's three extras make 30.
  const std::pair<const char *, GLParameter *> common[] = {
    {"u_QuadProjection", &u_QuadProjection},
    {"u_InvViewProj", &u_InvViewProj},
    {"u_Clip0", &u_Clip0},
    {"u_Clip1", &u_Clip1},
    {"u_Clip2", &u_Clip2},
    {"u_Clip3", &u_Clip3},
    {"u_InvViewProjTransform", &u_InvViewProjTransform},
    {"u_ZNear", &u_ZNear},
    {"u_ZFar", &u_ZFar},
    {"u_ZClipNear", &u_ZClipNear},
    {"u_ZClipFar", &u_ZClipFar},
    {"u_Model", &u_Model},
    {"u_View", &u_View},
    {"u_Projection", &u_Projection},
    {"u_PrimId", &u_PrimId},
    {"u_FlipOrient", &u_FlipOrient},
    {"u_Progressive", &u_Progressive},
    {"u_Domain", &u_Domain},
    {"IsOrtho", &IsOrtho},
    {"u_AABB", &u_AABB},
    {"u_ResX", &u_ResX},
    {"u_ResY", &u_ResY},
    {"u_Records", &u_Records},
    {"u_NumInserted", &u_NumInserted},
    {"u_MaxFragments", &u_MaxFragments},
    {"u_Interrupted", &u_Interrupted},
    {"LightPos", &LightPos},
  };
  // Cleared so that the list describes the last compilation only: two ray marcher builds leave 30
  // names, not 60.
  m_BoundNames.clear();
  for (const auto &p : common) {
    p.second->init(m_Program, p.first);
    m_BoundNames.push_back(p.first);
  }
  for (const auto &p : extra) {
    p.second->init(m_Program, p.first);
    m_BoundNames.push_back(p.first);
  }
  if (m_FirstCompile) {
    m_Program.begin();
    LightPos.set(Cadmo::Math::v3f(0.0f, 0.0f, 1.0f));
    m_Program.end();
    m_Program.begin();
    m_Program.end();
    m_FirstCompile = false;
  }
}

std::string RayMarchProgram::fragmentSource() const
{
  // GLSL needs a name declared before its use, so m_Code can rely only on the header and uniform
  // pieces above it, while the tracer at the end can call everything.
  return loadShaderSource(DexBuf_raycast_raymarch_header) + loadShaderSource(DexBuf_raycast_common_uniforms) +
         loadShaderSource(DexBuf_raycast_raymarch_uniforms) + "\n" + Marker + "\n" + m_Code + "\n" +
         StaxelizerProgram::listLibrary() + "\n" + StaxelizerProgram::rayBoxIntersection() + "\n" +
         loadShaderSource(DexBuf_raycast_light) + loadShaderSource(DexBuf_raycast_ray_decl) + dexelDataWordCode() +
         "\n" + loadShaderSource(DexBuf_raycast_raymarch_data) + "\n" + loadShaderSource(DexBuf_raycast_ray_record) + "\n" +
         loadShaderSource(DexBuf_raycast_raymarch_tracer);
}

void RayMarchProgram::compile()
{
  compileFrom(fragmentSource(),
              {{"u_VoxelRes", &u_VoxelRes}, {"u_SolidThreshold", &u_SolidThreshold}, {"u_Voxels", &u_Voxels}});
}

std::string SphereTraceProgram::fragmentSource() const
{
  // The distance function library precedes m_Code so that user code can call it, as in sphere(p -
  // vec3(5.0), 3.0). The default normal follows m_Code because its finite differences need the
  // distance function, and it is left out when the code brings its own, since a second definition
  // of the same signature would not compile.
  return loadShaderSource(DexBuf_raycast_spheretrace_header) + loadShaderSource(DexBuf_raycast_common_uniforms) +
         loadShaderSource(DexBuf_raycast_spheretrace_constants) + "\n" + StaxelizerProgram::listLibrary() + "\n" +
         StaxelizerProgram::rayBoxIntersection() + "\n" + loadShaderSource(DexBuf_raycast_light) +
         distanceFunctionLibraryCode() + "\n" + Marker + "\n" + m_Code + "\n" +
         (m_AddDefaultNormal ? loadShaderSource(DexBuf_raycast_spheretrace_normal) + "\n" : std::string()) +
         loadShaderSource(DexBuf_raycast_ray_decl) + dexelDataWordCode() + "\n" +
         loadShaderSource(DexBuf_raycast_spheretrace_data) + "\n" +
         loadShaderSource(DexBuf_raycast_ray_record) + "\n" + loadShaderSource(DexBuf_raycast_spheretrace_tracer);
}

void SphereTraceProgram::compile()
{
  compileFrom(fragmentSource(), {});
}
