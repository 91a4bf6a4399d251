// The evaluation program over the lists: the opaque and transparent images of
// a rendered scene, the union of everything under u_ViewAll, the depth filter
// and the end-of-list evaluation on lists written by hand, and a frame that
// is not evaluated again.
#include "ArrayCSGTestSupport.h"

#include <algorithm>

using namespace arrayTest;

namespace {

constexpr uint32_t k_Top = (1u << 24) - 1u;

// Brush 1: a small cube at the lower left; brush 3: [3,7] x [3,7] x [0,4].
Holder twoBrushes()
{
  return makeUnion(makeBrush(boxLeaf(box(0.8f, 0.8f, 0, 1.5f, 1.5f, 1)), 1),
                   makeBrush(boxLeaf(box(3, 3, 0, 7, 7, 4)), 3));
}

// The first CSG id of the expression text, as written by the context.
int firstId(const std::string &expression)
{
  const size_t at = expression.find("Id[");
  return at == std::string::npos ? -1 : std::atoi(expression.c_str() + at + 3);
}

int primitiveOfId(TestArrayProcessor &p, int id)
{
  for (uint32_t i = 0; i < p.context().m_NumPrimIds; ++i) {
    if (p.context().m_PrimIds2CSGIdsHost[i] == id) {
      return int(i);
    }
  }
  return -1;
}

// Starts 'p' on box A = [0,10] x [0,10]^2 minus box B = [5,15] x [0,10]^2,
// viewed whole, with its render targets; returns A's primitive (0 or 1 when
// found).
uint32_t startDifferenceOfTwoBoxes(TestArrayProcessor &p)
{
  start(p, makeBrush(makeDifference({boxLeaf(box(0, 0, 0, 10, 10, 10)), boxLeaf(box(5, 0, 0, 15, 10, 10))}), 0));
  p.setViewMatrices(frustum(boxProjection(box(0, 0, 0, 15, 10, 10))));
  p.allocateRenderTargets();
  return uint32_t(primitiveOfId(p, firstId(p.context().buildCSGExpression(0))));
}

} // namespace

TEST(ArrayCSGEvaluation, OpaqueRecordsTheFirstSurfaceAndItsBrush)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, twoBrushes());
    p.setViewMatrices(camera());
    ASSERT_FALSE(p.flipOrientation());
    std::vector<int> units;
    p.m_BeforeDrawHook = [&](ArrayCSGProcessor::RenderProgram &, int unit, bool flag) {
      units.push_back(unit);
      EXPECT_FALSE(flag);
      return unit;
    };
    p.m_AfterDrawHook = [&](ArrayCSGProcessor::RenderProgram &, int unit, bool) {
      units.push_back(unit);
      return unit;
    };
    ASSERT_TRUE(p.renderView(false));
    EXPECT_EQ(units, (std::vector<int>{3, 2}));
    const Pixels img = front(p);
    const std::vector<float> depth = frontDepths(p);
    const std::vector<std::vector<Frag>> lists = walk(p);
    // Covered by brush 3 (its front face first in the list).
    for (unsigned x = 6; x <= 9; ++x) {
      const unsigned y = 8;
      const std::vector<Frag> &list = lists[x + 16 * y];
      ASSERT_FALSE(list.empty());
      const auto &v = img.at(x, y);
      EXPECT_EQ(v[0], float(list[0].data & 0xFFFFu)) << x;
      EXPECT_EQ(v[1], 0.0f);
      EXPECT_FLOAT_EQ(v[2], float(k_Top - list[0].depth) / float(1u << 24));
      EXPECT_EQ(v[3], 3.0f);
      EXPECT_EQ(depth[x + 16 * y], 0.0f);
    }
    // Background.
    for (unsigned x : {0u, 15u}) {
      const auto &v = img.at(x, 15);
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(v[1], 0.0f);
      EXPECT_EQ(v[2], 0.0f);
      EXPECT_EQ(v[3], -1.0f);
      EXPECT_EQ(depth[x + 16 * 15], 1.0f);
    }
  });
}

TEST(ArrayCSGEvaluation, TransparentCompositesFromFullTransmittance)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, twoBrushes());
    p.setViewMatrices(camera());
    p.m_Opacity = 0.99f;
    ASSERT_TRUE(p.renderView(false));
    const Pixels img = front(p);
    const auto &bg = img.at(0, 15);
    EXPECT_EQ(bg[0], 0.0f);
    EXPECT_EQ(bg[3], 1.0f);
    const auto &in = img.at(8, 8);
    EXPECT_LT(in[3], 0.05f);
    EXPECT_GT(in[0], 0.1f);
    // Drawn without depth test: the depth stays cleared.
    EXPECT_EQ(frontDepths(p)[8 + 16 * 8], 1.0f);
  });
}

TEST(ArrayCSGEvaluation, TransparentCompositesEntryAndExit)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, makeBrush(boxLeaf(box(0, 0, 0, 10, 10, 10)), 0));
    p.setViewMatrices(frustum(boxProjection(box(0, 0, 0, 10, 10, 10))));
    p.allocateRenderTargets();
    p.m_Opacity = 0.6f;
    // Normals packed as the insertion program packs them: x in bits 24-30,
    // y in bits 16-23, the sign of z in bit 31.
    const uint32_t frontData = (1u << 31) | (100u << 24) | (50u << 16);
    const uint32_t backData = (20u << 24) | (200u << 16);
    const uint32_t D = 9000000, L = 100000;
    writeList(p, {Frag{D, 1, frontData}, Frag{D - L, 0, backData}});
    p.evaluate();
    // The same compositing on the CPU: the entry is attributed to the front
    // face, the exit (end of the list) to the back face.
    auto shade = [](uint32_t w) {
      const float x = 2.0f * float((w >> 24) & 127u) / 127.0f - 1.0f;
      const float y = 2.0f * float((w >> 16) & 255u) / 255.0f - 1.0f;
      const float z = (2.0f * float(w >> 31) - 1.0f) * std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
      const float diff = std::fabs(z) + 0.2f, spec = std::pow(std::fabs(z), 30.0f);
      return v3f(diff * 0.7f + 0.5f * spec, diff * 0.8f + 0.5f * spec, diff * 0.9f + 0.5f * spec);
    };
    const float opp = 0.6f;
    v3f rgb = shade(frontData) * opp;
    float a = 1.0f - opp;
    const float atten = std::pow(std::min(30.0f * float(L) / float(1u << 24), 1.0f), 0.75f);
    rgb = rgb + (shade(backData) * (opp * (1.0f - atten)) + v3f(0.1f, 0.1f, 0.1f) * ((1.0f - opp) * atten)) * a;
    a = (1.0f - opp) * (1.0f - atten) * a;
    const Pixels img = front(p);
    const auto &v = img.at(0, 0);
    EXPECT_NEAR(v[0], rgb[0], 1e-4f);
    EXPECT_NEAR(v[1], rgb[1], 1e-4f);
    EXPECT_NEAR(v[2], rgb[2], 1e-4f);
    EXPECT_NEAR(v[3], a, 1e-4f);
    // An empty list leaves full transmittance.
    EXPECT_EQ(img.at(1, 0)[3], 1.0f);
  });
}

TEST(ArrayCSGEvaluation, ViewAllShowsSubtractedPrimitives)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    // Two slabs minus a box in the gap between them (inside the slabs' box,
    // so it is drawn): columns 6 and 9 see a slab and the box only.
    const Holder slabs = makeUnion(boxLeaf(box(1, 3, 0, 4.5f, 7, 4)), boxLeaf(box(8, 3, 0, 9, 7, 4)));
    start(p, makeBrush(makeDifference({slabs, boxLeaf(box(5, 3, 0, 7, 7, 4))}), 3));
    p.setViewMatrices(camera());
    ASSERT_TRUE(p.renderView(false));
    Pixels img = front(p);
    EXPECT_EQ(img.at(6, 8)[3], 3.0f);
    EXPECT_EQ(img.at(9, 8)[3], -1.0f);
    p.m_BeforeDrawHook = [](ArrayCSGProcessor::RenderProgram &program, int unit, bool) {
      program.u_ViewAll.set(1);
      return unit;
    };
    p.m_NeedsClear = true;
    ASSERT_TRUE(p.renderView(false));
    img = front(p);
    EXPECT_EQ(img.at(6, 8)[3], 0.0f);
    EXPECT_EQ(img.at(9, 8)[3], 0.0f);
    EXPECT_EQ(img.at(0, 15)[3], -1.0f);
  });
}

TEST(ArrayCSGEvaluation, DepthFilterAndEndOfList)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    const uint32_t a = startDifferenceOfTwoBoxes(p);
    const uint32_t b = 1u - a;
    ASSERT_LT(a, 2u);
    const uint32_t D = 1000000;
    struct Case
    {
      uint32_t gap; // B's front face behind A's
      bool onlyEntry;
      bool found;
    };
    for (const Case &c : {Case{100, false, false}, Case{200, false, true}, Case{128, false, false},
                          Case{129, false, true}, Case{0, true, true}}) {
      std::vector<Frag> list;
      if (c.onlyEntry) {
        list = {Frag{D, 1, a}};
      } else {
        list = {Frag{D, 1, a}, Frag{D - c.gap, 1, b}, Frag{D - 1000, 0, a}, Frag{D - 2000, 0, b}};
      }
      writeList(p, list);
      p.evaluate();
      const Pixels img = front(p);
      const auto &v = img.at(0, 0);
      if (c.found) {
        EXPECT_EQ(v[0], float(a)) << c.gap;
        EXPECT_FLOAT_EQ(v[2], float(k_Top - D) / float(1u << 24)) << c.gap;
        EXPECT_EQ(v[3], 0.0f) << c.gap;
        EXPECT_EQ(frontDepths(p)[0], 0.0f);
      } else {
        EXPECT_EQ(v[3], -1.0f) << c.gap;
        EXPECT_EQ(frontDepths(p)[0], 1.0f);
      }
      // Every other list is empty.
      EXPECT_EQ(img.at(1, 0)[3], -1.0f);
    }
  });
}

TEST(ArrayCSGEvaluation, FragmentWithoutCSGIdIsNotCounted)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    const uint32_t a = startDifferenceOfTwoBoxes(p);
    const uint32_t b = 1u - a;
    ASSERT_LT(a, 2u);
    // B enters first, then A: counted, B hides A; B without a CSG id, A shows
    // from its front face.
    const uint32_t D = 1000000;
    writeList(p, {Frag{D, 1, b}, Frag{D - 200, 1, a}, Frag{D - 1000, 0, a}, Frag{D - 2000, 0, b}});
    p.evaluate();
    EXPECT_EQ(front(p).at(0, 0)[3], -1.0f);
    const int32_t none = -1;
    glBindBuffer(GL_TEXTURE_BUFFER, p.context().m_PrimIds2CSGIds.glId());
    glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(b * 4), 4, &none);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    p.evaluate();
    const Pixels img = front(p);
    EXPECT_EQ(img.at(0, 0)[0], float(a));
    EXPECT_FLOAT_EQ(img.at(0, 0)[2], float(k_Top - (D - 200)) / float(1u << 24));
    EXPECT_EQ(img.at(0, 0)[3], 0.0f);
  });
}

TEST(ArrayCSGEvaluation, UnchangedFrameIsNotEvaluatedAgain)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, twoBrushes());
    p.setViewMatrices(camera());
    ASSERT_TRUE(p.renderView(false));
    const ArrayCSGProcessor::ColorTarget *image = p.m_FrontTarget.raw();
    const Pixels first = front(p);
    ASSERT_TRUE(p.renderView(false));
    EXPECT_FALSE(p.m_ListsUpdated);
    EXPECT_EQ(p.m_FrontTarget.raw(), image);
    const Pixels second = front(p);
    EXPECT_EQ(second.at(8, 8)[3], first.at(8, 8)[3]);
    EXPECT_EQ(second.at(8, 8)[2], first.at(8, 8)[2]);
  });
}
