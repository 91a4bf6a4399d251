// Cadmo::GLHelpers::GLShader and GLParameter: a GLSL program of the graphics
// pipeline built from source text, and a handle on one of its uniforms. Uniforms
// are set only between the program's begin and end.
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
  // The name used in messages.
  virtual const char *name() const { return "[runtime]"; }
  virtual unsigned glId() const { return m_Program; }

  void setStrict(bool strict) { m_Strict = strict; }

protected:
  GLBaseShader() = default;
  ~GLBaseShader() = default;

  unsigned m_Program = 0;
  bool m_Strict = true;
  bool m_Active = false;
};

class GLShader : public GLBaseShader
{
public:
  GLShader() = default;
  ~GLShader() { terminateNoCheck(); }
  GLShader(const GLShader &) = delete;
  GLShader &operator=(const GLShader &) = delete;

  // Compiles the given stages (null for an absent one), binds the vertex
  // attributes of the mesh vertex format and links.
  void init(const char *vertexSource, const char *fragmentSource, const std::string *geometrySource = nullptr);
  void begin();
  void end();
  // Deletes the program, then checks for OpenGL errors.
  void terminate();
  // The same without the error check (destructors).
  void terminateNoCheck();

  const char *name() const override { return "[runtime]"; }

private:
  void authorize() const;
};

class GLParameter
{
public:
  GLParameter() = default;

  // Looks the uniform up; a strict program requires it to exist.
  void init(const GLBaseShader &shader, const char *uniformName);

  void set(const Math::Matrix4x4<float> &m);
  void set(const Math::v4f &v);
  void set(const Math::v3f &v);
  void set(const Math::v2f &v);
  void set(float v);
  void set(int v);
  void set(unsigned int v);
  void set(bool v);

  int location() const { return m_Location; }

private:
  // True when the value must reach the program.
  bool authorize() const;

  const GLBaseShader *m_Shader = nullptr;
  int m_Location = -1;
  bool m_Strict = true;
};

} // namespace GLHelpers
} // namespace Cadmo
