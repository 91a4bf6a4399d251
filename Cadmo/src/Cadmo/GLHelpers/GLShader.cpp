#include "Cadmo/GLHelpers/GLShader.h"

#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <iostream>
#include <vector>

namespace Cadmo {
namespace GLHelpers {

namespace {

const char *stageName(GLenum stage)
{
  switch (stage) {
  case GL_VERTEX_SHADER: return "vertex";
  case GL_FRAGMENT_SHADER: return "fragment";
  case GL_GEOMETRY_SHADER: return "geometry";
  case GL_COMPUTE_SHADER: return "compute";
  case 0x9559: return "mesh";
  case 0x955A: return "task";
  default: return "unknown";
  }
}

GLuint compileStage(const char *source, GLenum stage)
{
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status == GL_TRUE)
    return shader;
  const char *name = stageName(stage);
  std::cerr << "**** GLSL shader failed to compile (" << name << ") ****" << std::endl;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(size_t(length) + 1, '\0');
  if (length > 0)
    glGetShaderInfoLog(shader, length, nullptr, log.data());
  std::cerr << System::Console::yellow << log.data() << System::Console::white << std::endl;
  glDeleteShader(shader);
  throw GLException("\n\n**** GLSL shader failed to compile (%s) ****\n%s\n", name,
                    length > 0 ? log.data() : "<unknown error>");
}

// Locations of the mesh vertex format's attributes.
const struct
{
  const char *name;
  GLuint location;
} VertexAttributes[] = {
  {"mvf_position", 0}, {"mvf_vertex", 0}, {"mvf_normal", 2}, {"mvf_color0", 3}, {"mvf_color1", 4},
  {"mvf_texcoord0", 8}, {"mvf_texcoord1", 9}, {"mvf_texcoord2", 10}, {"mvf_texcoord3", 11},
  {"mvf_texcoord4", 12}, {"mvf_texcoord5", 13}, {"mvf_texcoord6", 14}, {"mvf_texcoord7", 15},
};

} // namespace

void GLShader::init(const char *vertexSource, const char *fragmentSource, const std::string *geometrySource)
{
  m_Program = glCreateProgram();
  std::vector<GLuint> shaders;
  const char *sources[] = {vertexSource, fragmentSource, geometrySource ? geometrySource->c_str() : nullptr};
  const GLenum stages[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};
  for (int i = 0; i < 3; ++i) {
    if (!sources[i])
      continue;
    try {
      shaders.push_back(compileStage(sources[i], stages[i]));
    } catch (...) {
      for (GLuint s : shaders)
        glDeleteShader(s);
      throw;
    }
    glAttachShader(m_Program, shaders.back());
  }
  CADMO_GL_CHECK_ERROR;
  for (const auto &a : VertexAttributes)
    glBindAttribLocation(m_Program, a.location, a.name);
  CADMO_GL_CHECK_ERROR;
  glLinkProgram(m_Program);
  GLint status = GL_FALSE;
  glGetProgramiv(m_Program, GL_LINK_STATUS, &status);
  for (GLuint s : shaders)
    glDeleteShader(s);
  if (status != GL_TRUE) {
    std::cout << "**** GLSL program failed to link ****" << std::endl;
    GLint length = 0;
    glGetProgramiv(m_Program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(size_t(length) + 1, '\0');
    if (length > 0)
      glGetProgramInfoLog(m_Program, length, nullptr, log.data());
    throw GLException("\n\n**** GLSL program failed to link (%s) ****\n%s", name(), log.data());
  }
  glUseProgram(0);
}

void GLShader::authorize() const
{
  if (!isReady())
    throw GLException("GLShader::authorize - shader used without having been initialized !");
}

void GLShader::begin()
{
  authorize();
  glUseProgram(m_Program);
  m_Active = true;
}

void GLShader::end()
{
  glUseProgram(0);
  m_Active = false;
}

void GLShader::terminate()
{
  terminateNoCheck();
  CADMO_GL_CHECK_ERROR;
}

void GLShader::terminateNoCheck()
{
  if (m_Program == 0)
    return;
  glUseProgram(0);
  glDeleteProgram(m_Program);
  m_Program = 0;
  m_Active = false;
}

void GLParameter::init(const GLBaseShader &shader, const char *uniformName)
{
  if (!shader.isReady())
    throw GLException("GLParameter::init - shader '%s' - Shader is not ready ! (call init before load parameters)",
                      shader.name());
  m_Shader = &shader;
  m_Location = glGetUniformLocation(shader.glId(), uniformName);
  m_Strict = shader.isStrict();
  if (m_Location == -1 && m_Strict)
    throw GLException("GLParameter::init - shader '%s' - parameter '%s' does not exist !", shader.name(),
                      uniformName);
}

bool GLParameter::authorize() const
{
  if (!m_Shader || (m_Strict && m_Location == -1))
    throw GLException("GLParameter::authorize - parameter used without having been initialized !");
  if (!m_Shader->isActive())
    throw GLException(
      "GLParameter::authorize - parameter used while shader not active (parameters can only be set between "
      "begin/end) !");
  return m_Location != -1;
}

void GLParameter::set(const Math::Matrix4x4<float> &m)
{
  if (authorize())
    glUniformMatrix4fv(m_Location, 1, GL_TRUE, m.data());
}

void GLParameter::set(const Math::v4f &v)
{
  if (authorize())
    glUniform4f(m_Location, v[0], v[1], v[2], v[3]);
}

void GLParameter::set(const Math::v3f &v)
{
  if (authorize())
    glUniform3f(m_Location, v[0], v[1], v[2]);
}

void GLParameter::set(const Math::v2f &v)
{
  if (authorize())
    glUniform2f(m_Location, v[0], v[1]);
}

void GLParameter::set(float v)
{
  if (authorize())
    glUniform1f(m_Location, v);
}

void GLParameter::set(int v)
{
  if (authorize())
    glUniform1i(m_Location, v);
}

void GLParameter::set(unsigned int v)
{
  if (authorize())
    glUniform1ui(m_Location, v);
}

void GLParameter::set(bool v)
{
  if (authorize())
    glUniform1i(m_Location, v ? 1 : 0);
}

} // namespace GLHelpers
} // namespace Cadmo
