/*
 * Builds the triangle insertion program and supplies GLSL pieces that other programs reuse.
 * compile() joins the texts around m_Code, links them in a temporary program, swaps it in and
 * looks the uniforms up through bindParameters. The list library and the ray-box text also go into
 * the ray-cast programs, so an edit to either affects those too.
 */
#include "StaxelizerProgram.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "gl/DexBuf_staxelizer_pieces.inc"
#include "gl/dexel_lists_pieces.inc"
} // namespace

using Cadmo::GLHelpers::loadShaderSource;

StaxelizerProgram::StaxelizerProgram() = default;

std::string StaxelizerProgram::defaultComputeData()
{
  return loadShaderSource(DexBuf_staxelizer_default_compute_data);
}

std::string StaxelizerProgram::listLibrary()
{
  return loadShaderSource(dexel_lists_list_library);
}

std::string StaxelizerProgram::rayBoxIntersection()
{
  return loadShaderSource(DexBuf_staxelizer_ray_box);
}

std::string StaxelizerProgram::vertexSource() const
{
  return loadShaderSource(DexBuf_staxelizer_vertex);
}

std::string StaxelizerProgram::staxelizerProgramSource() const
{
  // The order follows GLSL's declare-before-use rule: m_Code may call the list library and the
  // ray-box functions, and the main piece comes last, after computeData is defined.
  return loadShaderSource(DexBuf_staxelizer_fragment_header) + "\n" + listLibrary() + "\n" + rayBoxIntersection() +
         "\n" + m_Code + "\n" + loadShaderSource(DexBuf_staxelizer_update_normal) + "\n" +
         loadShaderSource(DexBuf_staxelizer_main);
}

void StaxelizerProgram::compile()
{
  const std::string vertex = vertexSource();
  const std::string fragment = staxelizerProgramSource();
  // The new program replaces the old one only once it linked.
  t_Program fresh;
  // A rejected text throws here, before the swap, so the previous program and its uniform handles
  // stay in place and still match.
  fresh.init(vertex.c_str(), fragment.c_str(), nullptr);
  m_Program.swapProgram(fresh);
  // After the swap this holds the previous program, so terminate releases the old one.
  fresh.terminate();
  // Uniforms the compiler removed get inactive handles.
  m_Program.setStrict(false);
  // Uniform locations belong to one linked program, so the handles must be looked up again after
  // each swap.
  bindParameters(m_FirstCompile);
  m_FirstCompile = false;
}

void StaxelizerProgram::bindParameters(bool first)
{
  u_Model.init(m_Program, "u_Model");
  u_View.init(m_Program, "u_View");
  u_Projection.init(m_Program, "u_Projection");
  u_Clip0.init(m_Program, "u_Clip0");
  u_Clip1.init(m_Program, "u_Clip1");
  u_Clip2.init(m_Program, "u_Clip2");
  u_Clip3.init(m_Program, "u_Clip3");
  u_ZNear.init(m_Program, "u_ZNear");
  u_ZFar.init(m_Program, "u_ZFar");
  u_FlipOrient.init(m_Program, "u_FlipOrient");
  u_ZClipNear.init(m_Program, "u_ZClipNear");
  u_ZClipFar.init(m_Program, "u_ZClipFar");
  IsOrtho.init(m_Program, "IsOrtho");
  u_viewProj.init(m_Program, "u_viewProj");
  u_InvViewProj.init(m_Program, "u_InvViewProj");
  u_AABB.init(m_Program, "u_AABB");
  u_PrimId.init(m_Program, "u_PrimId");
  u_ResX.init(m_Program, "u_ResX");
  u_ResY.init(m_Program, "u_ResY");
  u_Records.init(m_Program, "u_Records");
  u_MaxFragments.init(m_Program, "u_MaxFragments");
  u_Interrupted.init(m_Program, "u_Interrupted");
  if (first) {
    m_Program.begin();
    m_Program.end();
  }
}
