// The ray-marched and sphere-traced primitives of the dexel buffer on
// llvmpipe at V <= 64: implicit distance functions, implicit solids and voxel
// volumes drawn into the lists next to meshes, the code handling of their
// programs, the report of a user's compile error and the progressive draws.
#include "CsgDexelTestSupport.h"
#include "DistanceFieldTestSupport.h"

#include "CSGSceneRayMarchedPrimitive.h"
#include "CSGSceneSphereTracedPrimitive.h"
#include "ImplicitProgramBuild.h"

#include "CSGTree_implicit.h"
#include "CSGTree_script.h"
#include "CSGTree_volume.h"
#include "KorvanScriptHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace csgDexelTest;

namespace {

CSGTree::Box domainBox(v3f lo, v3f hi)
{
  CSGTree::Box b;
  b.mins = lo;
  b.maxs = hi;
  return b;
}

Holder distanceNode(v3f lo, v3f hi, const std::string &code)
{
  return Holder(new CSGTree_implicit(domainBox(lo, hi), code));
}

Holder solidNode(v3f lo, v3f hi, const std::string &code, float step, float threshold)
{
  auto *n = new CSGTree_implicit_solid(domainBox(lo, hi), code);
  // The step is the cell size along each axis. It sets how many cells the domain is divided into,
  // while the threshold is the value below which a sample is solid.
  n->setStep(v3f(step, step, step));
  n->setSolidThreshold(threshold);
  return Holder(n);
}

// n^3 voxels of 1 mm; 'inside(x, y, z)' voxels hold 0, the others 255.
template <class F>
Holder volumeNode(unsigned n, F inside)
{
  // The node is given the grid through a shared pointer type, after the voxels have been written.
  // 0 lies below the threshold of 0.5 and 255 above it.
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(n, n, n);
  for (unsigned z = 0; z < n; ++z)
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x)
        grid->at(x, y, z) = inside(x, y, z) ? 0 : 255;
  return Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
}

// A view over [-12,12]^2 (shifted by half a pixel at V = 32 so that pixel
// 16 is centred on the axis), z from -13 to 13.
const Mat e_SphereView = ortho(-12.375f, 11.625f, -12.375f, 11.625f, -13, 13);

void draw(DexelBuffer &b, const Mat &view, const Holder &root, bool progressive = false)
{
  // The projection and the scene must be in place before the lists are built. A failed assertion
  // here returns from this helper alone; the calling test runs on.
  b.setProjectionMatrix(view);
  setScene(b, root);
  ASSERT_TRUE(b.staxelizeScene(progressive));
}

template <class P>
P *primitive(DexelBuffer &b, int i)
{
  // Gives null when the primitive is of another kind, so callers assert on the result before use.
  // A missing index throws. The pointer belongs to the current scene and has to be fetched again
  // after the next draw.
  return dynamic_cast<P *>(b.context().m_Primitives.at(size_t(i)).object.raw());
}

// Primitive-information records of pixel (x, y).
unsigned nfoRecords(Staxelizer &s, unsigned x, unsigned y)
{
  const unsigned V = s.getStaxelRes();
  uint32_t *w = s.mapRecordsToCPU();
  unsigned count = 0;
  // The heads of these lists follow the first V * V words: for V = 16, pixel (8, 8) starts at 256
  // + 8 + 128 = 392. The first word of a record is the index of the next one and 0 ends the list.
  // The limit of 100 stops the walk on a damaged, circular list.
  for (uint32_t cur = w[V * V + x + y * V]; cur != 0 && count < 100; cur = w[cur]) {
    ++count;
  }
  s.unmapRecordsFromCPU();
  return count;
}

// Every list empty or an even run alternating entry, exit.
void expectClosedPairs(const std::vector<std::vector<Event>> &lists, int &covered)
{
  covered = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto &l = lists[i];
    // Checked before the facings, because an odd list means a surface was entered and not left, or
    // the reverse.
    ASSERT_EQ(l.size() % 2, 0u) << i;
    for (size_t k = 0; k < l.size(); ++k) {
      // Even positions must be entries (1) and odd ones exits (0), so two solids that overlap
      // without being resolved would fail here.
      EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u) << i << ":" << k;
    }
    covered += l.empty() ? 0 : 1;
  }
}

const char *const e_Sphere10 = "float distance(vec3 p){return sphere(p,10.0);}";

} // namespace

TEST(ImplicitPrimitives, TracedSphereGivesOneEntryAndExitPerCoveredPixel)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(32, 0);
    draw(b, e_SphereView, makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), e_Sphere10), 0));
    const auto lists = events(b, -13, 13);
    int covered = 0;
    expectClosedPairs(lists, covered);
    for (unsigned y = 0; y < 32; ++y) {
      for (unsigned x = 0; x < 32; ++x) {
        // A pixel is 24 / 32 = 0.75 mm wide. The centre of pixel 16 is -12.375 + 16.5 * 0.75 = 0,
        // so pixel (16, 16) looks straight along the axis.
        const double px = -12.375 + (x + 0.5) * 0.75, py = -12.375 + (y + 0.5) * 0.75;
        const double r = std::sqrt(px * px + py * py);
        // Pixels between 9.8 and 10.2 mm from the axis graze the silhouette and may be hit or
        // missed, so their count is left open.
        if (r < 9.8) {
          EXPECT_EQ(lists[x + 32 * y].size(), 2u) << x << "," << y;
        } else if (r > 10.2) {
          EXPECT_EQ(lists[x + 32 * y].size(), 0u) << x << "," << y;
        }
      }
    }
    const auto &c = lists[16 + 32 * 16];
    ASSERT_EQ(c.size(), 2u);
    // The ray through the axis crosses the full diameter, so the chord is 20 and the entry lies at
    // -10.
    EXPECT_NEAR(c[1].z - c[0].z, 20.0, 0.1);
    EXPECT_NEAR(c[0].z, -10.0, 0.1);
    // The traced primitive and its domain box.
    auto *p = primitive<DexelSphereTracedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->hasError());
    EXPECT_EQ(p->box().maxs[0], 12.0f);
  });
}

TEST(ImplicitPrimitives, TracedSphereVolumeAndCentreAtV64)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(64, 0);
    draw(b, ortho(-12, 12, -12, 12, -13, 13),
         makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), e_Sphere10), 0));
    const DexelBuffer::VolumeAndCenter v = b.computeVolumeAndCenterOfMass();
    // The volume of a sphere of radius 10 is 4/3 * pi * 1000 = 4188.8.
    EXPECT_NEAR(v.volume, 4188.8, 4188.8 * 0.02);
    // At the centre, well within half a pixel (24 / 64 / 2 mm).
    EXPECT_NEAR(v.x, 0.0, 0.1);
    EXPECT_NEAR(v.y, 0.0, 0.1);
    EXPECT_NEAR(v.z, 0.0, 0.1);
  });
}

TEST(ImplicitPrimitives, TracedSphereCutFromAMeshBoxSortsWithTheMeshFragments)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(32, 0);
    const Holder hole = distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), "float distance(vec3 p){return sphere(p,5.0);}");
    draw(b, e_SphereView, makeBrush(makeDifference({box(-10, -10, -10, 10, 10, 10), hole}), 0));
    // Raw: box entry, sphere entry, sphere exit, box exit.
    const auto raw = events(b, -13, 13)[16 + 32 * 16];
    ASSERT_EQ(raw.size(), 4u);
    const double zs[4] = {-10, -5, 5, 10};
    // Before resolving, each shape keeps its own facings, so the sphere's entry follows the box's
    // entry although the sphere is subtracted. The region numbers tell which shape a fragment came
    // from.
    const uint32_t facings[4] = {1, 1, 0, 0};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(raw[k].z, zs[k], 0.05) << k;
      EXPECT_EQ(raw[k].facing, facings[k]) << k;
    }
    EXPECT_EQ(raw[0].region, raw[3].region);
    EXPECT_EQ(raw[1].region, raw[2].region);
    EXPECT_NE(raw[0].region, raw[1].region);
    // Resolving applies the difference: the sphere's entry becomes an exit from the solid and its
    // exit an entry. What remains is solid from -10 to -5 and from 5 to 10.
    b.resolveInPlace(0.001f);
    const auto l = events(b, -13, 13)[16 + 32 * 16];
    ASSERT_EQ(l.size(), 4u);
    const double solid[4] = {-10, -5, 5, 10};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(l[k].z, solid[k], 0.05) << k;
      EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u) << k;
    }
  });
}

TEST(ImplicitPrimitives, VoxelVolumeIsSampledAtCellPositions)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    const Holder volume = volumeNode(8, [](unsigned x, unsigned y, unsigned z) {
      return x >= 2 && x <= 5 && y >= 2 && y <= 5 && z >= 2 && z <= 5;
    });
    draw(b, ortho(0, 8, 0, 8, -1, 9), makeBrush(volume, 0));
    const auto lists = events(b, -1, 9);
    int covered = 0;
    expectClosedPairs(lists, covered);
    // The 4 voxels per side span 4 mm, which is 8 pixels of 0.5 mm, so 8 * 8 = 64 lists hold
    // events.
    EXPECT_EQ(covered, 64);
    for (unsigned y = 0; y < 16; ++y)
      for (unsigned x = 0; x < 16; ++x)
        EXPECT_EQ(lists[x + 16 * y].size(), (x >= 3 && x <= 10 && y >= 3 && y <= 10) ? 2u : 0u) << x << "," << y;
    const auto &c = lists[8 + 16 * 8];
    ASSERT_EQ(c.size(), 2u);
    // Voxel i sits at position i, so the surface lies halfway between the last outside and the
    // first inside voxel: 1.5 between 1 and 2, and 5.5 between 5 and 6. Pixels 3 to 10 have
    // centres from 1.75 to 5.25, within those limits.
    EXPECT_NEAR(c[0].z, 1.5, 0.01);
    EXPECT_NEAR(c[1].z, 5.5, 0.01);
    auto *p = primitive<DexelRayMarchedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hasVoxelTexture());
    EXPECT_FALSE(p->program().option("GRADIENT NORMAL"));
    // Voxel volumes are walked in one call, unlike the implicit solids and distance functions
    // tested further down.
    EXPECT_FALSE(p->isProgressive(volume));
  });
}

TEST(ImplicitPrimitives, FullVoxelVolumeIsClosedAtTheDomainFaces)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    draw(b, ortho(-1, 5, -1, 5, -1, 5), makeBrush(volumeNode(4, [](unsigned, unsigned, unsigned) { return true; }), 0));
    const auto lists = events(b, -1, 5);
    int covered = 0;
    expectClosedPairs(lists, covered);
    EXPECT_GT(covered, 0);
    // Voxel i is sampled at cell position i: the last voxel's solid ends
    // half a voxel inside the domain, where the border takes over.
    const auto &c = lists[8 + 16 * 8];
    ASSERT_EQ(c.size(), 2u);
    // Voxel 0 is already solid at position 0, so there is no change of value to find and the
    // domain face itself has to supply the entry.
    EXPECT_NEAR(c[0].z, 0.0, 0.01);
    EXPECT_NEAR(c[1].z, 3.5, 0.01);
  });
}

TEST(ImplicitPrimitives, LibraryFunctionsAsGiven)
{
  GL_CHILD([] {
    const struct
    {
      const char *code;
      // The expected crossings on the axis. In the first case inDiamond has to give 1, so that the
      // radius is 4 + 1 = 5. In the second, 5 is the half size of the box.
      double z0, z1;
    } cases[] = {
      // The four terms multiplied (a sum would give a chord of 11.9).
      {"float distance(vec3 p){return sphere(p, 4.0 + inDiamond(vec3(10.0,20.0,30.0)));}", -5.0, 5.0},
      {"float distance(vec3 p){return box(p, vec3(0.0), vec3(5.0));}", -5.0, 5.0},
    };
    for (const auto &c : cases) {
      // A new buffer for each case keeps fragments and programs of the previous one out of the
      // result.
      DexelBuffer b;
      b.init(32, 0);
      draw(b, e_SphereView, makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), c.code), 0));
      const auto l = events(b, -13, 13)[16 + 32 * 16];
      ASSERT_EQ(l.size(), 2u) << c.code;
      EXPECT_NEAR(l[0].z, c.z0, 0.05) << c.code;
      EXPECT_NEAR(l[1].z, c.z1, 0.05) << c.code;
      EXPECT_NEAR(l[1].z - l[0].z, 10.0, 0.1) << c.code;
    }
  });
}

TEST(ImplicitPrimitives, SolidResolutionAndVolumeCode)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    // The function returns -1 everywhere, below the threshold of 0.5, so the whole domain is solid
    // and no crossing exists inside it.
    draw(b, ortho(-1, 3.5f, -1, 3.5f, -1, 3.5f),
         makeBrush(solidNode(v3f(0, 0, 0), v3f(2.5f, 2.5f, 2.5f), "float solid(vec3 p){return -1.0;}", 1.0f, 0.5f), 0));
    auto *p = primitive<DexelRayMarchedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->hasError()) << p->errorText();
    // 2.5 mm at a step of 1 mm is rounded up to 3 cells per axis, and the count is written into
    // the shader text as a constant.
    EXPECT_NE(p->program().slot("VOLUME CODE").find("vec3 n = vec3(3,3,3);"), std::string::npos);
    EXPECT_TRUE(p->program().option("GRADIENT NORMAL"));
    EXPECT_EQ(p->voxelResolution(), Cadmo::Math::v3i(3, 3, 3));
    EXPECT_FALSE(p->hasVoxelTexture());
    // Solid everywhere: the domain's faces close it.
    const auto l = events(b, -1, 3.5f)[6 + 16 * 6];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[0].z, 0.0, 0.01);
    // The exit is at the domain's 2.5 and not at 3, so rounding the cell count up does not enlarge
    // the solid.
    EXPECT_NEAR(l[1].z, 2.5, 0.01);
  });
}

TEST(ImplicitPrimitives, DistanceCodeRenamingAndNormal)
{
  // The defined name is replaced, while the longer name distanceEstimator2 that begins with the
  // same letters stays as it is.
  EXPECT_EQ(implicitDistanceCode("float distanceEstimator(vec3 p){return distanceEstimator2(p);}"),
            "float distance(vec3 p){return distanceEstimator2(p);}");
  const struct
  {
    // White space between the tokens does not matter, but the signature must take a single vec3. A
    // second parameter or a longer name such as normals is a different function.
    const char *code;
    bool defines;
  } normals[] = {
    {"vec3  normal ( vec3 q ) { return q; }", true},
    {"vec3 normal(vec3 q){return q;}", true},
    {"vec3\tnormal(\tvec3\tq\t)", true},
    {"vec3 normal(vec3 q, float s)", false},
    {"vec3 normals(vec3 q)", false},
    {"float distance(vec3 p){return 1.0;}", false},
    {"", false},
  };
  for (const auto &n : normals) {
    EXPECT_EQ(codeDefinesNormal(n.code), n.defines) << n.code;
  }
  GL_CHILD([] {
    const std::string renamed = "float distanceEstimator(vec3 p){return sphere(p,10.0);}";
    // The second use of the name sits in a later function. The renaming leaves it alone, so the
    // shader refers to an undefined function and fails to compile, which the second draw below
    // relies on.
    const std::string twice = renamed + "\nfloat g(vec3 p){return distanceEstimator(p);}";
    // The user's normal may call the dexel routines placed before it.
    const std::string withNormal = "vec3  normal ( vec3 q ) { dexel d; d.coord.pos = vec2(0.5); d.coord.fdepth = 0u;\n"
                                   "  d.facing = 1u; d.data = 0u; return q + 0.0 * dexelBuffer_getNormal(d); }\n" +
                                   std::string(e_Sphere10);
    DexelBuffer b;
    b.init(32, 0);
    draw(b, e_SphereView, makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), renamed), 0));
    EXPECT_EQ(events(b, -13, 13)[16 + 32 * 16].size(), 2u);
    auto *p = primitive<DexelSphereTracedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->program().slot("DISTANCE CODE"), "float distance(vec3 p){return sphere(p,10.0);}");
    // The code defines no normal, so the program takes it from the gradient of the distance.
    EXPECT_TRUE(p->program().option("GRADIENT NORMAL"));

    // Held in a variable because the failure is recorded on the node itself and read from it after
    // the draw.
    const Holder bad = distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), twice);
    draw(b, e_SphereView, makeBrush(bad, 0));
    p = primitive<DexelSphereTracedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->hasError());
    EXPECT_NE(p->program().slot("DISTANCE CODE").find("return distanceEstimator(p);"), std::string::npos);
    EXPECT_TRUE(dynamic_cast<const CSGTree_implicit &>(*bad).shaderFailed());

    draw(b, e_SphereView, makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), withNormal), 0));
    p = primitive<DexelSphereTracedPrimitive>(b, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->hasError()) << p->errorText();
    // A normal supplied by the user switches the gradient version off.
    EXPECT_FALSE(p->program().option("GRADIENT NORMAL"));
    EXPECT_EQ(events(b, -13, 13)[16 + 32 * 16].size(), 2u);
  });
}

TEST(ImplicitPrimitives, CompileErrorIsReportedWithTheUsersLines)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    distanceFieldTest::ContextScope scope;
    Script::HostRef host(new KorvanScriptHost(nullptr));
    const char *name = "ImplicitPrimitives_CompileError.lua";
    std::ofstream(name, std::ios::binary) << "local code = [[float distance(vec3 p){\n"
                                             "  return foo(p);\n"
                                             "}]]\n"
                                             "\n"
                                             "local s = implicit(v(-5,-5,-5,0), v(5,5,5,0), code, 1, false)\n"
                                             "emit(s, 0)\n";
    auto *scriptNode = new CSGTree_script(name, host);
    // The holder takes the node over. The raw pointer above is kept for the script calls and stays
    // valid as long as the holder lives.
    Holder root(scriptNode);
    scriptNode->reload();
    ASSERT_FALSE(scriptNode->hasErrors());
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(ortho(-6, 6, -6, 6, -6, 6));
    setScene(b, root);
    {
      CerrCapture err;
      // A user's compile error must not end the draw with an exception. It is stored on the
      // primitive and on the node, to be reported separately.
      EXPECT_NO_THROW(b.staxelizeScene(false));
    }
    // The failed primitive keeps its place in the list, so that its error can be found there; it
    // just adds no fragments.
    ASSERT_EQ(b.context().m_Primitives.size(), 1u);
    const PrimitiveRecord &r = b.context().m_Primitives[0];
    EXPECT_TRUE(r.object->hasError());
    const auto &node = dynamic_cast<const CSGTree_implicit &>(*r.node);
    EXPECT_TRUE(node.shaderFailed());
    EXPECT_EQ(node.shaderError(), r.object->errorText());
    EXPECT_NE(r.object->errorText().find("(2)"), std::string::npos) << r.object->errorText();
    EXPECT_NE(r.object->errorText().find("foo"), std::string::npos) << r.object->errorText();
    for (const auto &l : events(b, -6, 6)) {
      EXPECT_TRUE(l.empty());
    }
    {
      CerrCapture err;
      // Returns true because there is an error to report. The text joins the script line of the
      // implicit() call with the compiler's message, which carries the GLSL line.
      EXPECT_TRUE(b.context().reportImplicitError(true));
      const std::string text = err.text();
      EXPECT_NE(text.find("[implicit] GLSL error from implicit referenced in line 5:\n"), std::string::npos) << text;
      EXPECT_NE(text.find("(2)"), std::string::npos) << text;
      EXPECT_NE(text.find("foo"), std::string::npos) << text;
    }
    // Another scene draws normally.
    draw(b, ortho(-6, 6, -6, 6, -6, 6),
         makeBrush(distanceNode(v3f(-5, -5, -5), v3f(5, 5, 5), "float distance(vec3 p){return sphere(p,4.0);}"), 0));
    // A failure in one scene must not carry over: the same buffer draws the new sphere with its
    // entry and exit.
    EXPECT_EQ(events(b, -6, 6)[8 + 16 * 8].size(), 2u);
  });
  EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(ImplicitPrimitives, ABuildFailureOtherThanACompileErrorIsReportedOnTheNode)
{
  // Stands in for a program with the three members the build calls on it. Since init() throws a
  // plain Fatal before any shader exists, the test needs no GL context.
  struct Throwing
  {
    void init() { throw Cadmo::Errors::Fatal("out of program objects"); }
    std::string fragmentSource() const { return std::string(); }
    struct S
    {
      void terminateNoCheck() {}
    } s;
    S &shader() { return s; }
  } program;
  CSGTree_implicit node(domainBox(v3f(0, 0, 0), v3f(1, 1, 1)), "float distance(vec3 p){return 1.0;}");
  std::string text;
  // The exception is caught inside and turned into a false return. Its message goes both to the
  // caller's text and to the node.
  EXPECT_FALSE(implicitBuild::build(program, node, text));
  EXPECT_EQ(text, "out of program objects");
  EXPECT_TRUE(node.shaderFailed());
  EXPECT_EQ(node.shaderError(), "out of program objects");
}

TEST(ImplicitPrimitives, ProgressiveTracingResumesAfterTwoCrossings)
{
  GL_CHILD([] {
    const Holder spheres = distanceNode(
      v3f(-4, -4, -10), v3f(4, 4, 10),
      "float distance(vec3 p){return min(sphere(p - vec3(0.0,0.0,6.0),3.0), sphere(p + vec3(0.0,0.0,6.0),3.0));}");
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(ortho(-4, 4, -4, 4, -11, 11));
    setScene(b, makeBrush(spheres, 0));
    // A ray records at most two crossings per call: the lower sphere in the first, the upper one
    // in the second. The later calls find the walk finished and must add nothing.
    const unsigned expected[4] = {2, 4, 4, 4};
    for (unsigned n : expected) {
      ASSERT_TRUE(b.staxelizeScene(true));
      const auto l = events(b, -11, 11)[8 + 16 * 8];
      ASSERT_EQ(l.size(), n);
    }
    const auto l = events(b, -11, 11)[8 + 16 * 8];
    // The spheres of radius 3 are centred at z = -6 and z = 6, so the crossings are -6 - 3, -6 +
    // 3, 6 - 3 and 6 + 3.
    const double zs[4] = {-9, -3, 3, 9};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(l[k].z, zs[k], 0.1) << k;
      EXPECT_EQ(l[k].facing, k % 2 == 0 ? 1u : 0u) << k;
    }
    // The record that holds the ray's progress is updated in place. One new record per call would
    // let the lists grow while the picture stands still.
    EXPECT_EQ(nfoRecords(b, 8, 8), 1u);

    // Non-progressive: everything in one call.
    DexelBuffer c;
    c.init(16, 0);
    c.setProjectionMatrix(ortho(-4, 4, -4, 4, -11, 11));
    setScene(c, makeBrush(spheres, 0));
    // Without progressive drawing the limit of two crossings per call does not apply, so one call
    // must give the same four.
    ASSERT_TRUE(c.staxelizeScene(false));
    EXPECT_EQ(events(c, -11, 11)[8 + 16 * 8].size(), 4u);
  });
}

TEST(ImplicitPrimitives, ProgressiveTraceCutByTheFarPlaneAddsNoDuplicates)
{
  GL_CHILD([] {
    DexelBuffer b;
    b.init(16, 0);
    // The far plane at z = 5 cuts the sphere before its exit at z = 10, so a ray on the axis has
    // an entry and nothing else.
    b.setProjectionMatrix(ortho(-12, 12, -12, 12, -13, 5));
    setScene(b, makeBrush(distanceNode(v3f(-12, -12, -12), v3f(12, 12, 12), e_Sphere10), 0));
    for (int call = 0; call < 4; ++call) {
      ASSERT_TRUE(b.staxelizeScene(true));
      const auto l = events(b, -13, 5)[8 + 16 * 8];
      // The trace stops without finding a second crossing. Repeated calls must not start it over
      // and insert the entry at -10 again.
      ASSERT_EQ(l.size(), 1u) << call;
      EXPECT_NEAR(l[0].z, -10.0, 0.1);
    }
  });
}

TEST(ImplicitPrimitives, ProgressiveMarchingWalksEightCellsPerCall)
{
  GL_CHILD([] {
    const Holder slab =
      solidNode(v3f(0, 0, 0), v3f(4, 4, 32), "float solid(vec3 p){return abs(p.z-16.0)-2.0;}", 1.0f, 0.0f);
    DexelBuffer b;
    b.init(16, 0);
    b.setProjectionMatrix(ortho(0, 4, 0, 4, -1, 33));
    setScene(b, makeBrush(slab, 0));
    ASSERT_TRUE(b.staxelizeScene(true));
    // The first call walks z from 0 to 8, in front of the slab. The 16 * 16 = 256 insertions are
    // therefore one progress record per pixel and no surface fragment.
    EXPECT_EQ(b.readNumInserted(), 256u);
    EXPECT_TRUE(events(b, -1, 33)[8 + 16 * 8].empty());
    EXPECT_EQ(nfoRecords(b, 8, 8), 1u);
    // Starts at 1 because one call has been made. At 8 cells a call, the 32 cells take four calls;
    // the entry at 14 is met in the second and the exit at 18 in the third. Six calls leave a
    // margin.
    for (int call = 1; call < 6; ++call) {
      ASSERT_TRUE(b.staxelizeScene(true));
    }
    auto l = events(b, -1, 33)[8 + 16 * 8];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[0].z, 14.0, 0.01);
    EXPECT_NEAR(l[1].z, 18.0, 0.01);
    const unsigned inserted = b.readNumInserted();
    for (int call = 0; call < 2; ++call) {
      ASSERT_TRUE(b.staxelizeScene(true));
    }
    // Once the walk has reached the end, further calls leave the insertion count unchanged, so a
    // still picture does not fill the buffer.
    EXPECT_EQ(b.readNumInserted(), inserted);
    EXPECT_EQ(nfoRecords(b, 8, 8), 1u);

    DexelBuffer c;
    c.init(16, 0);
    c.setProjectionMatrix(ortho(0, 4, 0, 4, -1, 33));
    setScene(c, makeBrush(slab, 0));
    ASSERT_TRUE(c.staxelizeScene(false));
    l = events(c, -1, 33)[8 + 16 * 8];
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NEAR(l[0].z, 14.0, 0.01);
    EXPECT_NEAR(l[1].z, 18.0, 0.01);
  });
}

TEST(ImplicitPrimitives, ALongWalkStaysClosed)
{
  GL_CHILD([] {
    // 5,000 cells along z, solid in the far half.
    DexelBuffer b;
    b.init(16, 0);
    // 50 mm at a step of 0.01 mm gives the 5,000 cells, walked in one call because the draw is not
    // progressive. The function falls below the threshold of 0 once z passes 25.
    draw(b, ortho(0, 1, 0, 1, -1, 51),
         makeBrush(solidNode(v3f(0, 0, 0), v3f(1, 1, 50), "float solid(vec3 p){return 25.0 - p.z;}", 0.01f, 0.0f), 0));
    const auto lists = events(b, -1, 51);
    int covered = 0;
    expectClosedPairs(lists, covered);
    EXPECT_EQ(covered, 256);
    ASSERT_EQ(lists[8 + 16 * 8].size(), 2u);
    EXPECT_NEAR(lists[8 + 16 * 8][0].z, 25.0, 0.01);
    // The solid runs to the end of the domain, so the exit comes from the face at 50. A walk cut
    // short would leave an entry without an exit and fail the pair check above.
    EXPECT_NEAR(lists[8 + 16 * 8][1].z, 50.0, 0.01);
  });
}
