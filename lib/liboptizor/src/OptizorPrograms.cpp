/*
 * Builds the GLSL text of the four programs from stored pieces and ties their uniforms to
 * parameter members. The compute programs and the fragment half of sh_render go through the same
 * assembly, while the vertex half of sh_render is loaded as one piece. Each bindParameters looks
 * its uniforms up by name in the program it is given, so a renamed uniform must change both in the
 * GLSL piece and here.
 */
#include "OptizorPrograms.h"

namespace {
#include "optizor/optizor_programs_pieces.inc"

const char *const g_Version = "#version 430 core\n";

// Header, shared kernel definitions, main part.
std::string assemble(const char *header, const char *main)
{
  using Cadmo::GLHelpers::loadShaderSource;
  // GLSL wants #version ahead of all other code and a name declared before its use, which fixes
  // this order. The added newlines keep the last line of one piece from running into the next.
  return g_Version + loadShaderSource(header) + "\n" + loadShaderSource(optizor_programs_kernel) + "\n" +
         loadShaderSource(main);
}
} // namespace

namespace AutoBindShader {

std::string sh_down::computeSource() const
{
  return assemble(optizor_programs_down_header, optizor_programs_down_main);
}

void sh_down::bindParameters(t_Program &program, bool)
{
  LSize.init(program, "LSize");
  HSize.init(program, "HSize");
  Level.init(program, "Level");
  Freq.init(program, "Freq");
}

std::string sh_up::computeSource() const { return assemble(optizor_programs_up_header, optizor_programs_up_main); }

void sh_up::bindParameters(t_Program &program, bool)
{
  LSize.init(program, "LSize");
  HSize.init(program, "HSize");
  Level.init(program, "Level");
  Freq.init(program, "Freq");
}

std::string sh_correct::computeSource() const
{
  return assemble(optizor_programs_correct_header, optizor_programs_correct_main);
}

void sh_correct::bindParameters(t_Program &program, bool)
{
  Size.init(program, "Size");
  Sub.init(program, "Sub");
  Level.init(program, "Level");
  Freq.init(program, "Freq");
}

std::string sh_render::vertexSource() const
{
  return Cadmo::GLHelpers::loadShaderSource(optizor_programs_render_vertex);
}

std::string sh_render::fragmentSource() const
{
  return assemble(optizor_programs_render_header, optizor_programs_render_main);
}

void sh_render::bindParameters(t_Program &program, bool)
{
  Size.init(program, "Size");
  Color.init(program, "Color");
  ShowDistortion.init(program, "ShowDistortion");
  Freq.init(program, "Freq");
}

} // namespace AutoBindShader
