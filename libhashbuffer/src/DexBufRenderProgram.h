// AutoBindShader::DexBuf_render_precompiled: the per-pixel CSG evaluation
// program over the dexel lists, drawn over a full-screen quad of the list
// resolution. Each invocation walks its pixel's list front to back, keeps one
// in/out counter per CSG id, evaluates the CSG expression at each depth event
// and runs the caller's code at every change of the solid state. The owner
// fills the seven insertion texts, then calls init of the AutoBindShader
// wrapper. Depths are 24-bit list depths.
#pragma once

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLShader.h"

#include <string>

namespace AutoBindShader {

class DexBuf_render_precompiled
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  std::string vertexSource() const;
  // The template with the current insertion texts.
  std::string fragmentSource() const;
  // Looks the 28 uniforms up; with first, sets the default values.
  void bindParameters(t_Program &program, bool first);

  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection, u_ResX, u_ResY, u_Records, u_NumInserted,
    u_MaxFragments, u_Interrupted, u_PrimIds2CSGIds, u_PreviousTarget, InnerDensity, InnerOpacity, InnerExponent,
    InnerColor, BkgColor, u_Brush2Color, Opacity, ZNear, ZFar, u_ViewAll, u_InvViewProj, u_FilterSize,
    IsFirstStep, IsLastStep, u_ZClipNear, u_ZClipFar, IsLearning;

  // The insertion points. Defines must define N, the number of CSG ids.
  std::string Defines;
  // Inside evaluateCSG (after the union-all test); ends in a return.
  std::string EvaluationCode;
  // Declarations after evaluateCSG.
  std::string ExtraUniforms;
  // In main, after the counters are zeroed.
  std::string InitCode;
  // At every change of the solid state; may leave the walk with break.
  std::string FragmentCode;
  // At the end of each step of the walk.
  std::string FragmentTailCode;
  // After the walk.
  std::string FinalCode;

  // The insertion texts of the three variants of the array processor.
  static std::string opaqueFragmentCode();
  static std::string transparentInitCode();
  static std::string transparentFragmentCode();
  static std::string boxExtraUniforms();
  static std::string boxInitCode();
  static std::string boxFragmentCode();
  static std::string boxFinalCode();
};

} // namespace AutoBindShader
