/*
 * Counts live instances to decide when the one shared program is built and freed, while each
 * instance keeps its own matrices, colour and mesh. The setters only store values; draw sends them
 * to the program and then renders the mesh. The program's texts are joined from stored pieces at
 * build time, unless an override was set beforehand. The count and the shared pointer are plain
 * statics, so instances must be created and destroyed one at a time.
 */
#include "gl/SimpleGeometry.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <memory>

namespace {
#include "gl/sh_simplegeometry_pieces.inc"
} // namespace

namespace {
// Bare pointers, read when the program is built, so the text they point to must stay alive until
// then.
const char *g_VertexOverride = nullptr;
const char *g_FragmentOverride = nullptr;
} // namespace

namespace AutoBindShader {

// The flat-colour program of SimpleGeometry.
class sh_simplegeometry
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  Cadmo::GLHelpers::GLParameter t_matrix;
  Cadmo::GLHelpers::GLParameter p_matrix;
  Cadmo::GLHelpers::GLParameter u_color;

  std::string vertexSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    // An override replaces the whole text of its stage, header and common piece included; the
    // other stage keeps its stored pieces.
    if (g_VertexOverride)
      return g_VertexOverride;
    return loadShaderSource(sh_simplegeometry_vertex_header) + loadShaderSource(sh_simplegeometry_common) +
           loadShaderSource(sh_simplegeometry_vertex_body);
  }
  std::string fragmentSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    if (g_FragmentOverride)
      return g_FragmentOverride;
    return loadShaderSource(sh_simplegeometry_fragment_header) + loadShaderSource(sh_simplegeometry_common) +
           loadShaderSource(sh_simplegeometry_fragment_body);
  }
  void bindParameters(t_Program &program, bool first)
  {
    t_matrix.init(program, "t_matrix");
    p_matrix.init(program, "p_matrix");
    u_color.init(program, "u_color");
  }
};

} // namespace AutoBindShader

struct SimpleGeometry::Context
{
  AutoBindShader::Shader<AutoBindShader::sh_simplegeometry> sh_simplegeometry;
};

int SimpleGeometry::s_NumInstances = 0;
SimpleGeometry::Context *SimpleGeometry::s_Context = nullptr;

SimpleGeometry::SimpleGeometry()
{
  if (s_NumInstances == 0) {
    CADMO_ASSERT(s_Context == nullptr);
    // Published only once the program is built: a failed build leaves no
    // half-made context to the next instance.
    std::unique_ptr<Context> context(new Context());
    context->sh_simplegeometry.init(0, 0, 0);
    s_Context = context.release();
  }
  m_Transform = Cadmo::Math::Matrix4x4<float>::identity();
  m_Projection = Cadmo::Math::Matrix4x4<float>::identity();
  m_Color = Cadmo::Math::v4f(0.0f, 0.0f, 0.0f, 1.0f);
  m_Mesh = Cadmo::Memory::Pointer::AutoPtr<t_Mesh>(new t_Mesh());
  ++s_NumInstances;
}

SimpleGeometry::~SimpleGeometry()
{
  // Tested before the decrement, so 1 means this is the last instance. The program is terminated
  // while the context holding it still exists.
  if (s_NumInstances == 1) {
    CADMO_ASSERT(s_Context != nullptr);
    s_Context->sh_simplegeometry.shader().terminateNoCheck();
    delete s_Context;
    s_Context = nullptr;
  }
  --s_NumInstances;
}

unsigned SimpleGeometry::programId()
{
  return s_Context ? s_Context->sh_simplegeometry.shader().glId() : 0;
}

void SimpleGeometry::overrideSourcesForTesting(const char *vertex, const char *fragment)
{
  // A program already built is unaffected: the new texts count once the last instance is gone and
  // another one is created.
  g_VertexOverride = vertex;
  g_FragmentOverride = fragment;
}

void SimpleGeometry::draw(bool bindProgram)
{
  auto &program = s_Context->sh_simplegeometry;
  if (bindProgram) {
    program.begin();
    // Sent on every bound draw, because the shared program may still hold the values of another
    // instance.
    program.t_matrix.set(m_Transform);
    program.p_matrix.set(m_Projection);
    program.u_color.set(m_Color);
  }
  m_Mesh->render();
  if (bindProgram) {
    program.end();
  }
}

void SimpleGeometry::setColor(float red, float green, float blue, float alpha)
{
  m_Color = Cadmo::Math::v4f(red, green, blue, alpha);
}

void SimpleGeometry::setTransform(const Cadmo::Math::Matrix4x4<float> &m)
{
  m_Transform = m;
}

void SimpleGeometry::setProjection(const Cadmo::Math::Matrix4x4<float> &m)
{
  m_Projection = m;
}
