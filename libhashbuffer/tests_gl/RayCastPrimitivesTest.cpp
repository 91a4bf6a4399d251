// The ray-cast primitives of the dexel lists on llvmpipe at 16 to 32 pixels:
// implicit distance functions (sphere-traced), implicit solids and voxel
// volumes (ray-marched) drawn by a test processor and read back; the
// programs' texts and uniforms, the report of a user's compile error, the
// order of GL work in render and the progressive passes.
#include "HashbufferDexelTestSupport.h"

#include "ImplicitProgramBuild.h"
#include "ImplicitProgramCode.h"
#include "PrimitiveRayMarched.h"
#include "PrimitiveSphereTraced.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <new>
#include <stdexcept>

using namespace hashbufferDexelTest;
using DexelRessources::PrimitiveRayMarched;
using DexelRessources::PrimitiveSphereTraced;

namespace {

// A record of a pixel's list with its height in the scene.
struct Event
{
  double z;
  uint32_t facing;
  uint32_t data;
};

Holder distanceNode(const Box &domain, const std::string &code)
{
  return Holder(new CSGTree_implicit(domain, code));
}

Holder solidNode(const Box &domain, const std::string &code, float step, float threshold)
{
  auto *n = new CSGTree_implicit_solid(domain, code);
  n->setStep(v3f(step, step, step));
  n->setSolidThreshold(threshold);
  return Holder(n);
}

// n^3 voxels of 1 mm; voxels whose every index lies in [lo, hi] hold 0, the
// others 255.
Holder volumeNode(unsigned n, unsigned lo, unsigned hi)
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(n, n, n);
  for (unsigned z = 0; z < n; ++z)
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x) {
        const bool in = x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi;
        grid->at(x, y, z) = in ? 0 : 255;
      }
  return Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
}

// The scene under the orthographic view of 'view' (nearest at its minimum z)
// on side x side lists.
void setUpView(TestProcessor &p, const Holder &root, const Box &view, int side)
{
  const int res[2] = {side, side};
  p.init(res, 0);
  p.setScene(root);
  p.prepare();
  p.setViewMatrices(frustum(boxProjection(view)));
}

// Every pixel's list, front to back, with scene heights under the view of
// 'view' (orthographic: depth 1 at the near plane).
std::vector<std::vector<Event>> events(TestProcessor &p, const Box &view)
{
  const m4x4f inv = boxProjection(view).inverse();
  std::vector<std::vector<Event>> out;
  for (const auto &list : walk(p)) {
    std::vector<Event> l;
    for (const Frag &f : list) {
      const double z01 = double(f.depth) / double((1u << 24) - 1u);
      const float ndc = float(1.0 - 2.0 * z01);
      l.push_back(Event{double(inv.mulPoint(v3f(0, 0, ndc))[2]), f.facing, f.data});
    }
    out.push_back(l);
  }
  return out;
}

// The primitive-info records of pixel i: (id, data).
std::vector<std::pair<uint32_t, uint32_t>> nfoRecords(TestProcessor &p, size_t i)
{
  const size_t R = size_t(p.resolution()[0]) * size_t(p.resolution()[1]);
  const std::vector<uint32_t> w = readWords(p.records().glId(), 0, p.records().size() / 4);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t r = w[R + i]; r != 0 && out.size() < 100; r = w[r]) {
    out.emplace_back(w[r + 1], w[r + 2]);
  }
  return out;
}

bool progressivePass(TestProcessor &p)
{
  return p.renderPrimitives(DexelCSGProcessor::ColorTargetRef(), true, true, -1.0f, 1.0f);
}

template <class P>
P *primitiveOf(TestProcessor &p, size_t i)
{
  return dynamic_cast<P *>(p.context().m_Primitives.at(i).object.raw());
}

// The record whose node is of class N.
template <class N>
PrimitiveRecord &recordOf(TestProcessor &p)
{
  for (PrimitiveRecord &r : p.context().m_Primitives) {
    if (typeid(*r.node) == typeid(N)) {
      return r;
    }
  }
  throw std::runtime_error("no such record");
}

// True when some call of distance( in the text passes two arguments.
bool callsTwoArgumentDistance(const std::string &text)
{
  for (size_t at = text.find("distance("); at != std::string::npos; at = text.find("distance(", at + 1)) {
    int depth = 0;
    for (size_t i = at + 8; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) {
          break;
        }
      } else if (c == ',' && depth == 1) {
        return true;
      }
    }
  }
  return false;
}

uint32_t floatBits(float f)
{
  uint32_t u = 0;
  std::memcpy(&u, &f, 4);
  return u;
}

const Box e_Unit = box(-1.5f, -1.5f, -1.5f, 1.5f, 1.5f, 1.5f);
const char *const e_UnitSphere = "float distanceEstimator(vec3 p){return length(p)-1.0;}";
// Pixel (16, 16) of 32: the centre of the view.
const size_t e_Centre32 = 16 + 32 * 16;
const size_t e_Centre16 = 8 + 16 * 8;

void expectUnitSphereRecords(const std::vector<Event> &l, uint32_t primId)
{
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].facing, 1u);
  EXPECT_EQ(l[1].facing, 0u);
  EXPECT_NEAR(l[0].z, -1.0, 0.01);
  EXPECT_NEAR(l[1].z, 1.0, 0.01);
  EXPECT_EQ(l[0].data & 0xFFFFu, primId);
  EXPECT_EQ(l[1].data & 0xFFFFu, primId);
}

} // namespace

TEST(RayCastPrograms, UniformNamesMarkerAndDomain)
{
  GL_CHILD([] {
    RayMarchProgram march;
    march.m_Code = "float volume(vec3 uvw) { return 1.0; }";
    march.compile();
    EXPECT_EQ(march.boundNames().size(), 30u);
    SphereTraceProgram trace;
    trace.m_Code = "float distance(vec3 p) { return length(p) - 1.0; }";
    trace.compile();
    EXPECT_EQ(trace.boundNames().size(), 27u);
    for (const char *name : {"u_VoxelRes", "u_SolidThreshold", "u_Voxels"}) {
      EXPECT_NE(std::find(march.boundNames().begin(), march.boundNames().end(), name), march.boundNames().end());
      EXPECT_EQ(std::find(trace.boundNames().begin(), trace.boundNames().end(), name), trace.boundNames().end());
    }
    // Non-strict after the compilation: a name the compiler removed binds.
    EXPECT_FALSE(march.shader().isStrict());
    EXPECT_FALSE(trace.shader().isStrict());
    // A second compilation replaces the program.
    trace.compile();
    EXPECT_TRUE(trace.isCompiled());
    EXPECT_EQ(trace.boundNames().size(), 27u);
    for (const std::string &text : {march.fragmentSource(), trace.fragmentSource()}) {
      // The marker stands alone right before the code.
      const std::string code = text == march.fragmentSource() ? march.m_Code : trace.m_Code;
      EXPECT_TRUE(contains(text, "\n// explicit or implicit\n" + code + "\n"));
      EXPECT_TRUE(contains(text, "uniform vec3 u_Domain[2];"));
      EXPECT_FALSE(contains(text, "u_MinDomain"));
      EXPECT_FALSE(contains(text, "u_MaxDomain"));
    }
    // After the user's code nothing calls the built-in distance(a, b).
    const std::string after = trace.fragmentSource().substr(trace.fragmentSource().find(trace.m_Code));
    EXPECT_FALSE(callsTwoArgumentDistance(after));
    EXPECT_TRUE(callsTwoArgumentDistance("float f = distance(vec3(1.0, 0.0, 0.0), p);"));
  });
}

// Acceptance: a unit sphere, entering then leaving at z -1 and 1, the id in
// the low 16 bits; distance(vec3) needs no rename.
TEST(RayCastPrimitives, SphereTracedUnitSphere)
{
  GL_CHILD([] {
    for (const char *code : {e_UnitSphere, "float distance(vec3 p){return length(p)-1.0;}"}) {
      TestProcessor p;
      p.flip = true;
      // A mesh first, so that the implicit's id is not 0.
      setUpView(p, makeUnion(boxLeaf(box(1.4f, 1.4f, -1.5f, 1.5f, 1.5f, 1.5f)), distanceNode(e_Unit, code)), e_Unit, 32);
      PrimitiveRecord &r = recordOf<CSGTree_implicit>(p);
      ASSERT_NE(dynamic_cast<PrimitiveSphereTraced *>(r.object.raw()), nullptr);
      EXPECT_NE(r.primId, 0);
      EXPECT_FALSE(r.object->hasError()) << r.object->errorText();
      ASSERT_TRUE(p.pass());
      const auto lists = events(p, e_Unit);
      expectUnitSphereRecords(lists[e_Centre32], uint32_t(r.primId));
      // Pixels off the sphere hold nothing.
      EXPECT_TRUE(lists[1 + 32 * 16].empty());
    }
  });
}

TEST(RayCastPrimitives, CompileErrorIsMappedAndNothingIsDrawn)
{
  GL_CHILD([] {
    const struct
    {
      const char *code;
      bool fails;
      const char *line;
    } cases[] = {
      {"float distanceEstimator(vec3 p){\n  return undefinedFunction(p);\n}", true, "(2)"},
      {e_UnitSphere, false, ""},
      // The comment takes the rename: the function keeps its name.
      {"// distanceEstimator\nfloat distanceEstimator(vec3 p){return length(p)-1.0;}", true, ""},
      // Neither name.
      {"float shape(vec3 p){return length(p)-1.0;}", true, ""},
    };
    for (const auto &c : cases) {
      TestProcessor p;
      Holder node = distanceNode(e_Unit, c.code);
      setUpView(p, node, e_Unit, 16);
      const CSGTree_implicit &implicit = dynamic_cast<const CSGTree_implicit &>(*node);
      RasterizablePrimitives &object = *p.context().m_Primitives.at(0).object;
      EXPECT_EQ(object.hasError(), c.fails) << c.code;
      EXPECT_EQ(implicit.shaderFailed(), c.fails) << c.code;
      ASSERT_TRUE(p.pass());
      if (c.fails) {
        EXPECT_NE(implicit.shaderError(), "none");
        EXPECT_EQ(object.errorText(), implicit.shaderError());
        EXPECT_TRUE(contains(implicit.shaderError(), c.line)) << implicit.shaderError();
        // The measures and runs over these lists refuse the scene with the
        // report (no script made the shape: no line of one).
        std::string report;
        try {
          p.context().throwImplicitError();
        } catch (const Cadmo::Errors::Fatal &e) {
          report = e.message();
        }
        EXPECT_EQ(report, "[implicit] GLSL error from implicit:\n" + implicit.shaderError());
        // Nothing drawn, and render answers 0 at once.
        EXPECT_EQ(p.readCounter(), 0u);
        auto *traced = dynamic_cast<PrimitiveSphereTraced *>(&object);
        ASSERT_NE(traced, nullptr);
        EXPECT_EQ(traced->render(p, p.context().m_Primitives.at(0), false, -1.0f, 1.0f), 0);
      } else {
        EXPECT_NO_THROW(p.context().throwImplicitError());
        EXPECT_EQ(implicit.shaderError(), "none");
        EXPECT_EQ(object.errorText(), "");
        EXPECT_EQ(walk(p)[e_Centre16].size(), 2u);
      }
    }
  });
}

// Any exception of the compilation, not only a GL one, is a failed
// compilation reported on the node.
TEST(RayCastPrimitives, OtherExceptionsDuringCompilationFailTheCompilation)
{
  const struct
  {
    std::function<void()> compile;
    const char *text;
  } cases[] = {
    {[] { throw Cadmo::Errors::Fatal("out of program objects"); }, "out of program objects"},
    {[] { throw std::runtime_error("driver gone"); }, "driver gone"},
    {[] { throw 42; }, "unknown error while building the program"},
  };
  for (const auto &c : cases) {
    CSGTree_implicit node(e_Unit, e_UnitSphere);
    std::string text;
    int released = 0;
    EXPECT_FALSE(implicitBuild::buildWith(
      node, text, c.compile, [] { return std::string(); }, [&] { ++released; }));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(node.shaderError(), c.text);
    EXPECT_TRUE(node.shaderFailed());
    EXPECT_EQ(released, 1);
  }
}

TEST(RayCastPrimitives, UserNormalIsKeptAndReachesTheDataWord)
{
  GL_CHILD([] {
    TestProcessor p;
    setUpView(p,
              distanceNode(e_Unit, "vec3  normal ( vec3 q ) { return vec3(0.0, 0.0, 1.0); }\n"
                                   "float distanceEstimator(vec3 p){return length(p)-1.0;}"),
              e_Unit, 16);
    auto *traced = primitiveOf<PrimitiveSphereTraced>(p, 0);
    ASSERT_NE(traced, nullptr);
    EXPECT_FALSE(traced->hasError()) << traced->errorText();
    EXPECT_FALSE(traced->program().m_AddDefaultNormal);
    ASSERT_TRUE(p.pass());
    // (0, 0, 1) in view space (the view is the identity).
    const uint32_t expected = (1u << 31) | (63u << 24) | (127u << 16);
    const auto l = walk(p)[e_Centre16];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].data, expected);
    EXPECT_EQ(l[1].data, expected);
  });
}

namespace {

// Records the active unit and the 3D texture of unit 4 while the quad draws.
struct WatchedRayMarched : public PrimitiveRayMarched
{
  void drawQuad() override
  {
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s_Active);
    glActiveTexture(GL_TEXTURE0 + VoxelUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &s_Bound);
    glActiveTexture(GLenum(s_Active));
    PrimitiveRayMarched::drawQuad();
  }
  unsigned textureId() const
  {
    return dynamic_cast<const Cadmo::GPUTex::Tex3D<Cadmo::Math::Tuple<unsigned char, 1>> &>(*m_Voxels).glId();
  }
  static GLint s_Active;
  static GLint s_Bound;
};
GLint WatchedRayMarched::s_Active = 0;
GLint WatchedRayMarched::s_Bound = 0;

} // namespace

TEST(RayCastPrimitives, VoxelVolumeOnUnitFour)
{
  GL_CHILD([] {
    for (bool progressive : {false, true}) {
      TestProcessor p;
      DexelCSGProcessor::FactoryList list;
      list.emplace_back(&typeid(CSGTree_volume), [](CSGTree::Holder node) -> RasterizablePrimitives * {
        auto *w = new WatchedRayMarched();
        w->load(node);
        return w;
      });
      p.registerFactories(list);
      const Box view = box(0, 0, 0, 8, 8, 8);
      setUpView(p, volumeNode(8, 2, 5), view, 16);
      auto *w = primitiveOf<WatchedRayMarched>(p, 0);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(w->hasVoxelTexture());
      EXPECT_EQ(w->voxelResolution(), Cadmo::Math::v3i(8, 8, 8));
      EXPECT_FALSE(w->isProgressive(p.context().m_Primitives[0].node));
      p.m_AllowProgressive = progressive;
      p.m_ReuseLists = progressive;
      WatchedRayMarched::s_Active = 0;
      ASSERT_TRUE(progressive ? progressivePass(p) : p.pass());
      EXPECT_EQ(WatchedRayMarched::s_Active, GL_TEXTURE0 + 4);
      EXPECT_EQ(unsigned(WatchedRayMarched::s_Bound), w->textureId());
      GLint active = 0;
      glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
      EXPECT_EQ(active, GL_TEXTURE0);
      // Complete in one call, also when progressive.
      EXPECT_TRUE(p.context().m_Primitives[0].done);
      const auto lists = events(p, view);
      int covered = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const auto &l = lists[size_t(x + 16 * y)];
          if (!l.empty()) {
            ++covered;
            ASSERT_EQ(l.size(), 2u);
            EXPECT_EQ(l[0].facing, 1u);
            EXPECT_EQ(l[1].facing, 0u);
            EXPECT_TRUE(x >= 3 && x <= 10 && y >= 3 && y <= 10) << x << "," << y;
          }
        }
      }
      EXPECT_EQ(covered, 64);
      EXPECT_NEAR(lists[e_Centre16][0].z, 1.5, 0.01);
      EXPECT_NEAR(lists[e_Centre16][1].z, 5.5, 0.01);
      EXPECT_TRUE(nfoRecords(p, e_Centre16).empty());
    }
  });
}

TEST(RayCastPrimitives, ImplicitSolidVolumeCode)
{
  GL_CHILD([] {
    TestProcessor p;
    const Box domain = box(0, 0, 0, 2.5f, 2.5f, 2.5f);
    setUpView(p, solidNode(domain, "float solid(vec3 p){return -1.0;}", 1.0f, 0.5f), domain, 16);
    auto *m = primitiveOf<PrimitiveRayMarched>(p, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->hasError()) << m->errorText();
    EXPECT_FALSE(m->hasVoxelTexture());
    EXPECT_TRUE(contains(m->program().m_Code, "vec3 n = vec3(3,3,3);"));
    EXPECT_TRUE(contains(m->program().m_Code, "solid(u_Domain[0] + (u_Domain[1] - u_Domain[0]) * uvw)"));
    ASSERT_TRUE(p.pass());
    // Solid everywhere: closed by the domain's faces.
    const auto l = events(p, domain)[e_Centre16];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[0].z, 0.0, 0.01);
    EXPECT_NEAR(l[1].z, 2.5, 0.01);
    // Every neighbour inside: the normal is the reversed ray, (0, 0, -1) in
    // view space.
    const uint32_t backwards = (63u << 24) | (127u << 16) | uint32_t(p.context().m_Primitives[0].primId);
    EXPECT_EQ(l[0].data, backwards);
    EXPECT_EQ(l[1].data, backwards);
    // A solid's error is mapped like a distance function's.
    TestProcessor q;
    Holder bad = solidNode(domain, "float solid(vec3 p){\nreturn nothing(p);}", 1.0f, 0.5f);
    setUpView(q, bad, domain, 16);
    EXPECT_TRUE(q.context().m_Primitives[0].object->hasError());
    EXPECT_TRUE(contains(dynamic_cast<const CSGTree_implicit &>(*bad).shaderError(), "(2)"));
    ASSERT_TRUE(q.pass());
    EXPECT_EQ(q.readCounter(), 0u);
  });
}

// The flip flag on and a mirroring model matrix: records still alternate in
// view order, and the insertion program is current after render.
TEST(RayCastPrimitives, MirroredNodeUnderFlipAndProgramOrder)
{
  GL_CHILD([] {
    for (bool marched : {false, true}) {
      TestProcessor p;
      p.flip = true;
      const Box view = box(3.5f, -1.5f, -1.5f, 6.5f, 1.5f, 1.5f);
      Holder node = marched ? solidNode(e_Unit, "float solid(vec3 p){return length(p)-1.0;}", 0.05f, 0.0f)
                            : distanceNode(e_Unit, e_UnitSphere);
      node->setTransform(Cadmo::Math::translationMatrix(v3f(5, 0, 0)));
      setUpView(p, mirroredX(node), view, 32);
      PrimitiveRecord &record = p.context().m_Primitives.at(0);
      ASSERT_TRUE(p.pass());
      EXPECT_LT(record.orientation, 0.0f);
      const auto lists = events(p, view);
      expectUnitSphereRecords(lists[e_Centre32], uint32_t(record.primId));
      int covered = 0;
      for (const auto &l : lists) {
        ASSERT_EQ(l.size() % 2, 0u);
        for (size_t k = 0; k < l.size(); ++k) {
          EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u);
        }
        covered += l.empty() ? 0 : 1;
      }
      EXPECT_GT(covered, 300);

      // render inside a pass of the test's own.
      p.passTarget()->bind();
      glViewport(0, 0, 32, 32);
      p.beginPass(p.passView(), -1.0f, 1.0f);
      auto *primitive = dynamic_cast<DexelCSGProcessor::Primitive *>(record.object.raw());
      ASSERT_NE(primitive, nullptr);
      EXPECT_EQ(primitive->render(p, record, false, -1.0f, 1.0f), 0);
      GLint current = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &current);
      EXPECT_EQ(unsigned(current), p.program().shader().glId());
      EXPECT_TRUE(p.endPass());
      p.passTarget()->unbind();
    }
  });
}

TEST(RayCastPrimitives, ProgressiveTraceTwoPointsAPass)
{
  GL_CHILD([] {
    TestProcessor p;
    const Box domain = box(-4, -4, -10, 4, 4, 10);
    setUpView(p,
              distanceNode(domain, "float distanceEstimator(vec3 p){return min(sphere(p - vec3(0.0,0.0,6.0),3.0), "
                                   "sphere(p + vec3(0.0,0.0,6.0),3.0));}"),
              domain, 16);
    p.m_AllowProgressive = true;
    p.m_ReuseLists = true;
    const size_t expected[3] = {2, 4, 4};
    for (size_t n : expected) {
      ASSERT_TRUE(progressivePass(p));
      ASSERT_EQ(events(p, domain)[e_Centre16].size(), n);
    }
    EXPECT_FALSE(p.context().m_Primitives[0].done);
    const auto l = events(p, domain)[e_Centre16];
    const double zs[4] = {-9, -3, 3, 9};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(l[size_t(k)].z, zs[k], 0.05) << k;
      EXPECT_EQ(l[size_t(k)].facing, k % 2 == 0 ? 1u : 0u) << k;
    }
    EXPECT_EQ(nfoRecords(p, e_Centre16).size(), 1u);
  });
}

TEST(RayCastPrimitives, ProgressiveMarchEightCellsAPass)
{
  GL_CHILD([] {
    TestProcessor p;
    const Box domain = box(0, 0, 0, 4, 4, 32);
    setUpView(p, solidNode(domain, "float solid(vec3 p){return abs(p.z-16.0)-2.0;}", 1.0f, 0.0f), domain, 16);
    p.m_AllowProgressive = true;
    p.m_ReuseLists = true;
    ASSERT_TRUE(progressivePass(p));
    EXPECT_TRUE(walk(p)[e_Centre16].empty());
    ASSERT_EQ(nfoRecords(p, e_Centre16).size(), 1u);
    for (int call = 1; call < 6; ++call) {
      ASSERT_TRUE(progressivePass(p));
    }
    const auto l = events(p, domain)[e_Centre16];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].facing, 1u);
    EXPECT_NEAR(l[0].z, 14.0, 0.01);
    EXPECT_NEAR(l[1].z, 18.0, 0.01);
    const auto nfo = nfoRecords(p, e_Centre16);
    ASSERT_EQ(nfo.size(), 1u);
    EXPECT_EQ(nfo[0].first, uint32_t(p.context().m_Primitives[0].primId));
    EXPECT_EQ(nfo[0].second, floatBits(1e6f));
    // Finished pixels gain nothing.
    const uint32_t inserted = p.readCounter();
    ASSERT_TRUE(progressivePass(p));
    ASSERT_TRUE(progressivePass(p));
    EXPECT_EQ(p.readCounter(), inserted);
    EXPECT_EQ(walk(p)[e_Centre16].size(), 2u);
  });
}

// A walk across 5,000 cells, solid in the half it reaches last, is closed.
TEST(RayCastPrimitives, LongWalkStaysClosed)
{
  GL_CHILD([] {
    TestProcessor p;
    const Box domain = box(0, 0, 0, 1, 1, 50);
    setUpView(p, solidNode(domain, "float solid(vec3 p){return 25.0 - p.z;}", 0.01f, 0.0f), domain, 16);
    ASSERT_TRUE(p.pass());
    const auto lists = events(p, domain);
    int covered = 0;
    for (const auto &l : lists) {
      if (l.empty()) {
        continue;
      }
      ++covered;
      ASSERT_EQ(l.size(), 2u);
      EXPECT_EQ(l[0].facing, 1u);
      EXPECT_EQ(l[1].facing, 0u);
      EXPECT_NEAR(l[0].z, 25.0, 0.01);
      EXPECT_NEAR(l[1].z, 50.0, 0.01);
    }
    EXPECT_EQ(covered, 256);
  });
}

// A progressive trace that the far plane cuts open keeps its distance and is
// not traced again; a non-progressive one runs back from the far point.
TEST(RayCastPrimitives, TraceCutByTheFarPlane)
{
  GL_CHILD([] {
    const Box domain = box(-12, -12, -12, 12, 12, 12);
    const Box view = box(-12, -12, -12, 12, 12, 4);
    const char *code = "float distanceEstimator(vec3 p){return sphere(p, 10.0);}";
    TestProcessor p;
    setUpView(p, distanceNode(domain, code), view, 16);
    p.m_AllowProgressive = true;
    p.m_ReuseLists = true;
    // Pixel (8, 8) is centred on (0.75, 0.75).
    const double entry = -std::sqrt(100.0 - 2.0 * 0.75 * 0.75);
    for (int call = 0; call < 4; ++call) {
      ASSERT_TRUE(progressivePass(p));
      const auto l = events(p, view)[e_Centre16];
      ASSERT_EQ(l.size(), 1u) << call;
      EXPECT_EQ(l[0].facing, 1u);
      EXPECT_NEAR(l[0].z, entry, 0.01);
      ASSERT_EQ(nfoRecords(p, e_Centre16).size(), 1u);
    }

    TestProcessor q;
    setUpView(q, distanceNode(domain, code), view, 16);
    ASSERT_TRUE(q.pass());
    const auto l = events(q, view)[e_Centre16];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].facing, 1u);
    EXPECT_NEAR(l[0].z, entry, 0.01);
    // Left at the far end (0.1 past the far plane, z 5, clamped onto it).
    EXPECT_EQ(l[1].facing, 0u);
    EXPECT_NEAR(l[1].z, 5.0, 0.01);
  });
}

TEST(RayCastPrimitives, LibraryDiamondIsAProduct)
{
  GL_CHILD([] {
    TestProcessor p;
    const Box domain = box(-6, -6, -6, 6, 6, 6);
    setUpView(p, distanceNode(domain, "float distanceEstimator(vec3 p){return sphere(p, 4.0 + inDiamond(vec3(10.0,20.0,30.0)));}"),
              domain, 32);
    ASSERT_TRUE(p.pass());
    const auto l = events(p, domain)[e_Centre32];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[1].z - l[0].z, 10.0, 0.1);
  });
}

// Under a perspective camera the traced records sort with a mesh's: a cube
// given as a distance function and the same cube as a mesh give entries and
// exits at the same depths.
TEST(RayCastPrimitives, PerspectiveRecordsMatchTheMesh)
{
  GL_CHILD([] {
    for (bool marched : {false, true}) {
      TestProcessor p;
      p.flip = false;
      const float n = 1.0f, f = 100.0f, c = 1.0f / std::tan(30.0f * 3.14159265f / 360.0f);
      const m4x4f projection(c, 0, 0, 0, 0, c, 0, 0, 0, 0, (f + n) / (n - f), 2.0f * f * n / (n - f), 0, 0, -1, 0);
      const Box domain = box(-4, -4, -4, 4, 4, 4);
      Holder shape = marched ? solidNode(domain, "float solid(vec3 p){vec3 d = abs(p) - vec3(3.0); return max(d.x, max(d.y, d.z));}",
                                         0.5f, 0.0f)
                             : distanceNode(domain, "float distanceEstimator(vec3 p){return box(p, vec3(0.0), vec3(3.0));}");
      shape->setTransform(Cadmo::Math::translationMatrix(v3f(5, 5, 0)));
      const int res[2] = {16, 16};
      p.init(res, 0);
      p.setScene(makeUnion(boxLeaf(box(2, 2, -3, 8, 8, 3)), shape));
      p.prepare();
      p.setViewMatrices(frustum(projection, Cadmo::Math::translationMatrix(v3f(-5, -5, -20))));
      // The slab is in clip-space z: around 17 to 23 here.
      ASSERT_TRUE(p.pass(-1000.0f, 1000.0f));
      EXPECT_FALSE(p.context().m_Primitives.at(1).object->hasError()) << p.context().m_Primitives.at(1).object->errorText();
      const auto l = walk(p)[e_Centre16];
      ASSERT_EQ(l.size(), 4u) << marched;
      EXPECT_EQ(l[0].facing, 1u);
      EXPECT_EQ(l[1].facing, 1u);
      EXPECT_EQ(l[2].facing, 0u);
      EXPECT_EQ(l[3].facing, 0u);
      // 2,000 depth units: about 0.01 mm at 17 mm from the eye.
      EXPECT_NEAR(double(l[0].depth), double(l[1].depth), 2000.0);
      EXPECT_NEAR(double(l[2].depth), double(l[3].depth), 2000.0);
      EXPECT_NE((l[0].data & 0xFFFFu), (l[1].data & 0xFFFFu));
    }
  });
}

// The node's named uniforms and volume textures reach the user's code.
TEST(RayCastPrimitives, NodeUniformsAndVolumesReachTheCode)
{
  GL_CHILD([] {
    TestProcessor p;
    auto *node = new CSGTree_implicit(
      e_Unit, "uniform float radius;\nuniform sampler3D vol;\n"
              "float distanceEstimator(vec3 p){return length(p) - radius * texture(vol, vec3(0.5)).x;}");
    Holder holder(node);
    node->setScalar("radius", 1.0f);
    CSGTree_volume::GridPtr grid(new VoxelGrid());
    grid->allocate(2, 2, 2);
    for (unsigned i = 0; i < 8; ++i) {
      grid->data[i] = 255;
    }
    node->setVolume("vol", Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid)));
    setUpView(p, holder, e_Unit, 32);
    EXPECT_FALSE(p.context().m_Primitives.at(0).object->hasError()) << p.context().m_Primitives.at(0).object->errorText();
    ASSERT_TRUE(p.pass());
    expectUnitSphereRecords(events(p, e_Unit)[e_Centre32], uint32_t(p.context().m_Primitives.at(0).primId));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
  });
}
