// Helpers of the dexel-list tests: a processor that evaluates nothing (its
// orientation flip and record cap set by the test), the box scenes and the
// orthographic view of the tight-box pass, and the lists read back and walked
// on the CPU.
#pragma once

#include "GLHelpersTestSupport.h"

#include "DexelCSGProcessor.h"

#include "CSGTree.h"
#include "engine.h"

#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hashbufferDexelTest {

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;
using Box = Cadmo::Geometry::AAB<3, float>;

class TestProcessor : public DexelCSGProcessor
{
public:
  TestProcessor() : DexelCSGProcessor(freshContext()) {}

  Box process(int) override { return Box(); }
  bool renderView(bool) override { return true; }
  int bindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  int unbindExtraImages(RenderProgram &, int unit, bool) override { return unit; }
  bool rebuildRenderProgram() override { return true; }
  void resetEvaluation() override { ++resets; }
  bool flipOrientation() const override { return flip; }

  void lowerCap(uint64_t bytes) { m_CapOverride = bytes; }
  // One first-step pass over the slab [zClipNear, zClipFar).
  bool pass(float zClipNear = -1.0f, float zClipFar = 1.0f)
  {
    return renderPrimitives(ColorTargetRef(), false, true, zClipNear, zClipFar);
  }

  bool flip = true;
  int resets = 0;

private:
  static std::unique_ptr<CSGProcessingContext> &freshContext()
  {
    static std::unique_ptr<CSGProcessingContext> c;
    c.reset(new CSGProcessingContext());
    return c;
  }
};

// The orthographic projection of the tight-box pass over the box: x and y fill
// the view, near 1 - min z, far -max z - 1.
inline m4x4f boxProjection(const Box &b)
{
  const float l = b.mins[0], r = b.maxs[0], bo = b.mins[1], t = b.maxs[1];
  const float n = 1.0f - b.mins[2], f = -b.maxs[2] - 1.0f;
  return m4x4f(2.0f / (r - l), 0, 0, -(r + l) / (r - l), 0, 2.0f / (t - bo), 0, -(t + bo) / (t - bo), 0, 0,
               -2.0f / (f - n), -(f + n) / (f - n), 0, 0, 0, 1);
}

inline Box box(float x0, float y0, float z0, float x1, float y1, float z1)
{
  Box b;
  b.mins = v3f(x0, y0, z0);
  b.maxs = v3f(x1, y1, z1);
  return b;
}

inline Frustum frustum(const m4x4f &projection, const m4x4f &view = m4x4f::identity())
{
  Frustum f;
  f.setProjection(projection);
  f.setView(view);
  return f;
}

// The box [x0, x1] x [y0, y1] x [z0, z1] as a mesh leaf.
inline Holder boxLeaf(const Box &b)
{
  const v3f e = b.maxs - b.mins;
  Holder h = makeBox(e[0], e[1], e[2], false);
  h->setTransform(Cadmo::Math::translationMatrix(b.mins) * h->transform());
  return h;
}

// x -> 10 - x after the node's own transform.
inline Holder mirroredX(const Holder &h)
{
  const m4x4f mirror(-1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  h->setTransform(mirror * h->transform());
  return h;
}

// Scene, view of the cube [0,10]^3 and 16 x 16 lists.
inline void setUp(TestProcessor &p, const Holder &root, int side = 16, uint32_t records = 0)
{
  const int res[2] = {side, side};
  p.init(res, records);
  p.setScene(root);
  p.prepare();
  p.setViewMatrices(frustum(boxProjection(box(0, 0, 0, 10, 10, 10))));
}

struct Frag
{
  uint32_t depth;
  uint32_t facing;
  uint32_t data;
};

inline std::vector<uint32_t> readWords(unsigned buffer, size_t first, size_t count)
{
  std::vector<uint32_t> words(count, 0xdeadbeef);
  glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  glGetBufferSubData(GL_COPY_READ_BUFFER, GLintptr(first * 4), GLsizeiptr(count * 4), words.data());
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return words;
}

// The fragment list of every pixel (row by row), front to back.
inline std::vector<std::vector<Frag>> walk(DexelLinkedList &l)
{
  const size_t R = size_t(l.resolution()[0]) * size_t(l.resolution()[1]);
  const std::vector<uint32_t> w = readWords(l.records().glId(), 0, l.records().size() / 4);
  std::vector<std::vector<Frag>> lists(R);
  for (size_t p = 0; p < R; ++p) {
    size_t steps = 0;
    for (uint32_t r = w[p]; r != 0 && steps < w.size(); r = w[r], ++steps) {
      lists[p].push_back(Frag{w[r + 1] >> 1, w[r + 1] & 1u, w[r + 2]});
    }
  }
  return lists;
}

inline bool contains(const std::string &text, const std::string &part)
{
  return text.find(part) != std::string::npos;
}

} // namespace hashbufferDexelTest
