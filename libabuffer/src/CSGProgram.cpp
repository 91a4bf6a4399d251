/*
 * Assembles the shader texts of a program described by a CSGProgramRow and gives access by name to
 * its uniforms, code slots and options. fragmentSource walks the row's parts in order and reads
 * the slots and options as they are at that moment, so a change shows in the next text built.
 * bindParameters then connects the parameters to the built program. Position i in a list of the
 * row is position i in the matching member vector, and indexOf turns a name into that position.
 */
#include "CSGProgram.h"

#include "FragmentListLibrary.h"
#include "GLSLSnippets.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/ShaderSource.h"

#include <cstdlib>
#include <cstring>

namespace {
#include "gl/csg_common_pieces.inc"
} // namespace

using Cadmo::GLHelpers::loadShaderSource;

namespace AutoBindShader {

// The flagged lines come right after the version piece because GLSL wants #extension lines before
// any ordinary code.
std::string csgFragmentHeader(unsigned flags)
{
  std::string text = loadShaderSource(Cadmo::GLHelpers::VersionHeaderPiece);
  if (flags & CSG_IMAGE_LOAD_STORE)
    text += loadShaderSource(csg_common_image_load_store);
  if (flags & CSG_GPU_SHADER5)
    text += loadShaderSource(csg_common_gpu_shader5);
  if (flags & CSG_UNROLL_NONE)
    text += loadShaderSource(csg_common_unroll_none);
  return text;
}

std::string csgVertexSource(CSGVertex vertex)
{
  switch (vertex) {
  case CSGVertex::ScreenQuad:
    return GLSLSnippets::quadVertexShader();
  case CSGVertex::ModelSpace:
    return loadShaderSource(csg_common_model_space_vertex);
  case CSGVertex::ClippedQuad:
    return loadShaderSource(csg_common_clipped_quad_vertex);
  }
  // Reached only by a value outside the enumeration, as each named case returns.
  CADMO_ASSERT(false);
  return std::string();
}

std::string csgNumberDefines(int count)
{
  // A count of 0 is written as 1, so csgNumberFromDefines reads 1 back for it, not 0.
  return "#define N " + std::to_string(count == 0 ? 1 : count) + "\n";
}

int csgNumberFromDefines(const std::string &defines)
{
  // The prefix is skipped by its length of 10 characters and not compared, so the text must begin
  // with it: "#define N 12" followed by a newline gives 12.
  const size_t prefix = std::strlen("#define N ");
  if (defines.size() <= prefix) {
    return 0;
  }
  // Stops at the first character that is not part of the number.
  return std::atoi(defines.c_str() + prefix);
}

// The row is kept by reference and must outlive the program. The vectors are sized from the
// argument and not from m_Row, which is declared last and so is not yet bound when they are
// initialised.
CSGProgram::CSGProgram(const CSGProgramRow &row)
    : m_Parameters(row.uniforms.size()), m_CodeSlots(row.slots.size()), m_Options(row.options.size(), 0),
      m_Row(row)
{
}

std::string CSGProgram::vertexSource() const
{
  return csgVertexSource(m_Row.vertex);
}

std::string CSGProgram::fragmentSource() const
{
  std::string text = csgFragmentHeader(m_Row.header);
  for (const CSGPart &part : m_Row.fragment) {
    switch (part.kind) {
    case CSGPart::Piece:
      text += loadShaderSource(part.piece);
      break;
    case CSGPart::Library:
      text += ::fragmentListLibrary();
      break;
    case CSGPart::Slot:
      // An empty slot adds nothing; an index outside the row's slots throws from at().
      text += m_CodeSlots.at(size_t(part.index));
      break;
    case CSGPart::OptionalPiece:
      if (m_Options.at(size_t(part.index)))
        text += loadShaderSource(part.piece);
      break;
    }
  }
  return text;
}

void CSGProgram::bindParameters(t_Program &program, bool first)
{
  // Runs on every call, since a newly linked program can place its uniforms elsewhere.
  for (size_t i = 0; i < m_Row.uniforms.size(); ++i) {
    m_Parameters[i].init(program, m_Row.uniforms[i]);
  }
  if (first && !m_Row.defaults.empty()) {
    // Uniform values go to the program in use, so it has to be bound while the defaults are set.
    program.begin();
    for (const CSGDefault &d : m_Row.defaults) {
      Cadmo::GLHelpers::GLParameter &p = param(d.uniform);
      switch (d.size) {
      case 1:
        p.set(d.value[0]);
        break;
      case 2:
        p.set(Cadmo::Math::v2f(d.value[0], d.value[1]));
        break;
      case 3:
        p.set(Cadmo::Math::v3f(d.value[0], d.value[1], d.value[2]));
        break;
      default:
        CADMO_ASSERT(d.size == 4);
        p.set(Cadmo::Math::v4f(d.value[0], d.value[1], d.value[2], d.value[3]));
        break;
      }
    }
    program.end();
  }
}

int CSGProgram::indexOf(const std::vector<const char *> &names, const char *name) const
{
  for (size_t i = 0; i < names.size(); ++i) {
    // Compares the text, because equal names from different places can have different addresses.
    // If a name occurs twice, the first one wins.
    if (std::strcmp(names[i], name) == 0)
      return int(i);
  }
  return -1;
}

Cadmo::GLHelpers::GLParameter &CSGProgram::param(const char *uniform)
{
  const int i = indexOf(m_Row.uniforms, uniform);
  CADMO_ASSERT(i >= 0);
  return m_Parameters[size_t(i)];
}

std::string &CSGProgram::slot(const char *name)
{
  const int i = indexOf(m_Row.slots, name);
  CADMO_ASSERT(i >= 0);
  return m_CodeSlots[size_t(i)];
}

const std::string &CSGProgram::slot(const char *name) const
{
  const int i = indexOf(m_Row.slots, name);
  CADMO_ASSERT(i >= 0);
  return m_CodeSlots[size_t(i)];
}

void CSGProgram::setOption(const char *name, bool on)
{
  const int i = indexOf(m_Row.options, name);
  CADMO_ASSERT(i >= 0);
  m_Options[size_t(i)] = on ? 1 : 0;
}

bool CSGProgram::option(const char *name) const
{
  const int i = indexOf(m_Row.options, name);
  CADMO_ASSERT(i >= 0);
  return m_Options[size_t(i)] != 0;
}

} // namespace AutoBindShader
