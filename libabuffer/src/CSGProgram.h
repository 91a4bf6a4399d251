// AutoBindShader::CSGProgram: the one wrapper body of the CSG programs that run
// over the fragment table, driven by a row of the program catalogue: its
// vertex program, its fragment text (stored pieces, the fragment-list library,
// code slots and pieces that an option flag adds, in order), its uniforms in
// binding order, its code slots, option flags and default uniform values.
// Each program is a class of its own that hands its row to this base:
//
//   class csg_example : public CSGProgram
//   { public: csg_example() : CSGProgram(exampleRow()) {} };
//   AutoBindShader::Shader<AutoBindShader::csg_example> program;
//   program.slot("CSG CODE") = ...;  program.init();
//   program.begin();  program.param("V").set(res);  ...  program.end();
//
// A rebuild that fails to compile throws the GL exception and keeps the
// previous program (AutoBindShader::Shader).
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"

#include <string>
#include <vector>

namespace AutoBindShader {

// The vertex programs of the catalogue.
enum class CSGVertex {
  // u_Pos = gl_Position = u_Projection * u_View * u_Model * mvf_vertex (the
  // deferred passes' quad program).
  ScreenQuad,
  // u_Pos = u_Model * mvf_vertex; gl_Position as above.
  ModelSpace,
  // The primitives' quad, clipped by u_Clip0..3 after u_QuadInv.
  ClippedQuad,
};

// Lines that follow "#version 430 core" at the top of a fragment text.
enum CSGHeader : unsigned {
  CSG_IMAGE_LOAD_STORE = 1, // #extension GL_ARB_shader_image_load_store : enable
  CSG_GPU_SHADER5 = 2,      // #extension GL_ARB_gpu_shader5 : enable
  CSG_UNROLL_NONE = 4,      // #pragma optionNV(unroll none)
};

// One element of a fragment text.
struct CSGPart
{
  enum Kind { Piece, Library, Slot, OptionalPiece };
  Kind kind;
  const char *piece; // stored (base64) piece: Piece, OptionalPiece
  int index;         // slot (Slot) or option flag (OptionalPiece)

  static CSGPart stored(const char *piece) { return CSGPart{Piece, piece, -1}; }
  static CSGPart library() { return CSGPart{Library, nullptr, -1}; }
  static CSGPart slot(int index) { return CSGPart{Slot, nullptr, index}; }
  static CSGPart optional(int option, const char *piece) { return CSGPart{OptionalPiece, piece, option}; }
};

// A default uniform value set at the first initialisation: 1 to 4 floats.
struct CSGDefault
{
  const char *uniform;
  int size;
  float value[4];
};

struct CSGProgramRow
{
  const char *name;
  CSGVertex vertex;
  unsigned header; // CSGHeader flags
  std::vector<CSGPart> fragment;
  std::vector<const char *> uniforms;
  std::vector<const char *> slots;
  std::vector<const char *> options;
  std::vector<CSGDefault> defaults;
};

class CSGProgram
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  explicit CSGProgram(const CSGProgramRow &row);

  std::string vertexSource() const;
  // From the current code slots and option flags.
  std::string fragmentSource() const;
  // Looks every uniform up by name, in the row's order; when 'first' is true,
  // binds the program, sets the row's defaults and unbinds it.
  void bindParameters(t_Program &program, bool first);

  // The parameter of a uniform of the row (an unknown name is a programming
  // error: assertion).
  Cadmo::GLHelpers::GLParameter &param(const char *uniform);
  Cadmo::GLHelpers::GLParameter &param(int index) { return m_Parameters.at(size_t(index)); }
  // A code slot's text (inserted as it is at the next init).
  std::string &slot(const char *name);
  const std::string &slot(const char *name) const;
  // Option flags (false at construction).
  void setOption(const char *name, bool on);
  bool option(const char *name) const;

  const CSGProgramRow &row() const { return m_Row; }

  // One parameter per uniform, code slots and option flags, in the row's order.
  std::vector<Cadmo::GLHelpers::GLParameter> m_Parameters;
  std::vector<std::string> m_CodeSlots;
  std::vector<char> m_Options;

private:
  int indexOf(const std::vector<const char *> &names, const char *name) const;

  const CSGProgramRow &m_Row;
};

// The fragment-program header of the given CSGHeader flags.
std::string csgFragmentHeader(unsigned flags);
// The vertex program of the catalogue.
std::string csgVertexSource(CSGVertex vertex);

// The defines slot text of the number N of CSG identifiers of the evaluation
// programs: "#define N <count>\n", with 1 for a count of 0.
std::string csgNumberDefines(int count);
// N read back from a defines text: the decimal number after "#define N ",
// 0 when there is none.
int csgNumberFromDefines(const std::string &defines);

} // namespace AutoBindShader
