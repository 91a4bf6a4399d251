// The tight box of the evaluated solid: the box variant of the evaluation
// program writes, per pixel, the columns, rows and depths at which the solid
// state changes; the reduction program folds these boxes two by two until
// fewer than 4 x 4 remain; the CPU folds the rest and converts pixels and
// list depths into world units.
#include "ArrayCSGProcessor.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/Screen.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using Cadmo::Math::m4x4f;

namespace {

constexpr uint32_t k_NoMinimum = 1u << 24;

// The hooks of the program pass, put back as they were on every way out.
class HookGuard
{
public:
  HookGuard(DexelCSGProcessor::DrawHook &before, DexelCSGProcessor::DrawHook &after)
      : m_Before(before), m_After(after), m_SavedBefore(before), m_SavedAfter(after)
  {
  }
  ~HookGuard()
  {
    m_Before = m_SavedBefore;
    m_After = m_SavedAfter;
  }

private:
  DexelCSGProcessor::DrawHook &m_Before;
  DexelCSGProcessor::DrawHook &m_After;
  DexelCSGProcessor::DrawHook m_SavedBefore;
  DexelCSGProcessor::DrawHook m_SavedAfter;
};

// The pass target bound while the passes run; unbound on every way out.
class BoundTarget
{
public:
  explicit BoundTarget(DexelLinkedList::PassTarget &target) : m_Target(target) { m_Target.bind(); }
  ~BoundTarget() { m_Target.unbind(); }
  DexelLinkedList::PassTarget &target() { return m_Target; }

private:
  DexelLinkedList::PassTarget &m_Target;
};

void unbindImage(int unit)
{
  glBindImageTexture(GLuint(unit), 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
}

} // namespace

ArrayCSGProcessor::Box ArrayCSGProcessor::calculateTightBoxMM()
{
  using namespace Cadmo::GLHelpers;
  const int W = m_Res[0], H = m_Res[1];
  const unsigned bytes = unsigned(W) * unsigned(H) * 24u;
  // 1. The box pass.
  const ColorTargetRef previous(new ColorTarget(unsigned(W), unsigned(H), 0, 1));
  GLTexBuffer boxes[2];
  boxes[0].init(bytes, GL_R32UI);
  boxes[1].init(bytes, GL_R32UI);
  BoundTarget bound(*m_PassTarget);
  glViewport(0, 0, W, H);
  clearScreen(CLEAR_COLOR | CLEAR_DEPTH, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  memoryBarrierSynced(GL_ALL_BARRIER_BITS);
  CADMO_GL_CHECK_ERROR;
  {
    HookGuard hooks(m_BeforeDrawHook, m_AfterDrawHook);
    const unsigned boxTexture = boxes[0].texId();
    m_BeforeDrawHook = [boxTexture](RenderProgram &program, int unit, bool) {
      GLParameter box;
      box.init(program.shader(), "u_Box");
      box.set(unit);
      glBindImageTexture(GLuint(unit), boxTexture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
      program.Opacity.set(0.0f);
      return unit + 1;
    };
    m_AfterDrawHook = [](RenderProgram &, int unit, bool) {
      unbindImage(unit);
      return unit + 1;
    };
    float zNear = 1.0f, zFar = 1.0f;
    Frustum::nearFar(m_Frustum.projection(), zNear, zFar);
    applyProgram(*m_RenderBox, previous, true, true, false, false, zNear, zFar);
  }
  CADMO_GL_CHECK_ERROR;
  memoryBarrierSynced(GL_ALL_BARRIER_BITS);
  bound.target().unbind();
  memoryBarrierSynced(GL_ALL_BARRIER_BITS);
  bound.target().bind();
  CADMO_GL_CHECK_ERROR;

  // 2. The reduction.
  m_LastReduction = ReductionStats();
  BoxReduceProgram &reduce = *m_BoxReduce;
  reduce.begin();
  reduce.u_Projection.set(m4x4f(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1));
  reduce.u_View.set(m4x4f::identity());
  reduce.u_Model.set(m4x4f::identity());
  int source = 0;
  int w = W, h = H, w2 = W, h2 = H;
  const bool culling = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
  glDisable(GL_CULL_FACE);
  try {
    for (;;) {
      w2 = (w + 1) / 2;
      h2 = (h + 1) / 2;
      glViewport(0, 0, w2, h2);
      reduce.u_ResFromX.set(unsigned(w));
      reduce.u_ResFromY.set(unsigned(h));
      reduce.u_ResToX.set(unsigned(w2));
      reduce.u_ResToY.set(unsigned(h2));
      clearScreen(CLEAR_COLOR | CLEAR_DEPTH, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
      reduce.MAX_POSSIBLE_DEPTH.set(k_NoMinimum);
      glBindImageTexture(0, boxes[source].texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
      reduce.u_BoxIn.set(0);
      glBindImageTexture(1, boxes[1 - source].texId(), 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
      reduce.u_BoxOut.set(1);
      CADMO_GL_CHECK_ERROR;
      quad()->draw(false);
      unbindImage(0);
      unbindImage(1);
      source = 1 - source;
      ++m_LastReduction.passes;
      memoryBarrierSynced(GL_ALL_BARRIER_BITS);
      if (w2 < 4 && h2 < 4) {
        break;
      }
      w = w2;
      h = h2;
    }
  } catch (...) {
    if (culling) {
      glEnable(GL_CULL_FACE);
    }
    reduce.end();
    throw;
  }
  if (culling) {
    glEnable(GL_CULL_FACE);
  }
  reduce.end();

  // 3. The read-back of the last destination, folded on the CPU.
  const size_t entries = size_t(w2) * size_t(h2);
  std::vector<uint32_t> words(entries * 6);
  glBindBuffer(GL_TEXTURE_BUFFER, boxes[source].glId());
  const void *ptr = glMapBufferRange(GL_TEXTURE_BUFFER, 0, GLsizeiptr(words.size() * 4), GL_MAP_READ_BIT);
  CADMO_ASSERT(ptr != NULL);
  std::copy_n(static_cast<const uint32_t *>(ptr), words.size(), words.data());
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  m_LastReduction.entriesRead = int(entries);
  uint32_t mins[3] = {k_NoMinimum, k_NoMinimum, k_NoMinimum};
  uint32_t maxs[3] = {0, 0, 0};
  for (size_t e = 0; e < entries; ++e) {
    for (int i = 0; i < 3; ++i) {
      mins[i] = std::min(mins[i], words[e * 6 + size_t(i)]);
      maxs[i] = std::max(maxs[i], words[e * 6 + 3 + size_t(i)]);
    }
  }

  // 4. Pixels and depths to world units; depth 2^24 - 1 lies at the first
  // corner's z. A pixel holds solid when its centre does, so the solid's edge
  // lies within half a pixel of the outer edges of the first and last such
  // pixels; depth one unit on each side.
  const Box view = m_Frustum.orthoBox();
  const float X0 = view.mins[0], Y0 = view.mins[1], Z0 = view.mins[2];
  const float X1 = view.maxs[0], Y1 = view.maxs[1], Z1 = view.maxs[2];
  const float top = float((1u << 24) - 1u);
  const float unit = 1.0f / float(1u << 24);
  Box result;
  result.mins[0] = float(mins[0]) / float(W) * (X1 - X0) + X0;
  result.maxs[0] = (float(maxs[0]) + 1.0f) / float(W) * (X1 - X0) + X0;
  result.mins[1] = float(mins[1]) / float(H) * (Y1 - Y0) + Y0;
  result.maxs[1] = (float(maxs[1]) + 1.0f) / float(H) * (Y1 - Y0) + Y0;
  result.mins[2] = (top - float(maxs[2]) - 1.0f) * unit * (Z1 - Z0) + Z0;
  result.maxs[2] = (top - float(mins[2]) + 1.0f) * unit * (Z1 - Z0) + Z0;
  return result;
}
