/*
 * Builds GLSL programs from source text, puts them in use and sets their uniforms. Each init
 * creates a program, compiles and attaches its stages and links them, throwing with the driver's
 * log on failure. begin makes the program current and raises m_Active, which end lowers;
 * dispatches and uniform writes test that flag. A parameter keeps a pointer to its shader object
 * and a location looked up in the linked program, so the order is init, parameter init, begin,
 * set, end.
 */
#include "Cadmo/GLHelpers/GLShader.h"

#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <iostream>
#include <utility>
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

// Compiles one stage; on failure prints the log, deletes the shader and throws.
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
  // One extra zero byte keeps the log terminated even when the driver reports length 0; the
  // exception then says "<unknown error>".
  std::vector<char> log(size_t(length > 0 ? length : 0) + 1, '\0');
  if (length > 0)
    glGetShaderInfoLog(shader, length, nullptr, log.data());
  std::cerr << System::Console::yellow << log.data() << System::Console::white << std::endl;
  glDeleteShader(shader);
  throw GLException("\n\n**** GLSL shader failed to compile (%s) ****\n%s\n", name,
                    log[0] != '\0' ? log.data() : "<unknown error>");
}

std::string programLog(GLuint program)
{
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::vector<char> log(size_t(length > 0 ? length : 0) + 1, '\0');
  if (length > 0)
    glGetProgramInfoLog(program, length, nullptr, log.data());
  return std::string(log.data());
}

// Locations of the mesh vertex format's attributes, bound in this order.
const struct
{
  // Two names share location 0, so a vertex shader may call its position input either way but
  // should use just one of them. Names a program does not declare may be bound without error.
  const char *name;
  GLuint location;
} VertexAttributes[] = {
  {"mvf_position", 0}, {"mvf_vertex", 0}, {"mvf_normal", 2}, {"mvf_color0", 3}, {"mvf_color1", 4},
  {"mvf_texcoord0", 8}, {"mvf_texcoord1", 9}, {"mvf_texcoord2", 10}, {"mvf_texcoord3", 11},
  {"mvf_texcoord4", 12}, {"mvf_texcoord5", 13}, {"mvf_texcoord6", 14}, {"mvf_texcoord7", 15},
};

} // namespace

// ---- GLBaseShader ---------------------------------------------------------

void GLBaseShader::end()
{
  glUseProgram(0);
  m_Active = false;
}

void GLBaseShader::terminate()
{
  // The program is already deleted and the fields cleared when the check throws, so calling again
  // does nothing.
  terminateNoCheck();
  CADMO_GL_CHECK_ERROR;
}

void GLBaseShader::terminateNoCheck()
{
  if (m_Program == 0)
    return;
  // OpenGL puts off deleting a program that is in use, so it is unbound first. This unbinds
  // whichever program is current, even one that belongs to another object.
  glUseProgram(0);
  glDeleteProgram(m_Program);
  m_Program = 0;
  m_Active = false;
}

// m_Strict is not exchanged: each object keeps its own setting. Parameters still point to the same
// shader object afterwards, but their locations came from the earlier program, so they must be
// initialised again, as AutoBindShader does through bindParameters.
void GLBaseShader::swapProgram(GLBaseShader &other)
{
  std::swap(m_Program, other.m_Program);
  std::swap(m_Active, other.m_Active);
}

// ---- GLShader -------------------------------------------------------------

void GLShader::init(const char *vertexSource, const char *fragmentSource, const std::string *geometrySource)
{
  m_Program = glCreateProgram();
  std::vector<GLuint> shaders;
  // The order matches stages below; a null source skips its stage.
  const char *sources[] = {vertexSource, fragmentSource, geometrySource ? geometrySource->c_str() : nullptr};
  const GLenum stages[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};
  auto deleteShaders = [&shaders] {
    for (GLuint s : shaders)
      glDeleteShader(s);
  };
  for (int i = 0; i < 3; ++i) {
    if (!sources[i])
      continue;
    try {
      shaders.push_back(compileStage(sources[i], stages[i]));
    } catch (...) {
      // Stages compiled before the failing one are deleted here, since compileStage deletes only
      // its own shader. Those already attached are merely marked and go when the program is
      // deleted.
      deleteShaders();
      throw;
    }
    glAttachShader(m_Program, shaders.back());
  }
  try {
    CADMO_GL_CHECK_ERROR;
    // Attribute locations take effect at the next link, so they must be bound before
    // glLinkProgram.
    for (const auto &a : VertexAttributes)
      glBindAttribLocation(m_Program, a.location, a.name);
    CADMO_GL_CHECK_ERROR;
  } catch (...) {
    deleteShaders();
    throw;
  }
  glLinkProgram(m_Program);
  GLint status = GL_FALSE;
  glGetProgramiv(m_Program, GL_LINK_STATUS, &status);
  // The shader objects are not needed afterwards, linked or not.
  deleteShaders();
  if (status != GL_TRUE) {
    std::cout << "**** GLSL program failed to link ****" << std::endl;
    // The log belongs to the program, so it is read while the program still exists.
    std::string log = programLog(m_Program);
    throw GLException("\n\n**** GLSL program failed to link (%s) ****\n%s", name(), log.c_str());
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


// ---- GLCompute ------------------------------------------------------------

void GLCompute::init(const char *computeSource)
{
  CADMO_GL_CHECK_ERROR;
  m_Program = glCreateProgram();
  GLuint shader = compileStage(computeSource, GL_COMPUTE_SHADER);
  glAttachShader(m_Program, shader);
  glLinkProgram(m_Program);
  GLint status = GL_FALSE;
  glGetProgramiv(m_Program, GL_LINK_STATUS, &status);
  // A linked program keeps its own executable, so the shader object can go whatever the link
  // status.
  glDeleteShader(shader);
  if (status != GL_TRUE) {
    std::string log = programLog(m_Program);
    throw GLException("\n\n**** GLSL compute shader failed to link (%s) ****\n%s", name(), log.c_str());
  }
  glUseProgram(0);
  CADMO_GL_CHECK_ERROR;
}

void GLCompute::authorize() const
{
  if (!isReady())
    throw GLException("GLCompute::authorize - shader used without having been initialized !");
}

void GLCompute::begin()
{
  authorize();
  glUseProgram(m_Program);
  m_Active = true;
}

void GLCompute::run(const Math::v3i &numGroups)
{
  authorize();
  if (!m_Active)
    throw GLException("GLCompute::run - must be enclosed in-between begin/end calls");
  // The counts are work groups, not invocations: with a local size of 8, covering 100 items along
  // one axis takes 13 groups (104 invocations).
  glDispatchCompute(GLuint(numGroups[0]), GLuint(numGroups[1]), GLuint(numGroups[2]));
}


// ---- GLParameter ----------------------------------------------------------

void GLParameter::init(const GLBaseShader &shader, const char *uniformName)
{
  if (!shader.isReady())
    throw GLException("GLParameter::init - shader '%s' - Shader is not ready ! (call init before load parameters)",
                      shader.name());
  // The address is stored, so the shader object must outlive this parameter and stay in place.
  // Strictness is copied below, so a later setStrict does not reach this parameter until init runs
  // again.
  m_Shader = &shader;
  m_Location = glGetUniformLocation(shader.glId(), uniformName);
  m_Strict = shader.isStrict();
  if (m_Location == -1 && m_Strict)
    throw GLException("GLParameter::init - shader '%s' - parameter '%s' does not exist !", shader.name(),
                      uniformName);
}

// The active test comes before the location test, so even a parameter whose uniform is missing
// throws when set outside begin and end. The setters write to the program current in OpenGL, not
// to m_Shader by name, so begin/end pairs of different programs must not overlap.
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

// Matrix4x4 stores rows one after the other, GLSL expects columns: transposed.
void GLParameter::set(const Math::Matrix4x4<float> &m)
{
  // GL_TRUE asks for the transposition: data()[3], row 0 and column 3, is read in GLSL as m[3][0].
  if (authorize())
    glUniformMatrix4fvARB(m_Location, 1, GL_TRUE, m.data());
}

void GLParameter::set(const Math::v3i &v)
{
  if (authorize())
    glUniform3iARB(m_Location, v[0], v[1], v[2]);
}

void GLParameter::set(const Math::v4i &v)
{
  if (authorize())
    glUniform4iARB(m_Location, v[0], v[1], v[2], v[3]);
}

void GLParameter::set(const Math::v2f &v)
{
  if (authorize())
    glUniform2fARB(m_Location, v[0], v[1]);
}

void GLParameter::set(const Math::v3f &v)
{
  if (authorize())
    glUniform3fARB(m_Location, v[0], v[1], v[2]);
}

void GLParameter::set(const Math::v4f &v)
{
  if (authorize())
    glUniform4fARB(m_Location, v[0], v[1], v[2], v[3]);
}

// The overload decides the OpenGL call, and it must suit the GLSL type: samplers take this int
// form, while a uint uniform needs the unsigned one.
void GLParameter::set(int v)
{
  if (authorize())
    glUniform1iARB(m_Location, v);
}

// The unsigned uniform of the GPU shader 4 extension, by its core name.
void GLParameter::set(unsigned int v)
{
  if (authorize())
    glUniform1ui(m_Location, v);
}

void GLParameter::set(float v)
{
  if (authorize())
    glUniform1fARB(m_Location, v);
}

void GLParameter::set(bool v)
{
  // GLSL bool uniforms have no upload call of their own and accept integers, 0 being false.
  if (authorize())
    glUniform1iARB(m_Location, v ? 1 : 0);
}

void GLParameter::setArray(const int *values, unsigned count)
{
  if (authorize())
    glUniform1ivARB(m_Location, GLsizei(count), values);
}

void GLParameter::setArray(const float *values, unsigned count)
{
  if (authorize())
    glUniform1fvARB(m_Location, GLsizei(count), values);
}

void GLParameter::setArray(const Math::v3f *values, unsigned count)
{
  // The upload reads count * 3 consecutive floats from the first element, 12 for a count of 4, so
  // padding inside v3f would shift every later vector.
  static_assert(sizeof(Math::v3f) == 3 * sizeof(float), "three packed floats");
  if (authorize())
    glUniform3fvARB(m_Location, GLsizei(count), values[0].data());
}

} // namespace GLHelpers
} // namespace Cadmo
