// Cadmo::GLHelpers::GLShader, GLCompute and GLParameter: GLSL programs of the
// graphics pipeline and compute programs built from source text, and a handle on
// one uniform of a program. A program is initialised before use; uniforms are set
// only between its begin and end; a strict program requires every uniform asked
// for to exist. Violations throw GLException.
#pragma once

#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"

#include <string>

namespace Cadmo {
namespace GLHelpers {

class GLBaseShader
{
public:
  virtual bool isReady() const { return m_Program != 0; }
  virtual bool isActive() const { return m_Active; }
  virtual bool isStrict() const { return m_Strict; }
  // The name used in messages: "[runtime]" for every program built from text.
  virtual const char *name() const { return "[runtime]"; }
  virtual unsigned glId() const { return m_Program; }

  // Owners of programs whose unused uniforms the compiler may remove clear it
  // after init, before initialising their parameters.
  void setStrict(bool strict) { m_Strict = strict; }

  // Binds program 0; checks nothing.
  void end();
  // Deletes the program (none in use afterwards), then checks for OpenGL errors.
  void terminate();
  // The same without the error check (destructors).
  void terminateNoCheck();
  // Exchanges the programs (and their in-use state) of two objects of the same
  // kind: a program built aside replaces the one held only once it succeeded.
  void swapProgram(GLBaseShader &other);

protected:
  GLBaseShader() = default;
  ~GLBaseShader() = default;

  unsigned m_Program = 0;
  bool m_Strict = true;
  bool m_Active = false;
};

// Vertex, fragment and optionally geometry stage. Vertex inputs named after the
// mesh vertex format are bound before linking: mvf_position and mvf_vertex 0,
// mvf_normal 2, mvf_color0 3, mvf_color1 4, mvf_texcoord0..7 8..15.
class GLShader : public GLBaseShader
{
public:
  GLShader() = default;
  // Wraps a program linked elsewhere: begin and end use it, parameters look
  // their uniforms up in it, and its owner keeps deleting it (this object never
  // does).
  explicit GLShader(unsigned linkedProgram) : m_Owned(false) { m_Program = linkedProgram; }
  ~GLShader()
  {
    if (!m_Owned)
      m_Program = 0;
    terminateNoCheck();
  }
  GLShader(const GLShader &) = delete;
  GLShader &operator=(const GLShader &) = delete;

  // Compiles the given stages (null for an absent one), binds the vertex
  // attributes and links. A program already held is not released: owners that
  // re-initialise call terminate first. A failure leaves the program name set.
  void init(const char *vertexSource, const char *fragmentSource, const std::string *geometrySource = nullptr);
  void begin();

private:
  void authorize() const;

  bool m_Owned = true;
};

// A compute program; dispatches go between begin and end.
class GLCompute : public GLBaseShader
{
public:
  GLCompute() = default;
  ~GLCompute() { terminateNoCheck(); }
  GLCompute(const GLCompute &) = delete;
  GLCompute &operator=(const GLCompute &) = delete;

  void init(const char *computeSource);
  void begin();
  // Dispatches (x, y, z) work groups. No memory barrier is issued: the caller
  // issues the one its next reads need.
  void run(const Math::v3i &numGroups);

private:
  void authorize() const;
};

// One uniform of a program. Valid as long as the program keeps its name: owners
// initialise parameters again whenever they initialise the program again.
class GLParameter
{
public:
  GLParameter() = default;

  // Looks the uniform up and copies the program's strictness; a strict
  // parameter requires the uniform to exist (a uniform removed by the compiler
  // does not exist).
  void init(const GLBaseShader &shader, const char *uniformName);

  void set(const Math::Matrix4x4<float> &m);
  void set(const Math::v3i &v);
  void set(const Math::v4i &v);
  void set(const Math::v2f &v);
  void set(const Math::v3f &v);
  void set(const Math::v4f &v);
  void set(int v);
  void set(unsigned int v);
  void set(float v);
  // A double literal goes up as a float.
  void set(double v) { set(float(v)); }
  void set(bool v);

  // 'count' ints, floats or groups of three floats.
  void setArray(const int *values, unsigned count);
  void setArray(const float *values, unsigned count);
  void setArray(const Math::v3f *values, unsigned count);

  int location() const { return m_Location; }
  bool isStrict() const { return m_Strict; }
  const GLBaseShader *shader() const { return m_Shader; }

private:
  // Throws when the parameter may not be set; true when a value must reach the
  // program (false for a non-strict parameter of a missing uniform).
  bool authorize() const;

  const GLBaseShader *m_Shader = nullptr;
  int m_Location = -1;
  bool m_Strict = true;
};

} // namespace GLHelpers
} // namespace Cadmo
