// The dexel buffer's read-backs: every fragment as a point.
#include "DexelBuffer.h"

#include "DexelPassHelpers.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>

using Cadmo::GLHelpers::GLTexBuffer;
using namespace dexelPass;

namespace {

typedef Cadmo::Math::Matrix4x4<float> t_Matrix;
typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>> t_PassTarget;

// Depth test and face culling off for a pass, as they were afterwards.
struct PassState
{
  // These initialisers run before the constructor's body, so they record the state from before the
  // pass. The scissor test is only recorded here and put back at the end.
  GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  GLboolean cullFace = glIsEnabled(GL_CULL_FACE);
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  PassState()
  {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
  }
  ~PassState()
  {
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    }
    if (cullFace) {
      glEnable(GL_CULL_FACE);
    }
    if (scissor) {
      glEnable(GL_SCISSOR_TEST);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }
};

} // namespace

// Replaces the contents of 'out' with three floats per fragment and returns the number the pass
// counted. The lists must have been drawn with the current matrices, as the view box and the model
// matrix are handed to the program to place the points.
int DexelBuffer::getFragments(GLTexBuffer &out)
{
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  ViewportGuard viewport;
  const Cadmo::Geometry::AAB<3, float> b = viewBox();
  const unsigned V = m_Res;
  const unsigned n = readNumInserted();
  // Room for a full square of points, with one extra row and column: 100 fragments give a side of
  // 11 and 121 places. No fragments still give one place, so the buffer is never of size 0.
  const uint64_t side = uint64_t(std::ceil(std::sqrt(double(n)))) + 1;
  // The buffer's size is a 32-bit byte count.
  const uint64_t capacity = std::min<uint64_t>(side * side, 0xFFFFFFFFu / 12);
  out.terminate();
  out.init(unsigned(capacity * 12), GL_R32F);

  BoundCounter counter(1);
  t_PassTarget target(V, V);
  target.bind();
  glViewport(0, 0, GLsizei(V), GLsizei(V));
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  {
    // Scoped to this block, so the GL state is back before the target is unbound.
    PassState state;
    auto &p = m_GetFragsProgram;
    p.begin();
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    p.param("V").set(V);
    p.param("u_XMin").set(b.mins[0]);
    p.param("u_YMin").set(b.mins[1]);
    p.param("u_ZMin").set(b.mins[2]);
    p.param("u_XMax").set(b.maxs[0]);
    p.param("u_YMax").set(b.maxs[1]);
    p.param("u_ZMax").set(b.maxs[2]);
    p.param("u_Transform").set(m_Model.inverse());
    p.param("u_MaxNumFrags").set(unsigned(capacity));
    p.param("u_Records").set(1);
    p.param("u_Destination").set(2);
    glBindImageTexture(1, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(2, out.texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    CADMO_GL_CHECK_ERROR;
    drawQuadPass();
    p.end();
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32F);
  }
  // Makes the points written by the shader visible to whoever reads 'out' next.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  target.unbind();
  const uint32_t count = counter.read();
  CADMO_GL_CHECK_ERROR;
  // Capped so that the unsigned count cannot turn negative as an int.
  return int(std::min<uint32_t>(count, 0x7FFFFFFFu));
}
