// The dexel buffer's read-backs: every fragment as a point, and the voxels
// that the resolved scene covers inside a box.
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

// Records of 12 bytes in at most just under 500 MiB.
const uint64_t e_MaxVoxelRecords = 43690666;

// The nearest integer, halves away from zero.
long nearest(double v)
{
  return std::lround(v);
}

// Depth test and face culling off for a pass, as they were afterwards.
struct PassState
{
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

int DexelBuffer::getFragments(GLTexBuffer &out)
{
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  ViewportGuard viewport;
  const Cadmo::Geometry::AAB<3, float> b = viewBox();
  const unsigned V = m_Res;
  const unsigned n = readNumInserted();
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
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  target.unbind();
  const uint32_t count = counter.read();
  CADMO_GL_CHECK_ERROR;
  return int(std::min<uint32_t>(count, 0x7FFFFFFFu));
}

uint64_t DexelBuffer::voxelRecordCapacity(int nx, int ny, int nz)
{
  if (nx <= 0 || ny <= 0 || nz <= 0) {
    return 0;
  }
  return std::min<uint64_t>(12 * uint64_t(nx) * uint64_t(ny) * uint64_t(nz), e_MaxVoxelRecords);
}

DexelBuffer::VoxelSpan DexelBuffer::voxelSpan(const Cadmo::Geometry::AAB<3, float> &box) const
{
  const Cadmo::Geometry::AAB<3, float> b = viewBox();
  const double e = std::max(double(b.maxs[0]) - b.mins[0], double(b.maxs[1]) - b.mins[1]);
  const double scale = double(m_Res) / e;
  VoxelSpan span;
  for (int a = 0; a < 3; ++a) {
    span.first[a] = nearest((double(box.mins[a]) - b.mins[a]) * scale);
    span.last[a] = nearest((double(box.maxs[a]) - b.mins[a]) * scale);
  }
  // Depth is not sampled by pixels: a box of some depth holds at least one
  // layer, however thin.
  if (span.last[2] <= span.first[2] && box.maxs[2] > box.mins[2]) {
    span.last[2] = span.first[2] + 1;
  }
  return span;
}

void DexelBuffer::toVoxels(const Cadmo::Geometry::AAB<3, float> &box, Cadmo::Memory::Array::Array<t_VoxelRecord> &out,
                           int &nx, int &ny, int &nz)
{
  const Cadmo::Geometry::AAB<3, float> b = viewBox();
  const unsigned V = m_Res;
  const VoxelSpan span = voxelSpan(box);
  const long i0 = span.first[0], j0 = span.first[1], k0 = span.first[2];
  const long i1 = span.last[0], j1 = span.last[1], k1 = span.last[2];
  nx = span.count(0);
  ny = span.count(1);
  nz = span.count(2);
  if (nx <= 0 || ny <= 0 || nz <= 0) {
    // Nothing lies inside a box without voxels.
    out.allocate(0);
    return;
  }
  // Columns of the box that lie on the grid: the only pixels run.
  const long x0 = std::max<long>(i0, 0), y0 = std::max<long>(j0, 0);
  const long x1 = std::min<long>(i1, long(V)), y1 = std::min<long>(j1, long(V));
  if (x1 <= x0 || y1 <= y0) {
    out.allocate(0);
    return;
  }

  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  ViewportGuard viewport;
  GLTexBuffer resolved;
  resolveInto(0.001f, resolved);
  const uint64_t capacity = voxelRecordCapacity(nx, ny, nz);
  GLTexBuffer voxels(unsigned(capacity * 12), GL_R32UI);
  CADMO_GL_CHECK_ERROR;

  BoundCounter counter(1);
  t_PassTarget target(V, V);
  target.bind();
  glViewport(0, 0, GLsizei(V), GLsizei(V));
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  {
    PassState state;
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(x0), GLint(y0), GLsizei(x1 - x0), GLsizei(y1 - y0));
    const double depthRange = double(b.maxs[2]) - b.mins[2];
    auto &p = m_ToVoxelsProgram;
    p.begin();
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    p.param("V").set(V);
    p.param("u_XMin").set(int(i0));
    p.param("u_YMin").set(int(j0));
    p.param("u_ZMin").set(float((double(box.mins[2]) - b.mins[2]) / depthRange));
    p.param("u_ZMax").set(float((double(box.maxs[2]) - b.mins[2]) / depthRange));
    p.param("u_ZRes").set(nz);
    p.param("u_MaxNumVoxels").set(unsigned(capacity));
    p.param("u_Records").set(1);
    p.param("u_Voxels").set(2);
    glBindImageTexture(1, resolved.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(2, voxels.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    CADMO_GL_CHECK_ERROR;
    drawQuadPass();
    p.end();
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  }
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  target.unbind();
  CADMO_GL_CHECK_ERROR;
  const uint32_t v = counter.read();
  if (v > capacity) {
    throw Cadmo::Errors::Fatal("exceeded max. number of voxels");
  }
  out.allocate(v);
  if (v > 0) {
    readWords(voxels, 0, 3 * v, out.data());
  }
  CADMO_GL_CHECK_ERROR;
}
