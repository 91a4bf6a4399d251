// AutoBindShader::DexBuf_boxreduce_precompiled: folds a grid of per-pixel boxes
// (six r32ui words each: minimum column, row and depth, then the maxima) two
// by two in each direction into a grid of half the size, one fragment per
// destination entry over a full-screen quad.
#pragma once

#include "Cadmo/GLHelpers/AutoBindShader.h"
#include "Cadmo/GLHelpers/GLShader.h"

#include <string>

namespace AutoBindShader {

class DexBuf_boxreduce_precompiled
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  std::string vertexSource() const;
  std::string fragmentSource() const;
  // Looks the 10 uniforms up; no default values.
  void bindParameters(t_Program &program, bool first);

  Cadmo::GLHelpers::GLParameter u_Model, u_View, u_Projection, u_BoxIn, u_BoxOut, u_ResFromX, u_ResFromY,
    u_ResToX, u_ResToY, MAX_POSSIBLE_DEPTH;
};

} // namespace AutoBindShader
