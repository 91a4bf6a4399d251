// voxelize_distance_field::flood: the passes of halving spacing over the
// index grid, in tiles of at most 256 x 256 voxels a draw.
#include "CSGTreeDexelDistanceField.h"
#include "DexelPassHelpers.h"
#include "DistanceFieldContext.h"

#include "gl/SimpleQuad.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/System/Time.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cstring>
#include <iostream>

using Cadmo::GLHelpers::GLTexBuffer;

namespace {

typedef Cadmo::Math::Matrix4x4<float> t_Matrix;
// The draws need a target only to get r x r fragments; flood takes its result from the index
// buffers and does not read this one back.
typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>> t_FloodTarget;

// Maps a buffer; a failed mapping is an error, never written through.
void *mapBuffer(const GLTexBuffer &buffer, GLbitfield access)
{
  // The buffer stays bound after a successful mapping, because unmapBuffer acts on whatever is
  // bound to GL_TEXTURE_BUFFER. Unmap one buffer before mapping the next.
  glBindBuffer(GL_TEXTURE_BUFFER, buffer.glId());
  void *p = glMapBufferRange(GL_TEXTURE_BUFFER, 0, GLsizeiptr(buffer.size()), access);
  if (p == nullptr) {
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    throw Cadmo::Errors::Fatal("[voxelize_distance_field::flood] cannot map a GPU buffer");
  }
  return p;
}

void unmapBuffer()
{
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

// The image units of a pass, released on every way out.
struct ImageUnits
{
  ~ImageUnits()
  {
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
  }
};

} // namespace

// Copies the grid into the first of two index buffers, then lets each pass read one and write the
// other, and copies the buffer written last back over the grid. The grid itself changes only in
// that final copy, so an exception before it leaves the entries as they were.
void voxelize_distance_field::flood(t_Mode mode, t_IndexGrid &grid, const std::vector<Cadmo::Math::v3f> &points)
{
  Cadmo::System::Timer timer("[voxelize_distance_field::flood (gpu)]");
  DistanceFieldContext *context = DistanceFieldContext::s_Context;
  CADMO_ASSERT(context != NULL && !DistanceFieldContext::s_SimpleQuad.isNull());
  const int X = int(grid.xsize()), Y = int(grid.ysize()), Z = int(grid.zsize());
  const uint64_t N = uint64_t(X) * uint64_t(Y) * uint64_t(Z);
  if (N == 0 || points.empty()) {
    // Nothing to spread: every entry stays as it is.
    return;
  }
  dexelPass::ViewportGuard viewport;

  GLTexBuffer index[2];
  index[0].init(unsigned(N * 4), GL_R32I);
  index[1].init(unsigned(N * 4), GL_R32I);
  std::memcpy(mapBuffer(index[0], GL_MAP_WRITE_BIT), grid.data(), size_t(N) * 4);
  unmapBuffer();
  CADMO_GL_CHECK_ERROR;

  GLTexBuffer pointBuffer;
  pointBuffer.init(unsigned(points.size() * 16), GL_RGBA32F);
  {
    float *p = static_cast<float *>(mapBuffer(pointBuffer, GL_MAP_WRITE_BIT));
    for (size_t i = 0; i < points.size(); ++i) {
      // Each point is padded to four floats to match the RGBA32F format, so texel i holds point i.
      p[4 * i] = points[i][0];
      p[4 * i + 1] = points[i][1];
      p[4 * i + 2] = points[i][2];
      p[4 * i + 3] = 0.0f;
    }
    unmapBuffer();
  }
  CADMO_GL_CHECK_ERROR;

  const distanceFieldFlood::Tiling tiling = distanceFieldFlood::tilingFor(N);
  std::cerr << tiling.tiles << " tiles of " << tiling.m << " voxels" << std::endl;

  t_FloodTarget target(unsigned(tiling.r), unsigned(tiling.r));
  DistanceFieldContext::t_Flood &program = context->flood(mode[0], mode[1]);
  int last = 0;
  {
    // Declared inside this block so that the image units are released before the result is mapped,
    // and also when an error check throws.
    ImageUnits units;
    program.begin();
    program.u_SrfPts.set(2);
    glBindImageTexture(2, pointBuffer.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    program.u_NumVoxels.set(int(N));
    program.u_RTSize.set(tiling.r);
    program.u_GridSize.set(Cadmo::Math::v3i(X, Y, Z));
    program.u_Projection.set(dexelPass::quadProjection());
    program.u_View.set(t_Matrix::identity());
    program.u_Model.set(t_Matrix::identity());
    program.u_JfaGridIn.set(0);
    program.u_JfaGridOut.set(1);
    target.bind();
    CADMO_GL_CHECK_ERROR;
    glViewport(0, 0, tiling.r, tiling.r);
    // Depth testing or culling could discard the quad's fragments and with them their image
    // writes, so both are switched off and their former state is put back after the passes.
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    CADMO_GL_CHECK_ERROR;
    int in = 0;
    // A largest side of 100 gives spacings 64, 32, 16, 8, 4, 2 and 1. The first pass writes
    // index[1] and the two swap after each, so the seventh also writes index[1] and last ends as
    // 1.
    for (int s = distanceFieldFlood::firstSpacing(std::max(X, std::max(Y, Z))); s >= 1; s /= 2) {
      glBindImageTexture(0, index[in].texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
      glBindImageTexture(1, index[1 - in].texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32I);
      program.u_Spacing.set(s);
      for (uint32_t t = 0; t < tiling.tiles; ++t) {
        // Tile t starts at voxel t * m: with m = 65536, tile 15 starts at 983040. The tiles of a
        // pass read the same input buffer, so they need no barrier between them.
        program.u_VoxelOffset.set(int(uint64_t(t) * tiling.m));
        DistanceFieldContext::s_SimpleQuad->draw(false);
      }
      // Without this barrier the next pass could read entries whose image writes are not yet
      // visible.
      glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
      last = 1 - in;
      in = 1 - in;
    }
    CADMO_GL_CHECK_ERROR;
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    }
    if (cullFace) {
      glEnable(GL_CULL_FACE);
    }
    target.unbind();
    program.end();
  }
  // The barrier inside the loop covers only shader image access; reading the buffer through a
  // mapping needs the wider one.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  CADMO_GL_CHECK_ERROR;
  std::memcpy(grid.data(), mapBuffer(index[last], GL_MAP_READ_BIT), size_t(N) * 4);
  unmapBuffer();
  CADMO_GL_CHECK_ERROR;
}
