/*
 * Appends shaded boxes to a mesh owned by each instance, while the program and its uniforms are
 * shared through a static context that lives from the first instance to the last. Uniform setters
 * write straight into that program, so nothing is remembered per instance. A caller binds the
 * program, sets the uniforms, renders through mesh() and unbinds.
 */
#include "gl/SimpleMesh.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <memory>

namespace {
#include "gl/sh_simplemesh_pieces.inc"

const char *g_VertexOverride = nullptr;
const char *g_FragmentOverride = nullptr;
} // namespace

namespace AutoBindShader {

// The shaded program of SimpleMesh.
class sh_simplemesh
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  Cadmo::GLHelpers::GLParameter pvMatrix;
  Cadmo::GLHelpers::GLParameter alpha;
  Cadmo::GLHelpers::GLParameter clip;
  Cadmo::GLHelpers::GLParameter lighting;

  std::string vertexSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    if (g_VertexOverride)
      return g_VertexOverride;
    return loadShaderSource(sh_simplemesh_vertex_header) + loadShaderSource(sh_simplemesh_common) +
           loadShaderSource(sh_simplemesh_vertex_body);
  }
  std::string fragmentSource() const
  {
    using Cadmo::GLHelpers::loadShaderSource;
    if (g_FragmentOverride)
      return g_FragmentOverride;
    return loadShaderSource(sh_simplemesh_fragment_header) + loadShaderSource(sh_simplemesh_common) +
           loadShaderSource(sh_simplemesh_fragment_body);
  }
  void bindParameters(t_Program &program, bool first)
  {
    pvMatrix.init(program, "pvMatrix");
    alpha.init(program, "alpha");
    clip.init(program, "clip");
    lighting.init(program, "lighting");
  }
};

} // namespace AutoBindShader

struct SimpleMesh::Context
{
  AutoBindShader::Shader<AutoBindShader::sh_simplemesh> sh_simplemesh;
};

int SimpleMesh::s_NumInstances = 0;
SimpleMesh::Context *SimpleMesh::s_Context = nullptr;

SimpleMesh::SimpleMesh()
{
  if (s_NumInstances == 0) {
    CADMO_ASSERT(s_Context == nullptr);
    // Published only once the program is built and set up.
    std::unique_ptr<Context> context(new Context());
    auto &program = context->sh_simplemesh;
    program.init(0, 0, 0);
    // Uniforms are written to the program in use, hence the begin and end around the defaults.
    // alpha and pvMatrix get no value here, so callers set them before drawing.
    program.begin();
    program.lighting.set(1.0f);
    program.clip.set(1.0e9f);
    program.end();
    s_Context = context.release();
  }
  ++s_NumInstances;
  m_Mesh = Cadmo::Memory::Pointer::AutoPtr<t_Mesh>(new t_Mesh());
}

SimpleMesh::~SimpleMesh()
{
  --s_NumInstances;
  // The count is already lowered, so 0 means that no other instance still needs the program.
  if (s_NumInstances == 0) {
    CADMO_ASSERT(s_Context != nullptr);
    s_Context->sh_simplemesh.shader().terminateNoCheck();
    delete s_Context;
    s_Context = nullptr;
  }
}

unsigned SimpleMesh::programId()
{
  return s_Context ? s_Context->sh_simplemesh.shader().glId() : 0;
}

void SimpleMesh::overrideSourcesForTesting(const char *vertex, const char *fragment)
{
  g_VertexOverride = vertex;
  g_FragmentOverride = fragment;
}

void SimpleMesh::bindProgram()
{
  s_Context->sh_simplemesh.begin();
}

void SimpleMesh::unbindProgram()
{
  s_Context->sh_simplemesh.end();
}

void SimpleMesh::setAlpha(float alpha)
{
  // Stays in force for whatever is drawn next with this program, from any instance, until it is
  // set again.
  s_Context->sh_simplemesh.alpha.set(alpha);
}

void SimpleMesh::setLighting(bool lighting)
{
  s_Context->sh_simplemesh.lighting.set(lighting ? 1.0f : 0.0f);
}

void SimpleMesh::setPvMatrix(const Cadmo::Math::Matrix4x4<float> &m)
{
  s_Context->sh_simplemesh.pvMatrix.set(m);
}

void SimpleMesh::addTaperedBox(const Cadmo::Math::v3f &start, const Cadmo::Math::v3f &end,
                               const Cadmo::Math::v3f &u, const Cadmo::Math::v3f &v,
                               const Cadmo::Math::v2f &startSize, const Cadmo::Math::v2f &endSize)
{
  using Cadmo::Math::v3f;
  // Half sizes, because the corners are placed at -1 and +1 around each centre: a startSize of (4,
  // 2) gives d = 2 and c = 1, so Q(1, -1) is start + 2u - v.
  const float d = startSize[0] / 2.0f, c = startSize[1] / 2.0f;
  const float e = endSize[0] / 2.0f, f = endSize[1] / 2.0f;
  auto Q = [&](float su, float sv) { return start + u * (su * d) + v * (sv * c); };
  auto R = [&](float su, float sv) { return end + u * (su * e) + v * (sv * f); };
  // The normal is set once and carried by the six vertices that follow. It comes from the first
  // three corners only, so the second triangle has to lie in the same plane and wind the same way.
  auto face = [this](const v3f &a, const v3f &b, const v3f &c3, const v3f &a2, const v3f &b2, const v3f &c2) {
    m_Mesh->normal(Cadmo::Math::normalize(Cadmo::Math::cross(b - a, c3 - a)));
    m_Mesh->vertex(a);
    m_Mesh->vertex(b);
    m_Mesh->vertex(c3);
    m_Mesh->vertex(a2);
    m_Mesh->vertex(b2);
    m_Mesh->vertex(c2);
  };
  const float m = -1.0f, p = 1.0f;
  // The corner order makes all six normals point outwards when cross(u, v) points from end towards
  // start; with cross(u, v) pointing from start to end they all point inwards.
  face(Q(m, m), R(m, m), R(p, m), Q(m, m), R(p, m), Q(p, m)); // -V side
  face(Q(p, m), R(p, m), R(p, p), Q(p, m), R(p, p), Q(p, p)); // +U side
  face(Q(p, p), R(p, p), R(m, p), Q(p, p), R(m, p), Q(m, p)); // +V side
  face(R(m, m), Q(m, p), R(m, p), R(m, m), Q(m, m), Q(m, p)); // -U side
  face(Q(m, m), Q(p, m), Q(p, p), Q(m, m), Q(p, p), Q(m, p)); // start cap
  face(R(p, p), R(p, m), R(m, m), R(p, p), R(m, m), R(m, p)); // end cap
}
