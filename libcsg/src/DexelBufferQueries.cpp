// The dexel buffer's measuring queries: the view fitted to the scene, the
// tight box of the solid, its volume and centre of mass, and the free
// functions that make buffers for a scene, a voxel size or a tile.
#include "DexelBuffer.h"

#include "DexelPassHelpers.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <iostream>

using Cadmo::GLHelpers::GLTexBuffer;
using namespace Cadmo::System;
using namespace dexelPass;

namespace {

typedef Cadmo::Geometry::AAB<3, float> t_Box;
typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

// ortho(x0, x1, y0, y1, z0, z1): the box onto [-1,1]^3, z0 on the near plane
// (so that list depth grows towards z0).
t_Matrix ortho(float x0, float x1, float y0, float y1, float z0, float z1)
{
  // Each axis is scaled and shifted on its own: x from 0 to 10 becomes 0.2 * x - 1. Equal bounds
  // on an axis would divide by zero.
  return t_Matrix(2 / (x1 - x0), 0, 0, -(x1 + x0) / (x1 - x0), 0, 2 / (y1 - y0), 0, -(y1 + y0) / (y1 - y0), 0, 0,
                  2 / (z1 - z0), -(z1 + z0) / (z1 - z0), 0, 0, 0, 1);
}

// A box without extent on one axis is empty too, and the negated comparison makes NaN bounds count
// as empty.
bool isEmpty(const t_Box &b)
{
  for (int k = 0; k < 3; ++k) {
    if (!(b.mins[k] < b.maxs[k])) {
      return true;
    }
  }
  return false;
}

// One more than the largest 24-bit depth word. The reduction gets it as MAX_POSSIBLE_DEPTH, and
// its reciprocal turns depth words into fractions of the view's depth.
const uint32_t e_NeutralDepth = 1u << 24;

// The viewport limit: resolutions at or above it become the limit minus 2.
unsigned limitToViewport(unsigned r)
{
  int dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  // The smaller dimension counts because the views are square in pixels. With a limit of 16384,
  // 16383 passes unchanged and 16384 becomes 16382.
  const int limit = std::min(dims[0], dims[1]);
  if (r >= unsigned(limit)) {
    return unsigned(std::max(1, limit - 2));
  }
  return r;
}

} // namespace

// Draws the scene once over its whole bounding box, measures the solid in those lists, then
// narrows the projection to a square about it. Only the projection changes at the end: the lists
// still belong to the wide view, so the caller must staxelize again before reading them through
// the new one. Returns false when no tried resolution succeeded, and then leaves tightBox
// untouched.
bool DexelBuffer::fitViewToScene(t_Box *tightBox, int maxResolution, bool sayEmpty)
{
  const t_Box box = m_Context->boundingBox(m_Model);
  const t_Matrix model = m_Model;
  int r = maxResolution;
  for (;;) {
    setStaxelRes(unsigned(r));
    setProjectionMatrix(ortho(box.mins[0], box.maxs[0], box.mins[1], box.maxs[1], box.mins[2] - 1, box.maxs[2] + 1));
    setViewMatrix(t_Matrix::identity());
    setModelMatrix(model);
    const bool ok = staxelizeScene(false);
    r /= 2;
    if (ok) {
      break;
    }
    // r is already halved here. Starting from 1024, the tries are 1024, 512 and 256; after the
    // last one r is 128 and the search ends.
    if (r < 256) {
      return false;
    }
  }
  const t_Box t = computeTightBox();
  if (sayEmpty && isEmpty(t)) {
    std::cerr << Console::cyan << "scene is empty" << Console::gray << std::endl;
  }
  if (tightBox != nullptr) {
    *tightBox = t;
  }
  setProjectionMatrix(squareViewAbout(t, box));
  return true;
}

// The longer side of t sets both extents, which keeps pixels square. For x 0 to 10 and y 0 to 4, h
// is 5 and the view spans x 0 to 10 and y -3 to 7. The depth range comes from the full box with a
// margin of 1 at each end.
DexelBuffer::t_Matrix DexelBuffer::squareViewAbout(const t_Box &t, const t_Box &box)
{
  const float h = std::max(t.maxs[0] - t.mins[0], t.maxs[1] - t.mins[1]) * 0.5f;
  const float cx = (t.mins[0] + t.maxs[0]) * 0.5f;
  const float cy = (t.mins[1] + t.maxs[1]) * 0.5f;
  return ortho(cx - h, cx + h, cy - h, cy + h, box.mins[2] - 1, box.maxs[2] + 1);
}

// Works in three steps: one pass writes six words per pixel, further passes shrink that grid to a
// single pixel, and the six words left are read back and scaled to view coordinates. It measures
// the lists as last drawn, so the projection must still be the one they were drawn with.
t_Box DexelBuffer::computeTightBox()
{
  ViewportGuard viewport;
  ensurePassTarget();
  const unsigned V = m_Res;
  // The pass's draws are done before the boxes' buffers are made, so that
  // the renderer's memory for them is given back first. The second buffer
  // receives the first halved grid and what follows.
  const uint64_t half = (uint64_t(V) + 1) / 2;
  glFinish();
  // A pixel takes six 32-bit words, hence 24 bytes. At V = 1024 the first buffer holds 1024 * 1024
  // pixels and the second 512 * 512.
  GLTexBuffer b0(unsigned(24 * uint64_t(V) * uint64_t(V)), GL_R32UI), b1(unsigned(24 * half * half), GL_R32UI);
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean blend = glIsEnabled(GL_BLEND);
  const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);

  m_PassTarget->bind();
  glViewport(0, 0, GLsizei(V), GLsizei(V));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // The lists were written by shaders, so those writes must be visible before this pass reads them
  // as images.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);

  // Every pixel's box of region changes.
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  {
    auto &p = m_BoxProgram;
    p.begin();
    Cadmo::GLHelpers::GLParameter box;
    box.init(p.shader(), "u_Box");
    box.set(4);
    glBindImageTexture(4, b0.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    p.param("u_PrimIds2CSGIds").set(5);
    glBindImageTexture(5, m_PrimIds2CSGIds.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    p.param("ZNear").set(zNear);
    p.param("ZFar").set(zFar);
    p.param("Opacity").set(0.0f);
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    p.param("V").set(V);
    p.param("u_Records").set(1);
    glBindImageTexture(1, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    CADMO_GL_CHECK_ERROR;
    drawQuadPass();
    p.end();
    for (unsigned unit : {1u, 4u, 5u}) {
      glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    }
    // The reduction reads the boxes as an image next, so the writes of this pass have to be
    // finished for it.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }

  // Halved until one pixel is left: O(V^2) over log V passes.
  GLTexBuffer *source = &b0, *destination = &b1;
  {
    auto &p = m_BoxReduceProgram;
    p.begin();
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    unsigned prev = V;
    // Rounding up keeps the last column and row of an odd grid: 5 pixels shrink to 3, then 2, then
    // 1. With V = 1 there is still one pass, so the result always ends up in a destination buffer.
    unsigned n = (V + 1) / 2;
    for (;;) {
      glViewport(0, 0, GLsizei(n), GLsizei(n));
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      p.param("MAX_POSSIBLE_DEPTH").set(e_NeutralDepth);
      p.param("V").set(int(n));
      p.param("V_prev").set(int(prev));
      prev = n;
      p.param("u_BoxIn").set(0);
      p.param("u_BoxOut").set(1);
      glBindImageTexture(0, source->texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
      glBindImageTexture(1, destination->texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
      CADMO_GL_CHECK_ERROR;
      drawQuadPass();
      glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
      glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      // Leaving before the swap matters: destination then still names the buffer just written,
      // which is the one read back below.
      if (n == 1) {
        break;
      }
      n = (n + 1) / 2;
      std::swap(source, destination);
    }
    p.end();
  }
  m_PassTarget->unbind();
  if (depthTest) {
    glEnable(GL_DEPTH_TEST);
  }
  if (blend) {
    glEnable(GL_BLEND);
  }
  if (cullFace) {
    glEnable(GL_CULL_FACE);
  }
  syncMemoryBarrier(GL_ALL_BARRIER_BITS);
  uint32_t w[6] = {0, 0, 0, 0, 0, 0};
  // Words 0 and 1 are the first column and row with solid, 3 and 4 the last ones; words 2 and 5
  // are the smallest and largest depth.
  readWords(*destination, 0, 6, w);
  CADMO_GL_CHECK_ERROR;

  const t_Box vb = viewBox();
  const float fv = float(V);
  const float unit = 1.0f / float(e_NeutralDepth);
  const float top = float(e_NeutralDepth - 1);
  // A pixel holds solid when its centre does: the solid's edge lies within
  // half a pixel of the outer edges of the first and last such pixels.
  t_Box out;
  // Depth grows towards the near plane, so the largest depth, w[5], gives the lower z and w[2] the
  // upper one, each widened by one depth step. Across, the last pixel counts whole: with V = 100
  // and a view from 0 to 50, columns 10 to 19 give x from 5 to 10.
  out.mins = Cadmo::Math::v3f(float(w[0]) / fv * (vb.maxs[0] - vb.mins[0]) + vb.mins[0],
                              float(w[1]) / fv * (vb.maxs[1] - vb.mins[1]) + vb.mins[1],
                              ((top - float(w[5])) - 1) * unit * (vb.maxs[2] - vb.mins[2]) + vb.mins[2]);
  out.maxs = Cadmo::Math::v3f((float(w[3]) + 1) / fv * (vb.maxs[0] - vb.mins[0]) + vb.mins[0],
                              (float(w[4]) + 1) / fv * (vb.maxs[1] - vb.mins[1]) + vb.mins[1],
                              ((top - float(w[2])) + 1) * unit * (vb.maxs[2] - vb.mins[2]) + vb.mins[2]);
  return out;
}

// Resolves the lists into a temporary buffer, lets one pass add up four integer sums over the
// pixels and scales them on the CPU. The view must be square, as squareViewAbout makes it, because
// the pixel width found along x is used for y too.
DexelBuffer::VolumeAndCenter DexelBuffer::computeVolumeAndCenterOfMass()
{
  ViewportGuard viewport;
  ensurePassTarget();
  GLTexBuffer resolved;
  resolveInto(0.001f, resolved);
  // Four sums of two words each (low, high).
  GLTexBuffer sums(32, GL_R32UI);
  // The pass gets this buffer for reading and writing, so the sums have to start from 0.
  zeroFill(sums);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);

  m_PassTarget->bind();
  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glClearColor(0, 0, 1, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  auto &p = m_VolumeProgram;
  p.begin();
  p.param("u_Projection").set(quadProjection());
  p.param("u_View").set(t_Matrix::identity());
  p.param("u_Model").set(t_Matrix::identity());
  p.param("V").set(m_Res);
  p.param("u_Records").set(1);
  p.param("u_Volume").set(2);
  glBindImageTexture(1, resolved.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  glBindImageTexture(2, sums.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  CADMO_GL_CHECK_ERROR;
  drawQuadPass();
  p.end();
  glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
  m_PassTarget->unbind();
  if (depthTest) {
    glEnable(GL_DEPTH_TEST);
  }
  if (cullFace) {
    glEnable(GL_CULL_FACE);
  }
  syncMemoryBarrier(GL_ALL_BARRIER_BITS);
  uint32_t w[8];
  readWords(sums, 0, 8, w);
  CADMO_GL_CHECK_ERROR;

  double s[4];
  for (int i = 0; i < 4; ++i) {
    // The high word counts multiples of 2^32: low 5 and high 2 make 8589934597.
    s[i] = double(w[2 * i]) + double(w[2 * i + 1]) * 4294967296.0;
  }
  const t_Box vb = viewBox();
  const double px = (double(vb.maxs[0]) - double(vb.mins[0])) / double(m_Res);
  // Lengths along the rays are summed in 1024ths of the view's depth. With px = 1 and a depth of
  // 51.2, dz is 0.05 and s[0] = 2000 means a volume of 100.
  const double dz = (double(vb.maxs[2]) - double(vb.mins[2])) / 1024.0;
  VolumeAndCenter r;
  r.volume = s[0] * px * px * dz;
  // Without solid the division would be by zero, so the centre is then not computed.
  if (s[0] > 0) {
    // The sums weigh pixel indices: a pixel's solid lies at its centre.
    r.x = (s[1] / s[0] + 0.5) * px + vb.mins[0];
    r.y = (s[2] / s[0] + 0.5) * px + vb.mins[1];
    r.z = s[3] * dz / s[0] + vb.mins[2];
  }
  return r;
}

// Returns null for a scene without solid and throws when a shape's program failed or memory ran
// out. The root must be set before prepareScene, and the box is asked for only after it. On
// success the buffer has the narrowed view but the lists of the wide one.
Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> createForScene(CSGTree::Holder scene, t_Box &tightBox)
{
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer(new DexelBuffer());
  buffer->init(128, 0);
  buffer->setModelMatrix(t_Matrix::identity());
  buffer->setViewportOrigin(0, 0);
  buffer->context().m_Root = scene;
  buffer->prepareScene();
  // A shape whose program failed draws nothing: every measure would be false.
  buffer->context().throwImplicitError();
  const t_Box box = buffer->context().boundingBox(buffer->getModelMatrix());
  if (isEmpty(box)) {
    return Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>();
  }
  if (!buffer->fitViewToScene(&tightBox, 1024)) {
    throw Cadmo::Errors::Fatal(buffer->failureText("Out of GPU memory"));
  }
  // A scene can have a bounding box with extent and still hold no solid, which shows only once it
  // has been drawn.
  if (isEmpty(tightBox)) {
    return Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>();
  }
  return buffer;
}

// Draws twice: createForScene finds the solid coarsely, then the scene is drawn again in the
// fitted view at the resolution the voxel size asks for. The tight box is measured anew from the
// finer lists. A null buffer means an empty scene.
Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> rasterizeSceneAtVoxelSize(CSGTree::Holder scene, float voxelSize,
                                                                       t_Box &tightBox)
{
  // Checked before any GPU work.
  if (!(voxelSize > 0.0f)) {
    throw Cadmo::Errors::Fatal("[DexelBuffer] invalid voxel size");
  }
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer = createForScene(scene, tightBox);
  if (buffer.isNull()) {
    return buffer;
  }
  const unsigned r = computeStaxelResolution(voxelSize, buffer->viewBox(), false);
  buffer->setStaxelRes(r);
  if (!buffer->staxelizeScene(false)) {
    throw Cadmo::Errors::Fatal(buffer->failureText("Out of GPU memory"));
  }
  tightBox = buffer->computeTightBox();
  return buffer;
}

// Changes only the projection and resolution, so the buffer must come with its scene prepared and
// its view and model matrices set. The tile's z range is used without margin, and the resolution
// is not limited to the viewport here.
void staxelizeTile(Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer, const t_Box &tile, unsigned resolution)
{
  buffer->setProjectionMatrix(
    ortho(tile.mins[0], tile.maxs[0], tile.mins[1], tile.maxs[1], tile.mins[2], tile.maxs[2]));
  buffer->setStaxelRes(resolution);
  if (!buffer->staxelizeScene(false)) {
    throw Cadmo::Errors::Fatal(buffer->failureText("Out of GPU memory, please reduce tile size."));
  }
}

// Takes the longer of the x and y sides: 50 at a pixel size of 0.3 gives 166.7, so 167 pixels, or
// 168 when made even. A pixel is thus no larger than asked, up to rounding, unless the viewport
// limit cuts the count.
unsigned computeStaxelResolution(float pixelSize, const t_Box &box, bool makeEven)
{
  const double extent = std::max(double(box.maxs[0]) - box.mins[0], double(box.maxs[1]) - box.mins[1]);
  if (!(pixelSize > 0.0f)) {
    throw Cadmo::Errors::Fatal("[DexelBuffer] invalid voxel size");
  }
  // Single precision, as the pixel size is given.
  const float fr = std::ceil(float(extent) / pixelSize);
  // Catches a box without extent, which gives 0, and NaN.
  if (!(fr >= 1.0f)) {
    throw Cadmo::Errors::Fatal("[DexelBuffer] invalid voxel size");
  }
  // Tested before the conversion, since a float too large for unsigned, or infinite, has no
  // defined result there.
  if (fr >= 1073741824.0f) {
    return limitToViewport(0xFFFFFFFFu);
  }
  unsigned r = unsigned(fr);
  if (makeEven && (r & 1u) != 0) {
    ++r;
  }
  return limitToViewport(r);
}
