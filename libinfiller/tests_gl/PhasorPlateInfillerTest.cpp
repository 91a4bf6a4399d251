// The phasor plate infiller on llvmpipe: phase alignment of a kernel set
// (the same phases on any number of renderer threads), the buffers and
// kernels of prepareInfill, the uniforms of a pass, and the direction of the
// plates of one layer.
#include "InfillerCellularTestSupport.h"

#include "gl/PhasorPlateInfiller.h"

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace cellular_test;

namespace {

// Checks the phasor infiller at three levels: kernel sets built by hand, the buffers and uniforms
// of a configured infiller, and finished layer outlines. Each test first writes angles, density or
// both into the fixture's metrics and then does its GL work in a child, so the settings must be in
// place before that body starts. Kernel sets go through initKernels, optimize and readBack in that
// order, and the checks rely on eight floats per kernel with the phase at index 4. Results that
// must be compared between child processes travel back as a digest on stderr.
class PhasorTest : public CellularTest
{
protected:
  EnumerableSettings::NfoPtr setting(const char *prefix) const
  {
    // The suffix 0 picks the settings of brush 0, the brush that setAngles writes.
    return m_Metrics->findSettingData(std::string(prefix) + "0");
  }
  void setAngles(float theta, float phi, float iso)
  {
    m_Metrics->brush(0).phasor_infill_theta = theta;
    m_Metrics->brush(0).phasor_infill_phi = phi;
    m_Metrics->brush(0).phasor_infill_iso = iso;
  }
  PhasorPlateInfiller::KernelBuffer makeSet()
  {
    // Phi comes before theta here, the reverse of setAngles; both arguments have the same type, so
    // a swap would still compile.
    return PhasorPlateInfiller::KernelBuffer(v3f(0.0f), setting("phasor_infill_phi_"), setting("phasor_infill_theta_"),
                                             setting("phasor_infill_iso_"), setting("infill_percentage_"));
  }
};

// Brings an angle into [-pi, pi] by way of a point on the unit circle: 5.0265 comes back as
// -1.2566.
float wrap(double a)
{
  return float(std::arg(std::polar(1.0, a)));
}

// Runs 'body' in a child with a fresh context whose renderer (llvmpipe) works
// on 'threads' threads; returns what the child wrote after "phases ".
std::string phasesInChild(const char *threads, const std::function<void()> &body)
{
  const glTest::ChildResult r = glTest::runInChild([&] {
    // Must precede SimpleUI::init, because llvmpipe reads the variable when it starts up. Setting
    // it in the child leaves the parent's environment alone.
    setenv("LP_NUM_THREADS", threads, 1);
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    try {
      body();
    } catch (...) {
      ADD_FAILURE() << "unexpected exception";
    }
    // _exit does not flush stdio, so buffered output would be lost without this call.
    std::fflush(nullptr);
    // Failures recorded in the child reach the parent only through this status, which the parent
    // expects to be 0.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  // The last match wins, and the text from there to the end is returned. Without a match the
  // result is empty, which the caller has to reject.
  const size_t at = r.errors.rfind("phases ");
  return at == std::string::npos ? std::string() : r.errors.substr(at);
}

// FNV-1a over the bytes of the floats.
uint64_t digest(const std::vector<float> &values)
{
  uint64_t h = 1469598103934665603ull;
  for (float v : values) {
    uint32_t bits;
    // Hashing the bit pattern makes the digest stricter than ==: 0.0 and -0.0 give different
    // results.
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) {
      // Shifts feed the low byte first whatever the host's byte order: 1.0f (0x3F800000) goes in
      // as 00, 00, 80, 3F.
      h = (h ^ ((bits >> (8 * b)) & 0xFFu)) * 1099511628211ull;
    }
  }
  return h;
}

} // namespace

TEST_F(PhasorTest, OptimizeKeepsPhasesInRangeAndOtherFloatsUnchanged)
{
  setAngles(20.0f, 30.0f, 50.0f);
  GL_CHILD([&] {
    PhasorPlateInfiller::KernelBuffer set = makeSet();
    set.initKernels(v3f(4.0f, 3.0f, 2.0f), v3f(1.0f, 0.0f, 0.0f), 7);
    const std::vector<float> before = set.packedKernels();
    // The GPU copy must equal the CPU copy bit for bit before optimize, so that later differences
    // can be put down to optimize alone.
    EXPECT_EQ(set.readBack(), before);
    set.optimize();
    const std::vector<float> after = set.readBack();
    ASSERT_EQ(after.size(), before.size());
    int nonZero = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      // Indices 4, 12, 20 and so on are the phases; the other seven floats of a kernel must come
      // back untouched.
      if (i % 8 == 4) {
        EXPECT_GE(after[i], -float(M_PI) - 1e-6f);
        EXPECT_LE(after[i], float(M_PI) + 1e-6f);
        nonZero += after[i] != 0.0f;
      } else {
        EXPECT_EQ(after[i], before[i]) << "float " << i;
      }
    }
    // Phases left at zero would pass the range check, so at least one has to have moved.
    EXPECT_GT(nonZero, 0);
  });
}

TEST_F(PhasorTest, OptimizeGivesTheSamePhasesOnAnyNumberOfThreads)
{
  setAngles(20.0f, 30.0f, 50.0f);
  // Grids of odd and even sides, flat and one cell wide.
  const v3f grids[] = {v3f(5.0f, 4.0f, 3.0f), v3f(6.0f, 1.0f, 1.0f)};
  for (const v3f &grid : grids) {
    std::string seen[2];
    const char *threads[2] = {"1", "8"};
    for (int t = 0; t < 2; ++t) {
      seen[t] = phasesInChild(threads[t], [&] {
        std::vector<float> runs[2];
        for (std::vector<float> &run : runs) {
          PhasorPlateInfiller::KernelBuffer set = makeSet();
          set.initKernels(grid, v3f(1.0f, 0.0f, 0.0f), 5);
          set.optimize();
          run = set.readBack();
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing both whole vectors.
        EXPECT_TRUE(runs[0] == runs[1]) << "two runs in one process differ";
        std::fprintf(stderr, "phases %016llx\n", (unsigned long long)digest(runs[0]));
      });
    }
    // Two children that both printed nothing would compare equal below.
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]) << "grid " << grid[0] << " x " << grid[1] << " x " << grid[2];
  }
}

TEST_F(PhasorTest, OneCellAlignsExactlyInOnePass)
{
  setAngles(0.0f, 0.0f, 0.0f);
  GL_CHILD([&] {
    PhasorPlateInfiller::KernelBuffer set = makeSet();
    set.initKernels(v3f(1.0f, 1.0f, 1.0f), v3f(1.0f, 0.0f, 0.0f), 3);
    set.optimize();
    const std::vector<float> k = set.readBack();
    // One cell holds 8 kernels of 8 floats.
    ASSERT_EQ(k.size(), 64u);
    // Every kernel: frequency 2, direction (1, 0, 0); the sum over all 8.
    std::complex<double> sum(0.0, 0.0);
    for (int e = 0; e < 8; ++e) {
      ASSERT_FLOAT_EQ(k[e * 8 + 3], 2.0f);
      // Each kernel adds a unit phasor at minus its own wave phase, 2 pi times frequency times x;
      // the angle of the sum is the common phase all eight should share.
      sum += std::polar(1.0, -2.0 * M_PI * 2.0 * double(k[e * 8]));
    }
    for (int e = 0; e < 8; ++e) {
      const float expected = wrap(2.0 * M_PI * 2.0 * double(k[e * 8]) + std::arg(sum));
      // The remainder treats both ends of the range as one angle: 3.1415 against -3.1415 differs
      // by 6.283, which reduces to about -0.0002.
      EXPECT_NEAR(std::remainder(k[e * 8 + 4] - expected, 2.0 * M_PI), 0.0, 1e-3) << "kernel " << e;
    }
  });
}

TEST_F(PhasorTest, PrepareInfillBuildsBuffersAndKernelsOnce)
{
  setDensity(20.0f);
  setAngles(30.0f, 0.0f, 0.0f);
  GL_CHILD([&] {
    PhasorPlateInfiller kind;
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(30, 50, 20));
    // The 30 x 50 footprint becomes a square on its longer side, while the height stays 20.
    EXPECT_EQ(kind.boxSize(), v3f(50.0f, 50.0f, 20.0f));
    EXPECT_TRUE(kind.context()->m_Program.m_UsePhasorBlock);
    const auto &d = kind.densityBuffer();
    EXPECT_EQ(d.m_Type, 2);
    EXPECT_EQ(d.m_Size, (Cadmo::Math::Tuple<int32_t, 3>(0)));
    EXPECT_FLOAT_EQ(d.m_Val, 20.0f);
    ASSERT_NE(kind.kernels(), nullptr);
    ASSERT_NE(kind.kernelsOrtho(), nullptr);
    EXPECT_FLOAT_EQ(kind.kernelCellSize(), 7.5f);
    // 50 / 7.5 = 6.67 rounds up to 7 cells, and 20 / 7.5 = 2.67 to 3 in z.
    EXPECT_EQ(kind.kernels()->gridX(), 7);
    EXPECT_EQ(kind.kernelsOrtho()->gridZ(), 3);
    // Orientation samples (phi, theta) in radians.
    const auto &o = kind.orientationBuffer();
    std::vector<float> samples(64 * 64 * 64 * 2);
    glBindBuffer(GL_TEXTURE_BUFFER, o.m_Buffer->glId());
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(samples.size() * sizeof(float)), samples.data());
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    for (size_t i = 0; i < samples.size(); i += 2) {
      ASSERT_EQ(samples[i], 0.0f);
      ASSERT_NEAR(samples[i + 1], 0.5235988f, 1e-6);
    }
    const unsigned names[3] = {kind.kernels()->buffer().glId(), kind.kernelsOrtho()->buffer().glId(),
                               kind.densityBuffer().m_Buffer->glId()};
    // A second call must keep the buffers that already exist, so their GL names may not change.
    kind.prepareInfill(0);
    EXPECT_EQ(kind.kernels()->buffer().glId(), names[0]);
    EXPECT_EQ(kind.kernelsOrtho()->buffer().glId(), names[1]);
    EXPECT_EQ(kind.densityBuffer().m_Buffer->glId(), names[2]);
    kind.releaseContext(0);
  });
}

TEST_F(PhasorTest, DensityBufferTypesOnTheGpu)
{
  setDensityKeys({{0.0, 20.0}, {5.0, 40.0}});
  GL_CHILD([&] {
    PhasorPlateInfiller kind;
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(20, 20, 10));
    // Height keys give type 1 with two entries in z, where a constant gives type 2 with size 0.
    EXPECT_EQ(kind.densityBuffer().m_Type, 1);
    EXPECT_EQ(kind.densityBuffer().m_Size, (Cadmo::Math::Tuple<int32_t, 3>(1, 1, 2)));
    // The kernels take the smaller of the two key values, 20 and 40.
    EXPECT_FLOAT_EQ(kind.kernels()->minDensity(), 20.0f);
    kind.releaseContext(0);
  });
}

TEST_F(PhasorTest, PrePassSetsTheUniforms)
{
  setDensity(20.0f);
  GL_CHILD([&] {
    PhasorPlateInfiller kind;
    infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(50, 50, 20));
    CellularInfillerContext &context = *kind.context();
    context.m_Program.begin();
    kind.setupContext_prePass(context, 0, 0, 0.2f, 0);
    const GLuint id = context.m_Program.shader().glId();
    auto f = [id](const char *name) {
      // Room for a vec3; a scalar uniform fills only the first element.
      float v[3] = {0, 0, 0};
      glGetUniformfv(id, glGetUniformLocation(id, name), v);
      return v3f(v[0], v[1], v[2]);
    };
    auto i = [id](const char *name) {
      // Starting at -1 keeps an unread uniform from passing as the 0 expected of u_div_type.
      int v = -1;
      glGetUniformiv(id, glGetUniformLocation(id, name), &v);
      return v;
    };
    EXPECT_FLOAT_EQ(f("u_min_density")[0], 20.0f);
    EXPECT_EQ(i("u_GridX"), 7);
    EXPECT_EQ(i("u_GridY"), 7);
    EXPECT_EQ(i("u_GridZ"), 3);
    EXPECT_EQ(f("u_GridCorner"), v3f(0.0f));
    // Whole cells overshoot the 50 x 50 x 20 box: 7 x 7.5 = 52.5 and 3 x 7.5 = 22.5.
    EXPECT_EQ(f("u_GridExtent"), v3f(52.5f, 52.5f, 22.5f));
    EXPECT_EQ(i("u_density_type"), 2);
    EXPECT_FLOAT_EQ(f("u_density_val")[0], 20.0f);
    EXPECT_EQ(i("u_div_type"), 0);
    // Also catches a missing uniform name: reading location -1 raises a GL error, while the zero
    // default would match u_GridCorner.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    context.m_Program.end();
    kind.releaseContext(0);
  });
}

struct DirectionCase
{
  float theta;
  double axisX, axisY; // the expected wall direction
};

TEST_F(PhasorTest, PlatesRunAcrossTheInfillDirection)
{
  setDensity(20.0f);
  const DirectionCase cases[] = {{0.0f, 0.0, 1.0}, {90.0f, 1.0, 0.0}};
  for (const DirectionCase &c : cases) {
    setAngles(c.theta, 0.0f, 0.0f);
    GL_CHILD([&] {
      PhasorPlateInfiller kind;
      infiller_test::InfillerTest::configure(kind, v3f(0, 0, 0), v3f(20, 20, 10));
      bool result = false;
      Infiller::OutlineGroups groups = layer(kind, 0, 5.0f, {square(0, 0, 20000, 20000)}, result);
      EXPECT_TRUE(result);
      // Length-weighted mean of the doubled segment angles (walls are axial).
      double sx = 0.0, sy = 0.0, total = 0.0;
      for (const Paths &g : groups) {
        for (const Path &line : g) {
          for (size_t k = 0; k + 1 < line.size(); ++k) {
            const double dx = double(line[k + 1].X - line[k].X), dy = double(line[k + 1].Y - line[k].Y);
            const double len = std::hypot(dx, dy);
            // Doubling makes opposite directions agree, so they do not cancel: 90 and 270 degrees
            // become 180 and 540, the same angle.
            const double a = 2.0 * std::atan2(dy, dx);
            sx += len * std::cos(a);
            sy += len * std::sin(a);
            total += len;
          }
          for (const IntPoint &p : line) {
            EXPECT_GE(p.X, -1);
            EXPECT_LE(p.X, 20001);
            EXPECT_GE(p.Y, -1);
            EXPECT_LE(p.Y, 20001);
          }
        }
      }
      // Outlines are in thousandths of a millimetre, so this asks for more than one side of the
      // square before the mean is trusted.
      ASSERT_GT(total, 20000.0) << "theta " << c.theta;
      const double mean = 0.5 * std::atan2(sy, sx);
      const double expected = std::atan2(c.axisY, c.axisX);
      // Walls have no sign, so angles are compared modulo pi: a mean of -89 degrees against 90 is
      // off by 1, not 179.
      const double off = std::abs(std::remainder(mean - expected, M_PI));
      EXPECT_LT(off, 10.0 * M_PI / 180.0) << "theta " << c.theta << " mean " << mean * 180.0 / M_PI;
      kind.releaseContext(0);
    });
  }
}
