/*
 * Lists the cells a mesh surface crosses by drawing the mesh and letting its fragments append
 * records to a storage buffer. The constructor compiles the program and sizes the counter and the
 * list once; extract sizes and clears the volume for its resolution, draws three views, then reads
 * the counter and downloads that many records. PassTarget holds the framebuffer state only while
 * the views are drawn. The counter may run past the list's limit, so it is compared with the limit
 * before a record is read.
 */
#include "SurfaceVoxelExtractor.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/GPUMesh/MeshRenderer.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Quaternion.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"

#include <cmath>

namespace {
#include "synthesizer/SurfaceVoxelExtractor_sh_pieces.inc"

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;

typedef Cadmo::Mesh::TriangleMesh_generic<SurfaceVoxelExtractor::t_VertexData> t_Mesh;
// The renderer takes three floats of position and three of normal, the same layout as
// t_VertexData, so the two types must change together.
typedef Cadmo::Mesh::MeshRenderer<Cadmo::GPUMesh::MVF_pos3_nrm3> t_Renderer;

// The R x R colour target of the passes, and the caller's framebuffer and
// fragment tests, given back on every way out.
class PassTarget
{
public:
  explicit PassTarget(int size)
  {
    // Draw and read bindings are saved apart, because binding GL_FRAMEBUFFER below replaces both
    // and the caller may have had two different ones.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_Draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_Read);
    m_Depth = glIsEnabled(GL_DEPTH_TEST);
    m_Stencil = glIsEnabled(GL_STENCIL_TEST);
    m_Scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGenRenderbuffers(1, &m_Colour);
    glBindRenderbuffer(GL_RENDERBUFFER, m_Colour);
    // One pixel stands for one column of cells along the view, so the target is as wide and high
    // as the grid.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &m_Framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Colour);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    // Hidden fragments count too, as a cell behind another surface is still a surface cell; a
    // leftover scissor box would cut off whole columns.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    CADMO_GL_CHECK_ERROR;
  }
  ~PassTarget()
  {
    // The caller's bindings go back first, so the framebuffer is no longer bound when it is
    // deleted.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_Draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_Read));
    glDeleteFramebuffers(1, &m_Framebuffer);
    glDeleteRenderbuffers(1, &m_Colour);
    setEnabled(GL_DEPTH_TEST, m_Depth);
    setEnabled(GL_STENCIL_TEST, m_Stencil);
    setEnabled(GL_SCISSOR_TEST, m_Scissor);
  }
  PassTarget(const PassTarget &) = delete;
  PassTarget &operator=(const PassTarget &) = delete;

private:
  static void setEnabled(GLenum cap, GLboolean on)
  {
    if (on)
      glEnable(cap);
    else
      glDisable(cap);
  }

  // The caller's state as the constructor found it, before any change of its own.
  GLint m_Draw = 0;
  GLint m_Read = 0;
  GLboolean m_Depth = GL_FALSE;
  GLboolean m_Stencil = GL_FALSE;
  GLboolean m_Scissor = GL_FALSE;
  GLuint m_Colour = 0;
  GLuint m_Framebuffer = 0;
};

} // namespace

// The program SurfaceVoxelExtractor_sh and its uniforms.
struct SurfaceVoxelExtractor::Program
{
  Cadmo::GLHelpers::GLShader shader;
  Cadmo::GLHelpers::GLParameter u_ModelView;
  Cadmo::GLHelpers::GLParameter u_Projection;
  Cadmo::GLHelpers::GLParameter u_voxelCounter;
  Cadmo::GLHelpers::GLParameter u_resolution;
  Cadmo::GLHelpers::GLParameter u_capacity;

  Program()
  {
    using Cadmo::GLHelpers::loadShaderSource;
    // This piece opens both stages, since GLSL accepts a #version directive only ahead of all
    // other code.
    const std::string version = loadShaderSource(SurfaceVoxelExtractor_sh_extractor_version);
    const std::string vertex = version + loadShaderSource(SurfaceVoxelExtractor_sh_extractor_vertex);
    const std::string fragment = version + loadShaderSource(SurfaceVoxelExtractor_sh_volume) + "\n" +
                                 loadShaderSource(SurfaceVoxelExtractor_sh_voxel_list) +
                                 loadShaderSource(SurfaceVoxelExtractor_sh_extractor_fragment);
    shader.init(vertex.c_str(), fragment.c_str());
    // The atomic counter is no uniform the linker reports.
    shader.setStrict(false);
    // Looked up after the link, because uniform locations exist only in a linked program.
    u_ModelView.init(shader, "u_ModelView");
    u_Projection.init(shader, "u_Projection");
    u_voxelCounter.init(shader, "u_voxelCounter");
    u_resolution.init(shader, "u_resolution");
    u_capacity.init(shader, "u_capacity");
  }
};

SurfaceVoxelExtractor::SurfaceVoxelExtractor()
{
  shaders_.reset(new Program());
  m_Counter.resize(1);
  // Sized once for the largest result, 1,000,000 records of 32 bytes; the volume depends on the
  // resolution and is sized in extract.
  m_VoxelList.resize(MAX_POINTCOUNT);
}

// Defined here, where Program is complete, as the unique_ptr needs the full type to delete it.
SurfaceVoxelExtractor::~SurfaceVoxelExtractor()
{
  CADMO_ASSERT(shaders_ != nullptr);
}

// Clamps to the size of the list: 2,000,000 becomes 1,000,000. With 0, extract fails for each mesh
// that claims a cell.
void SurfaceVoxelExtractor::setLimit(unsigned limit)
{
  m_Limit = limit < MAX_POINTCOUNT ? limit : MAX_POINTCOUNT;
}

std::vector<SurfaceVoxel> SurfaceVoxelExtractor::extract(const Cadmo::Mesh::TriangleMesh &mesh, int resolution)
{
  const int R = resolution;
  if (R < 1 || R > e_MaxResolution) {
    throw Cadmo::Errors::Fatal("[SurfaceVoxelExtractor] resolution %d outside 1 ... %d", R, e_MaxResolution);
  }
  // The cast below reads the source vertices through this format, so it has to exist.
  if (mesh.mvf().isNull()) {
    throw Cadmo::Errors::Fatal("[SurfaceVoxelExtractor] the mesh has no vertex format");
  }

  // 1-2. A copy of position and normal, normalised into the unit cube.
  std::unique_ptr<Cadmo::Mesh::MVF> format(Cadmo::Mesh::MVF::newPositionNormal());
  std::unique_ptr<t_Mesh> copy(mesh.cast<t_VertexData>(format.get(), mesh.mvf().raw()));
  // Ends an empty mesh before a GPU mesh or a volume is made, with the same message as a draw that
  // claims no cell.
  if (copy->numTriangles() == 0) {
    throw Cadmo::Errors::Fatal("[SurfaceVoxelExtractor] no surface voxel at resolution %d", R);
  }
  // The factor 0.999 leaves a margin, so the centred surface stays off the outer faces of the
  // cube, where a cell index could reach R.
  copy->scaleToUnitCube(0.999f, true);
  copy->centerOn(v3f(0.5f, 0.5f, 0.5f));

  // 3-5. The GPU mesh; an empty volume and a zero counter.
  std::unique_ptr<t_Renderer> renderer(new t_Renderer(*copy));
  // Multiplied as size_t because the byte size outgrows 32 bits: R = 1024 gives 1,073,741,824
  // cells of 4 bytes. The upload below needs a host copy just as large.
  const size_t cells = size_t(R) * size_t(R) * size_t(R);
  m_Volume.resize(cells);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  m_Volume.upload(std::vector<int32_t>(cells, -1));
  m_Counter.upload(std::vector<uint32_t>(1, 0u));
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  CADMO_GL_CHECK_ERROR;

  {
    // Lives to the end of this block, so the caller's framebuffer is back before the count is
    // checked and an error thrown.
    PassTarget target(R);
    // 6.
    glDisable(GL_CULL_FACE);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_VoxelList.id());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_Volume.id());
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, m_Counter.id());

    // 7. T moves the unit cube onto [-0.5, 0.5]^3; P maps that onto the clip
    // cube with z reversed.
    const m4x4f T = Cadmo::Math::translationMatrix(v3f(-0.5f, -0.5f, -0.5f));
    // With T, the point (0.25, 0.5, 1) becomes (-0.25, 0, 0.5) and then (-0.5, 0, -1) in clip
    // space; w stays 1, so there is no perspective.
    const m4x4f P(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1);
    // A quaternion takes half the angle, so 45 degrees here makes quarter turns about x and y.
    const float s = std::sin(float(M_PI) / 4.0f), c = std::cos(float(M_PI) / 4.0f);
    const m4x4f Rx = Cadmo::Math::Quaternion(s, 0, 0, c).toMatrix();
    const m4x4f Ry = Cadmo::Math::Quaternion(0, s, 0, c).toMatrix();
    Program &program = *shaders_;
    program.shader.begin();
    program.u_resolution.set(R);
    program.u_capacity.set(m_Limit);
    program.u_Projection.set(P);
    // 8-10. Looking along z, along y, along x.
    const m4x4f views[3] = {T, Rx * T, Ry * T};
    // A triangle seen edge-on gives few or no fragments, but on at least one of the three axes it
    // shows no less than about 0.577 of its area. T is applied before the turns, so they pivot on
    // the cube's centre.
    for (const m4x4f &view : views) {
      glViewport(0, 0, R, R);
      program.u_ModelView.set(view);
      renderer->render();
      // Makes the claims of this view visible to the next, which may reach the same cells.
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
    program.shader.end();

    // 11.
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glEnable(GL_CULL_FACE);
    CADMO_GL_CHECK_ERROR;
  }

  // 12-13. The claimed cells, all of which must have been written.
  const uint32_t count = m_Counter.download(1)[0];
  // A mesh with triangles can still end here, when no triangle covers a pixel centre in any view.
  if (count == 0) {
    throw Cadmo::Errors::Fatal("[SurfaceVoxelExtractor] no surface voxel at resolution %d", R);
  }
  // Claims past the limit are counted without a record, so a partial list is refused: with a limit
  // of 100, 101 claims throw.
  if (count > m_Limit) {
    throw Cadmo::Errors::Fatal("[SurfaceVoxelExtractor] %u surface voxels exceed the limit of %u", count, m_Limit);
  }
  // Records beyond count may be left from an earlier call, so only the first count are read.
  std::vector<SurfaceVoxel> voxels = m_VoxelList.download(count);

  // 14-15.
  orderSurfaceVoxels(voxels);
  return voxels;
}
