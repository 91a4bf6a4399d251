// The four synthesis compute programs on llvmpipe: compilation and uniforms,
// then each program run on a few hand-made records.
#include "GLHelpersTestSupport.h"

#include "OGLWrappers/Buffer.h"
#include "SynthesisPrograms.h"
#include "SynthesisRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using Synthesis::Layer;
using Synthesis::Plane;
using Synthesis::Voxel2;
using Synthesis::VoxelState;

namespace {

// Runs compute shaders on small storage buffers, reads the buffers back and compares them with
// results worked out by hand or by a CPU copy of the random draws. A run test fills the buffers,
// binds them at fixed indices, sets the uniforms, dispatches, and reads back after a finish and a
// barrier. The generator below, which wraps modulo 2^32, ties the two sides together: a voxel's
// stored seed moves one step per draw, so the seed read back tells how many draws were made. The
// CPU helpers have to follow the shaders in constants, draw order and plane order.
uint32_t lcg(uint32_t s) { return 1664525u * s + 1013904223u; }

// The optimizer's 26 planes: z, y, x in -1, 0, 1 (x innermost), no (0, 0, 0).
std::vector<Plane> optimizerPlanes()
{
  std::vector<Plane> planes;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        // Skipping the centre shifts the later indices down by one: (0, 0, -1) is plane 4, and (1,
        // 0, 0) is plane 13, not 14. The tests name planes by these indices.
        if (x == 0 && y == 0 && z == 0)
          continue;
        // Scales the normals to unit length, so that dot products with them are cosines: 1,
        // sqrt(2) or sqrt(3) for face, edge and corner directions.
        const float l = std::sqrt(float(x * x + y * y + z * z));
        planes.push_back(Plane{{x / l, y / l, z / l}, -1.0f});
      }
  return planes;
}

// The optimizer's 16,384 layers: index 1024 i + 64 j + k.
std::vector<Layer> optimizerLayers()
{
  // Each layer is a texture offset at the centre of a 16 x 16 grid cell plus an angle in steps of
  // 2 pi / 64. Layer 16 is i = 0, j = 0, k = 16: offset (1/32, 1/32), angle pi / 2.
  std::vector<Layer> layers;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 64; ++k)
        layers.push_back(Layer{{(j + 0.5f) / 16.0f, (i + 0.5f) / 16.0f}, float(k * 2.0 * M_PI / 64.0), 0.0f});
  return layers;
}

// The eight storage buffers of the synthesis, bound at 0 ... 7.
struct Buffers
{
  Buffer<Voxel2> voxels;
  Buffer<VoxelState> states;
  // Index of each voxel's parent in the states buffer, -1 for a voxel without one.
  Buffer<int32_t> parents;
  // A (count, start) pair per voxel, followed by the neighbour lists that the starts point to,
  // counted from the front of this same buffer.
  Buffer<int32_t> neighbors;
  Buffer<Plane> planes;
  Buffer<Layer> layers;
  // Two floats per voxel, so voxel v has entries 2v and 2v + 1.
  Buffer<float> uvs;
  // Four floats per voxel.
  Buffer<float> orientations;

  template <class T>
  static void load(Buffer<T> &b, const std::vector<T> &values)
  {
    b.setTarget(GL_SHADER_STORAGE_BUFFER);
    // An empty vector still gets room for one element, so the buffer never has size zero; its
    // content is then not set.
    b.resize(values.empty() ? 1 : values.size());
    if (!values.empty())
      b.upload(values);
  }
  // Call this after the loads, because it binds the ids the buffers have at that moment.
  void bind()
  {
    // The position in this array is the binding index the shaders use, so the order must not
    // change: states is 1, for example, and uvs is 6.
    const GLuint ids[8] = {voxels.id(), states.id(), parents.id(), neighbors.id(),
                           planes.id(), layers.id(), uvs.id(),    orientations.id()};
    for (GLuint i = 0; i < 8; ++i)
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, ids[i]);
  }
  std::vector<VoxelState> readStates(size_t n)
  {
    glFinish();
    // Shader writes to storage buffers are incoherent: without a barrier between the dispatch and
    // the download, the read may return the old contents.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    return states.download(n);
  }
};

// Compares all four values without stopping at the first difference, so one failing voxel shows
// everything that changed in it.
void expectSameState(const VoxelState &a, const VoxelState &b, const char *what)
{
  EXPECT_EQ(a.choice[0], b.choice[0]) << what;
  EXPECT_EQ(a.choice[1], b.choice[1]) << what;
  EXPECT_EQ(a.randomSeed, b.randomSeed) << what;
  EXPECT_EQ(a.marker, b.marker) << what;
}

// Voxel i of a spiral over the unit sphere: azimuth 'turn' * i, height
// cos('rise' * i).
Voxel2 spiralVoxel(int i, float turn, float rise)
{
  // The squares of s and c add up to 1, so the normal has unit length. Voxel 0 is always (0, 0,
  // 1), as c = 1 and s = 0.
  const float a = turn * float(i), c = std::cos(rise * float(i));
  const float s = std::sqrt(1.0f - c * c);
  return Voxel2{{s * std::cos(a), s * std::sin(a), c}, i};
}

// One randomize2 dispatch over voxels 0 ... n - 1: deviation angle 0.8, 26
// planes, 16384 layers.
void runRandomize2(SynthesisPrograms &p, float randomness, int n)
{
  auto &r = p.randomize2;
  r.program.begin();
  r.u_randomness.set(randomness);
  r.u_normalDeviationAngle.set(0.8f);
  r.u_voxelOffset.set(0);
  r.u_voxelCount.set(n);
  r.u_planeCount.set(26);
  r.u_layerCount.set(16384);
  // One work group of 128 invocations, so n may be at most 128; the callers use 100 and 128.
  r.program.run(Cadmo::Math::v3i(1, 1, 1));
  r.program.end();
}

// A 2 x 2 texture of one colour (RGB bytes) and one of one fill value.
struct Exemplar
{
  GLuint textures[2] = {0, 0};
  Exemplar(const unsigned char rgb[3], float fill)
  {
    glGenTextures(2, textures);
    unsigned char pixels[12];
    for (int i = 0; i < 12; ++i)
      pixels[i] = rgb[i % 3];
    const float fills[4] = {fill, fill, fill, fill};
    // A row of two RGB texels is 6 bytes. The default alignment of 4 would pad it to 8, and the
    // upload would read 14 bytes from an array of 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    // Only level 0 exists. The default minification filter expects mipmaps and would leave the
    // texture incomplete, so it would not return the colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 2, 2, 0, GL_RED, GL_FLOAT, fills);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The colour stays bound on unit 0 and the fill on unit 1, the units runOptimize gives to the
    // samplers; unit 0 is made active again for later calls.
    glActiveTexture(GL_TEXTURE0);
  }
  ~Exemplar() { glDeleteTextures(2, textures); }
};

// optimize2 with every impact 0 but the given ones.
void runOptimize(SynthesisPrograms &p, int offset, int size, int resolution, float normalImpact, float colorImpact,
                 float histogramImpact = 0.0f)
{
  auto &o = p.optimize2;
  o.program.begin();
  // The dispatch works on voxels offset ... offset + size - 1: offset 3 with size 1 touches voxel
  // 3 alone.
  o.u_offset.set(offset);
  o.u_size.set(size);
  // These are texture units, not texture names, and must match the units on which Exemplar leaves
  // its two textures.
  o.u_exemplar.set(0);
  o.u_examplarFill.set(1);
  o.u_textureScale.set(Cadmo::Math::v2f(1.0f, 1.0f));
  o.u_planeCount.set(26);
  o.u_layerCount.set(16384);
  o.u_resolution.set(resolution);
  o.u_normalDeviationAngle.set(0.8f);
  o.u_colorImpact.set(colorImpact);
  o.u_featureDistanceImpact.set(0.0f);
  o.u_normalImpact.set(normalImpact);
  o.u_histogramImpact.set(histogramImpact);
  o.u_borderImpact.set(0.0f);
  o.u_orientationImpact.set(0.0f);
  o.u_borderSize.set(0.0f);
  o.program.run(Cadmo::Math::v3i(size, 1, 1));
  o.program.end();
}

// The programs' random chain and plane rule, on the CPU.
struct Vec3
{
  float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalize(Vec3 a) { return (1.0f / std::sqrt(dot(a, a))) * a; }
Vec3 orthogonal(Vec3 v)
{
  // (0, -z, y) is perpendicular to v but vanishes when v lies on the x axis, where normalize would
  // divide by zero; the second form covers that case. (0, 0, 1) gives (0, -1, 0), and (1, 0, 0)
  // gives the z axis. v must not be zero.
  return v.y != 0 || v.z != 0 ? normalize(Vec3{0, -v.z, v.y}) : normalize(Vec3{-v.z, 0, v.x});
}
// Quaternion rotation by the right-hand rule, written with cross products; axis must have unit
// length. Turning (0, 0, 1) about x by pi / 2 gives (0, -1, 0).
Vec3 rotate(Vec3 v, Vec3 axis, float angle)
{
  const float r = std::cos(angle * 0.5f);
  const Vec3 q = std::sin(angle * 0.5f) * axis;
  return v + cross(2.0f * q, cross(q, v) + r * v);
}
// Advances the caller's seed and maps its low 24 bits to [0, 1). A float holds 24 bits exactly, so
// the largest result is 16777215 / 16777216 and 1 is never reached.
float rnd(uint32_t &s)
{
  s = lcg(s);
  return float(s & 0xFFFFFFu) / 16777216.0f;
}

// What randomize2 draws for one voxel at randomness 1: plane (or -1 when two
// planes come too close to call), layer and seed.
struct Drawn
{
  int plane, layer;
  uint32_t seed;
};
Drawn randomizeOnCpu(Vec3 n, uint32_t seed, float angle, const std::vector<Plane> &planes, int layerCount)
{
  // The first draw is the one the shader compares with the randomness. At randomness 1 its value
  // does not matter, but the seed must still move on, or all later draws would be shifted.
  rnd(seed);
  const float a = rnd(seed) * angle;
  const float b = rnd(seed) * 2.0f * float(M_PI);
  // Tilts the normal by a, which is below the deviation angle, then spins the result about the
  // normal by b, a full turn at most.
  const Vec3 sampled = rotate(rotate(n, orthogonal(n), a), n, b);
  const float maxDeviation = 1.0f - std::cos(angle);
  // Distances reach at most 2, or 4 when doubled, so a start of 5 is beaten by the first plane.
  float best = 5.0f, second = 5.0f;
  int plane = -1;
  for (size_t i = 0; i < planes.size(); ++i) {
    const Vec3 p{-planes[i].normal[0], -planes[i].normal[1], -planes[i].normal[2]};
    float distance = 1.0f - dot(p, sampled);
    // Facing is judged by the voxel's own normal, not the sampled one. For n = (0, 0, 1) and angle
    // 0.8 the limit is 1 - cos(0.8) = 0.303: plane 4 (0) and the 45 degree planes (0.293) are
    // doubled, the corner planes (0.423) are not.
    if (1.0f - dot(p, n) <= maxDeviation)
      distance *= 2.0f;
    if (distance < best) {
      // The old best becomes the runner-up, so the margin between the two closest planes is known
      // at the end.
      second = best;
      best = distance;
      plane = int(i);
    } else if (distance < second) {
      second = distance;
    }
  }
  const int layer = std::min(int(rnd(seed) * float(layerCount)), layerCount - 1);
  // When the two best differ by no more than 1e-4, rounding on the GPU may pick the other plane,
  // so no plane is predicted. Layer and seed do not depend on that choice and remain valid.
  return {second - best > 1e-4f ? plane : -1, layer, seed};
}

} // namespace

TEST(SynthesisPrograms, CompileWithTheirUniformsAndWorkGroupsOf128)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    const Cadmo::GLHelpers::GLParameter *all[] = {
      &p.upsample2.u_offset, &p.upsample2.u_size, &p.randomize2.u_randomness, &p.randomize2.u_normalDeviationAngle,
      &p.randomize2.u_voxelOffset, &p.randomize2.u_voxelCount, &p.randomize2.u_planeCount,
      &p.randomize2.u_layerCount, &p.optimize2.u_offset, &p.optimize2.u_size, &p.optimize2.u_exemplar,
      &p.optimize2.u_examplarFill, &p.optimize2.u_textureScale, &p.optimize2.u_planeCount,
      &p.optimize2.u_layerCount, &p.optimize2.u_resolution, &p.optimize2.u_normalDeviationAngle,
      &p.optimize2.u_colorImpact, &p.optimize2.u_featureDistanceImpact, &p.optimize2.u_normalImpact,
      &p.optimize2.u_histogramImpact, &p.optimize2.u_borderImpact, &p.optimize2.u_orientationImpact,
      &p.optimize2.u_borderSize, &p.updateResult.u_offset, &p.updateResult.u_size, &p.updateResult.u_resolution,
      &p.updateResult.u_textureScale};
    // OpenGL gives location -1 to a name that is not an active uniform, so this also catches a
    // uniform that is declared but has no effect in its program.
    for (const auto *parameter : all)
      EXPECT_NE(parameter->location(), -1);
    const Cadmo::GLHelpers::GLCompute *programs[] = {&p.upsample2.program, &p.randomize2.program,
                                                     &p.optimize2.program, &p.updateResult.program};
    for (const auto *program : programs) {
      ASSERT_TRUE(program->isReady());
      // Starts at zero so that a query that writes nothing fails the checks below.
      GLint size[3] = {0, 0, 0};
      glGetProgramiv(program->glId(), GL_COMPUTE_WORK_GROUP_SIZE, size);
      EXPECT_EQ(size[0], 128);
      EXPECT_EQ(size[1], 1);
      EXPECT_EQ(size[2], 1);
    }
    // Header first, body last, shared pieces in between in their order.
    const std::string r = SynthesisPrograms::randomize2Source();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.rfind("#version 430 core\n", 0), 0u);
    const size_t records = r.find("struct VoxelState"), math = r.find("vec3 GetOrthogonalVector"),
                 random = r.find("uint tea("), planes = r.find("vec2 ProjectOntoPlane"),
                 body = r.find("uniform float u_randomness");
    // A piece that is not found has position npos, the largest size_t, and breaks the comparison
    // with its successor. Only the last piece has no successor and needs its own check.
    EXPECT_TRUE(records < math && math < random && random < planes && planes < body && body != std::string::npos);
    EXPECT_EQ(SynthesisPrograms::upsample2Source().find("uint tea("), std::string::npos);
    EXPECT_NE(SynthesisPrograms::optimize2Source().find("vec3 IDToPosition"), std::string::npos);
    EXPECT_EQ(SynthesisPrograms::updateResultSource().find("uint tea("), std::string::npos);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, Upsample2CopiesTheParentsChoiceExceptIntoFrozenVoxels)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    Buffers b;
    // Children 0 ... 3 of parent 4; child 2 is frozen.
    std::vector<VoxelState> states = {
      {{-1, -1}, 11, 0}, {{5, 6}, 12, 4}, {{3, 3}, 13, 1}, {{-1, -1}, 14, 8}, {{7, 99}, 15, 0}};
    Buffers::load(b.states, states);
    // Voxel 4 is the parent and has none itself; u_size 4 ends the range just before it.
    Buffers::load(b.parents, std::vector<int32_t>{4, 4, 4, 4, -1});
    b.bind();
    p.upsample2.program.begin();
    p.upsample2.u_offset.set(0);
    p.upsample2.u_size.set(4);
    p.upsample2.program.run(Cadmo::Math::v3i(1, 1, 1));
    p.upsample2.program.end();
    std::vector<VoxelState> out = b.readStates(5);
    for (int i : {0, 1, 3}) {
      // Starts from the child's own state because only the choice may change: child 1 goes from
      // (5, 6) to (7, 99) but keeps seed 12 and marker 4.
      VoxelState expected = states[i];
      expected.choice[0] = 7;
      expected.choice[1] = 99;
      expectSameState(out[i], expected, "child");
    }
    expectSameState(out[2], states[2], "frozen child");
    expectSameState(out[4], states[4], "parent");
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, Randomize2RedrawsEveryUnfrozenVoxelAtOneAndNoneAtZero)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    Buffers b;
    const int n = 100;
    std::vector<Voxel2> voxels;
    std::vector<VoxelState> states;
    for (int i = 0; i < n; ++i) {
      voxels.push_back(spiralVoxel(i, 0.37f, 0.11f));
      // Every tenth voxel, from 3 to 93, has marker 1 and is frozen. Seeds start at 1 and differ
      // from voxel to voxel.
      states.push_back(VoxelState{{-1, -1}, uint32_t(i + 1), i % 10 == 3 ? 1 : 0});
    }
    Buffers::load(b.voxels, voxels);
    Buffers::load(b.states, states);
    Buffers::load(b.planes, optimizerPlanes());
    b.bind();
    auto run = [&](float randomness) {
      runRandomize2(p, randomness, n);
      return b.readStates(n);
    };

    // No seed of 1 ... 100 draws exactly 0: nothing changes.
    for (uint32_t s = 1; s <= 100; ++s)
      ASSERT_NE(lcg(s) & 0xFFFFFFu, 0u) << s;
    std::vector<VoxelState> unchanged = run(0.0f);
    for (int i = 0; i < n; ++i)
      expectSameState(unchanged[i], states[i], "randomness 0");

    // Runs on the same buffer without a reload. That works because the first run left the seeds as
    // they were, so the draws still start from those in states.
    std::vector<VoxelState> drawn = run(1.0f);
    for (int i = 0; i < n; ++i) {
      if (states[i].marker == 1) {
        expectSameState(drawn[i], states[i], "frozen");
        continue;
      }
      EXPECT_GE(drawn[i].choice[0], 0);
      EXPECT_LE(drawn[i].choice[0], 25);
      EXPECT_GE(drawn[i].choice[1], 0);
      EXPECT_LE(drawn[i].choice[1], 16383);
      // One draw for the share, two for the tilt, one for the layer.
      EXPECT_EQ(drawn[i].randomSeed, lcg(lcg(lcg(lcg(states[i].randomSeed))))) << i;
      EXPECT_EQ(drawn[i].marker, 0);
    }
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, Randomize2DoublesTheDistanceOfPlanesFacingTheVoxel)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    Buffers b;
    const int n = 128;
    std::vector<Voxel2> voxels;
    std::vector<VoxelState> states;
    for (int i = 0; i < n; ++i) {
      voxels.push_back(spiralVoxel(i, 0.53f, 0.07f));
      states.push_back(VoxelState{{-1, -1}, uint32_t(1000 + 7919 * i), 0});
    }
    const std::vector<Plane> planes = optimizerPlanes();
    Buffers::load(b.voxels, voxels);
    Buffers::load(b.states, states);
    Buffers::load(b.planes, planes);
    b.bind();
    runRandomize2(p, 1.0f, n);
    std::vector<VoxelState> drawn = b.readStates(n);
    int compared = 0, notFacing = 0;
    for (int i = 0; i < n; ++i) {
      const Vec3 normal{voxels[i].normal[0], voxels[i].normal[1], voxels[i].normal[2]};
      // Repeats the draws on the CPU from the same normal and seed, with the angle and counts that
      // runRandomize2 sets; these must be changed together.
      const Drawn expected = randomizeOnCpu(normal, states[i].randomSeed, 0.8f, planes, 16384);
      EXPECT_EQ(drawn[i].randomSeed, expected.seed) << i;
      EXPECT_EQ(drawn[i].choice[1], expected.layer) << i;
      // Too close to call: seed and layer have been compared above, only the plane is left out.
      if (expected.plane < 0)
        continue;
      ++compared;
      EXPECT_EQ(drawn[i].choice[0], expected.plane) << i;
      const float *pn = planes[expected.plane].normal;
      // 1 + dot(pn, normal) equals 1 - dot(-pn, normal), the facing test of randomizeOnCpu turned
      // round.
      if (1.0f + (pn[0] * normal.x + pn[1] * normal.y + pn[2] * normal.z) > 1.0f - std::cos(0.8f))
        ++notFacing;
    }
    // More than 96 of the 128 voxels must have a clear winner, so skipping close calls cannot
    // empty the test.
    EXPECT_GT(compared, n * 3 / 4);
    // The doubled distance lets planes that do not face the voxel win often.
    EXPECT_GT(notFacing, 0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, UpdateResultProjectsTheVoxelCentreThroughPlaneAndLayer)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    Buffers b;
    Buffers::load(b.voxels, std::vector<Voxel2>{{{0, 0, 1}, 0}, {{0, 0, 1}, 0}});
    // Both voxels share position, normal and plane 4; only the layer differs. Layers 0 and 16 have
    // the same offset and angles 0 and pi / 2.
    Buffers::load(b.states, std::vector<VoxelState>{{{4, 0}, 1, 0}, {{4, 16}, 1, 0}});
    const std::vector<Plane> planes = optimizerPlanes();
    // The expected coordinates hold only for a plane along -z, so a changed plane order stops the
    // test here.
    ASSERT_EQ(planes[4].normal[2], -1.0f);
    Buffers::load(b.planes, planes);
    Buffers::load(b.layers, optimizerLayers());
    // No expected value is near 9, so a coordinate the program does not write fails the check.
    Buffers::load(b.uvs, std::vector<float>(4, 9.0f));
    b.bind();
    auto &u = p.updateResult;
    u.program.begin();
    u.u_offset.set(0);
    u.u_size.set(2);
    u.u_resolution.set(2);
    u.u_textureScale.set(Cadmo::Math::v2f(0.5f, 0.5f));
    u.program.run(Cadmo::Math::v3i(1, 1, 1));
    u.program.end();
    glFinish();
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    std::vector<float> uvs = b.uvs.download(4);
    // Without the layer offset 1/32 = 0.03125, the results are (-0.5, -0.5) for layer 0 and (0.5,
    // -0.5) for layer 16: the same point after a quarter turn.
    EXPECT_NEAR(uvs[0], -0.46875f, 1e-5f);
    EXPECT_NEAR(uvs[1], -0.46875f, 1e-5f);
    EXPECT_NEAR(uvs[2], 0.53125f, 1e-5f);
    EXPECT_NEAR(uvs[3], -0.46875f, 1e-5f);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, Optimize2TakesTheCheapestCandidate)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    const unsigned char grey[3] = {90, 120, 200};
    Exemplar exemplar(grey, 0.25f);
    Buffers b;
    Buffers::load(b.planes, optimizerPlanes());
    Buffers::load(b.layers, optimizerLayers());

    // One voxel facing +z, no neighbours, only the normal cost: the plane
    // facing against it (4) costs 0; the seed takes one lcg step.
    Buffers::load(b.voxels, std::vector<Voxel2>{{{0, 0, 1}, 0}});
    Buffers::load(b.states, std::vector<VoxelState>{{{0, 0}, 7, 0}});
    // Count 0 and start 2, the end of the buffer: an empty list.
    Buffers::load(b.neighbors, std::vector<int32_t>{0, 2});
    Buffers::load(b.orientations, std::vector<float>{0, -1, 0, 0});
    b.bind();
    runOptimize(p, 0, 1, 1, 1.0f, 0.0f);
    std::vector<VoxelState> out = b.readStates(1);
    EXPECT_EQ(out[0].choice[0], 4);
    EXPECT_GE(out[0].choice[1], 0);
    EXPECT_LT(out[0].choice[1], 16384);
    // One step from seed 7: 1664525 * 7 + 1013904223 = 1025555898.
    EXPECT_EQ(out[0].randomSeed, 1025555898u);
    EXPECT_EQ(out[0].marker, 0);

    // Voxel 0 with neighbours 1 and 2, a one-colour exemplar and only the
    // colour cost: every cost is 0 and the first neighbour's choice wins.
    // Voxel 3 is frozen and stays as it is.
    const std::vector<Voxel2> voxels = {{{0, 0, 1}, 0}, {{0, 0, 1}, 1}, {{0, 0, 1}, 4}, {{0, 0, 1}, 5}};
    const std::vector<VoxelState> states = {{{3, 7}, 21, 0}, {{10, 500}, 22, 0}, {{12, 42}, 23, 0}, {{2, 2}, 24, 1}};
    Buffers::load(b.voxels, voxels);
    Buffers::load(b.states, states);
    // Four (count, start) pairs, then the lists. Voxel 0 has 2 entries from index 8, which are 1
    // and 2; voxels 1, 2 and 3 have one entry each, at 10, 11 and 12, which is voxel 0.
    Buffers::load(b.neighbors, std::vector<int32_t>{2, 8, 1, 10, 1, 11, 1, 12, 1, 2, 0, 0, 0});
    Buffers::load(b.orientations, std::vector<float>(16, 0.0f));
    b.bind();
    runOptimize(p, 0, 1, 4, 0.0f, 1.0f);
    // A separate dispatch for the frozen voxel, so that voxels 1 and 2 are in neither range and
    // must come back unchanged.
    runOptimize(p, 3, 1, 4, 0.0f, 1.0f);
    out = b.readStates(4);
    EXPECT_EQ(out[0].choice[0], 10);
    EXPECT_EQ(out[0].choice[1], 500);
    EXPECT_EQ(out[0].randomSeed, lcg(21));
    expectSameState(out[1], states[1], "neighbour");
    expectSameState(out[2], states[2], "neighbour");
    expectSameState(out[3], states[3], "frozen");
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(SynthesisPrograms, Optimize2MarkerModes)
{
  GL_CHILD([] {
    SynthesisPrograms p;
    const unsigned char grey[3] = {90, 120, 200};
    Exemplar exemplar(grey, 0.25f); // fill 0.25 everywhere
    Buffers b;
    Buffers::load(b.planes, optimizerPlanes());
    Buffers::load(b.layers, optimizerLayers());
    Buffers::load(b.neighbors, std::vector<int32_t>{0, 2});
    Buffers::load(b.orientations, std::vector<float>{0, -1, 0, 0});
    Buffers::load(b.voxels, std::vector<Voxel2>{{{0, 0, 1}, 0}});
    b.bind();
    // marker, histogram impact, plane expected: the current plane 0 stays
    // when every total is 1 (the current choice is candidate 0).
    struct Case
    {
      // By the cases below, bits 1 and 2 hold the mode and bit 3 means solid: 4 | 8 = 12 is mode 2
      // and solid.
      int marker;
      float histogram;
      // Plane 4 points against the voxel's normal and has normal cost 0, so it wins as soon as the
      // marker cost leaves room for a difference.
      int plane;
    } cases[] = {
      {0, 1.0f, 0},       // mode 0: marker cost 1, every total clamps to 1
      {2, 1.0f, 4},       // mode 1: marker cost min(1 - 0.25, 0) = 0, the normal decides
      {3 << 1, 1.0f, 0},  // mode 3 costs as mode 0
      {4 | 8, 0.0f, 0},   // mode 2, solid but fill below 0.5: total 1
      {4, 0.0f, 4},       // mode 2, not solid and fill below 0.5: the normal decides
    };
    for (const Case &c : cases) {
      // The previous case has advanced the seed and may have changed the choice, so each case
      // starts again from choice (0, 0) and seed 7.
      Buffers::load(b.states, std::vector<VoxelState>{{{0, 0}, 7, c.marker}});
      // Binding 1 is the place of states in Buffers::bind(). Binding it again makes the dispatch
      // use the buffer just loaded; the others keep their bindings.
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, b.states.id());
      runOptimize(p, 0, 1, 1, 1.0f, 0.0f, c.histogram);
      std::vector<VoxelState> out = b.readStates(1);
      EXPECT_EQ(out[0].choice[0], c.plane) << "marker " << c.marker;
      EXPECT_EQ(out[0].marker, c.marker);
      // The seed takes one step from 7 in each mode, whichever plane wins.
      EXPECT_EQ(out[0].randomSeed, 1025555898u);
    }
    CADMO_GL_CHECK_ERROR;
  });
}
