/*
 * Assembles the GLSL text of the cellular program from included pieces and looks its uniforms up
 * by name. The block flags and custom text are read when fragmentSource runs, so changing them
 * later does not alter a program already built.
 */
#include "gl/CellularInfillerProgram.h"

namespace {
#include "infiller/libfdm_cellular_infiller_pieces.inc"

// GLSL wants the version directive ahead of all other code, so it is put in front of the first
// piece.
const char *const g_Version = "#version 430 core\n";

// The blocks of the built-in infill kinds, one slot each; a kind fills its
// slot when it is written.
std::string varyingBlock() { return Cadmo::GLHelpers::loadShaderSource(libfdm_cellular_infiller_varying); }
std::string polyFoamBlock() { return Cadmo::GLHelpers::loadShaderSource(libfdm_cellular_infiller_polyfoam); }
std::string phasorBlock() { return Cadmo::GLHelpers::loadShaderSource(libfdm_cellular_infiller_phasor); }

#define CELLULAR_INFILLER_NAME(n) #n,
const char *const g_ParameterNames[] = {CELLULAR_INFILLER_PARAMETERS(CELLULAR_INFILLER_NAME)};
#undef CELLULAR_INFILLER_NAME
// Adding a uniform to the list without raising numParameters stops the build here.
static_assert(sizeof(g_ParameterNames) / sizeof(g_ParameterNames[0]) ==
              AutoBindShader::libfdm_cellular_infiller::numParameters);
} // namespace

namespace AutoBindShader {

const char *const *libfdm_cellular_infiller::parameterNames() { return g_ParameterNames; }

std::string libfdm_cellular_infiller::vertexSource() const
{
  using Cadmo::GLHelpers::loadShaderSource;
  return g_Version + loadShaderSource(libfdm_cellular_infiller_vertex);
}

// GLSL needs functions declared before use, hence the order: header, blocks, custom text, main.
std::string libfdm_cellular_infiller::fragmentSource() const
{
  using Cadmo::GLHelpers::loadShaderSource;
  std::string text = g_Version + loadShaderSource(libfdm_cellular_infiller_header);
  if (m_UseVaryingBlock) {
    text += varyingBlock();
  }
  text += "\n";
  if (m_UsePolyFoamBlock) {
    text += polyFoamBlock();
  }
  text += "\n";
  if (m_UsePhasorBlock) {
    text += phasorBlock();
  }
  text += "\n";
  text += m_CustomSource;
  // The leading newline keeps this line apart from custom text that ends without one.
  text += "\n// --------------------------------------------------------------------------\n";
  text += loadShaderSource(libfdm_cellular_infiller_main);
  return text;
}

void libfdm_cellular_infiller::bindParameters(t_Program &program, bool /*first*/)
{
// The member's own name doubles as the uniform's name, so renaming one means renaming it in the
// shader too.
#define CELLULAR_INFILLER_BIND(n) n.init(program, #n);
  CELLULAR_INFILLER_PARAMETERS(CELLULAR_INFILLER_BIND)
#undef CELLULAR_INFILLER_BIND
}

} // namespace AutoBindShader
