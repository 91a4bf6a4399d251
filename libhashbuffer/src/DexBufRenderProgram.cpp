/*
 * Builds the fragment shader of the list walk by joining fixed GLSL pieces with the seven texts
 * the owner has stored in the object. The texts are read when fragmentSource runs, so a later
 * change to them has no effect until the source is requested again. After linking, bindParameters
 * connects the handles and may write starting values. The static methods return ready-made
 * insertion texts that an owner can copy into those members.
 */
#include "DexBufRenderProgram.h"

#include "GLSLSnippets.h"
#include "StaxelizerProgram.h"

#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Math/Tuple.h"

namespace {
#include "gl/DexBuf_render_pieces.inc"
} // namespace

using Cadmo::GLHelpers::loadShaderSource;

namespace AutoBindShader {

std::string DexBuf_render_precompiled::vertexSource() const
{
  return GLSLSnippets::quadVertexShader();
}

std::string DexBuf_render_precompiled::fragmentSource() const
{
  // The order carries the GLSL scoping: Defines comes before the evaluation function that needs N,
  // and ExtraUniforms before main. FragmentCode goes in twice, inside the walk and again after it,
  // so it must compile in both places. Defines is joined without an added newline, unlike the
  // other six, so a #define at its end should bring its own.
  return loadShaderSource(DexBuf_render_header) + StaxelizerProgram::listLibrary() + "\n" +
         loadShaderSource(DexBuf_render_declarations) + Defines + loadShaderSource(DexBuf_render_evaluate_begin) +
         EvaluationCode + "\n" + loadShaderSource(DexBuf_render_evaluate_end) + ExtraUniforms + "\n" +
         loadShaderSource(DexBuf_render_main_begin) + InitCode + "\n" + loadShaderSource(DexBuf_render_main_walk) +
         FragmentCode + "\n" + loadShaderSource(DexBuf_render_main_event_end) + FragmentTailCode + "\n" +
         loadShaderSource(DexBuf_render_main_list_end) + FragmentCode + "\n" +
         loadShaderSource(DexBuf_render_main_final) + FinalCode + "\n" + loadShaderSource(DexBuf_render_main_output);
}

void DexBuf_render_precompiled::bindParameters(t_Program &program, bool first)
{
  u_Model.init(program, "u_Model");
  u_View.init(program, "u_View");
  u_Projection.init(program, "u_Projection");
  u_ResX.init(program, "u_ResX");
  u_ResY.init(program, "u_ResY");
  u_Records.init(program, "u_Records");
  u_NumInserted.init(program, "u_NumInserted");
  u_MaxFragments.init(program, "u_MaxFragments");
  u_Interrupted.init(program, "u_Interrupted");
  u_PrimIds2CSGIds.init(program, "u_PrimIds2CSGIds");
  u_PreviousTarget.init(program, "u_PreviousTarget");
  InnerDensity.init(program, "InnerDensity");
  InnerOpacity.init(program, "InnerOpacity");
  InnerExponent.init(program, "InnerExponent");
  InnerColor.init(program, "InnerColor");
  BkgColor.init(program, "BkgColor");
  u_Brush2Color.init(program, "u_Brush2Color");
  Opacity.init(program, "Opacity");
  ZNear.init(program, "ZNear");
  ZFar.init(program, "ZFar");
  u_ViewAll.init(program, "u_ViewAll");
  u_InvViewProj.init(program, "u_InvViewProj");
  u_FilterSize.init(program, "u_FilterSize");
  IsFirstStep.init(program, "IsFirstStep");
  IsLastStep.init(program, "IsLastStep");
  u_ZClipNear.init(program, "u_ZClipNear");
  u_ZClipFar.init(program, "u_ZClipFar");
  IsLearning.init(program, "IsLearning");
  if (first) {
    // Plain uniform values go to the program in use, hence begin before the sets and end after
    // them.
    program.begin();
    InnerDensity.set(1.0f);
    InnerOpacity.set(1.0f);
    InnerExponent.set(1.5f);
    InnerColor.set(Cadmo::Math::v3f(0.5f, 0.5f, 0.5f));
    BkgColor.set(Cadmo::Math::v3f(1.0f, 1.0f, 1.0f));
    // Lasts only until applyProgram, which writes m_Opacity over it on each pass.
    Opacity.set(0.4f);
    program.end();
  }
}

std::string DexBuf_render_precompiled::opaqueFragmentCode()
{
  return loadShaderSource(DexBuf_render_opaque_fragment);
}

// Belongs in InitCode and works together with transparentFragmentCode; the opaque variant has a
// fragment text alone.
std::string DexBuf_render_precompiled::transparentInitCode()
{
  return loadShaderSource(DexBuf_render_transparent_init);
}

std::string DexBuf_render_precompiled::transparentFragmentCode()
{
  return loadShaderSource(DexBuf_render_transparent_fragment);
}

// The box variant fills four insertion points, ExtraUniforms, InitCode, FragmentCode and
// FinalCode, and its four texts are meant to be used as a set.
std::string DexBuf_render_precompiled::boxExtraUniforms()
{
  return loadShaderSource(DexBuf_render_box_uniforms);
}

std::string DexBuf_render_precompiled::boxInitCode()
{
  return loadShaderSource(DexBuf_render_box_init);
}

std::string DexBuf_render_precompiled::boxFragmentCode()
{
  return loadShaderSource(DexBuf_render_box_fragment);
}

std::string DexBuf_render_precompiled::boxFinalCode()
{
  return loadShaderSource(DexBuf_render_box_final);
}

} // namespace AutoBindShader
