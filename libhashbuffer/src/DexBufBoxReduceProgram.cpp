/*
 * Gives the shader wrapper a quad vertex text and a fragment text built from an included piece,
 * then ties the uniform handles to the linked program by name.
 */
#include "DexBufBoxReduceProgram.h"

#include "GLSLSnippets.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

namespace {
#include "gl/DexBuf_boxreduce_pieces.inc"
} // namespace

namespace AutoBindShader {

std::string DexBuf_boxreduce_precompiled::vertexSource() const
{
  return GLSLSnippets::quadVertexShader();
}

std::string DexBuf_boxreduce_precompiled::fragmentSource() const
{
  return Cadmo::GLHelpers::loadShaderSource(DexBuf_boxreduce_fragment);
}

void DexBuf_boxreduce_precompiled::bindParameters(t_Program &program, bool)
{
  // Each string has to match the name declared in the GLSL text; rename both sides together.
  u_Model.init(program, "u_Model");
  u_View.init(program, "u_View");
  u_Projection.init(program, "u_Projection");
  u_BoxIn.init(program, "u_BoxIn");
  u_BoxOut.init(program, "u_BoxOut");
  u_ResFromX.init(program, "u_ResFromX");
  u_ResFromY.init(program, "u_ResFromY");
  u_ResToX.init(program, "u_ResToX");
  u_ResToY.init(program, "u_ResToY");
  MAX_POSSIBLE_DEPTH.init(program, "MAX_POSSIBLE_DEPTH");
}

} // namespace AutoBindShader
