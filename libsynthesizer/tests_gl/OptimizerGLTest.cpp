// The synthesis optimizer on llvmpipe with a handful of voxels: what the passes
// leave in the states and coordinates, the uniforms of optimize2, calls out of
// order, and long runs split into several dispatches.
#include "GLHelpersTestSupport.h"

#include "FeatureDistanceMap.h"
#include "Optimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Cadmo::Image::ImageRGB;
using Synthesis::Voxel2;
using Synthesis::VoxelState;

namespace {

const Optimizer::t_Weights defaultWeights = {20.0f, 100.0f, 50.0f, 10.0f, 40.0f, 0.0f};

// An 8 x 8 exemplar: a bright square in a dark field.
ImageRGB exemplar()
{
  ImageRGB image(8, 8, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (x >= 2 && x < 6 && y >= 2 && y < 6)
        image.pixel(x, y) = v3b(255, 200, 100);
  return image;
}

// The cells of an n x n plate at z = 1 of level 'level', normal (0, 0, 1).
std::vector<Voxel2> plate(int n, int level)
{
  const int R = 1 << level;
  std::vector<Voxel2> v;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      v.push_back(Voxel2{{0, 0, 1}, x + R * (y + R * 1)});
  return v;
}

// Everything up to begin.
void prepare(Optimizer &o, const std::vector<Voxel2> &voxels, int level)
{
  o.setTileSizes(100, 50);
  o.setVoxels(voxels, level);
  const ImageRGB e = exemplar();
  o.setExemplar(e, Synthesis::featureDistanceMap(e), 0.05f);
  o.initPlanesAndLayers();
  o.initStates();
}

// A whole run as the driver makes it: setChoice, begin, randomize, then per
// level upsample, randomize and 'iterations' optimize passes, finish.
void run(Optimizer &o, int levels, int iterations)
{
  o.setChoice(0, 0);
  o.begin();
  o.randomize(1.0f);
  for (int l = 1; l <= levels; ++l) {
    o.upsample(l);
    o.randomize(0.5f);
    for (int k = 0; k < iterations; ++k)
      o.optimize(defaultWeights);
  }
  o.finish();
}

float uniformOf(const Cadmo::GLHelpers::GLCompute &program, const char *name)
{
  const GLint at = glGetUniformLocation(program.glId(), name);
  EXPECT_GE(at, 0) << name;
  float v[2] = {-1.0f, -1.0f};
  glGetUniformfv(program.glId(), at, v);
  return v[0];
}

int uniformIntOf(const Cadmo::GLHelpers::GLCompute &program, const char *name)
{
  GLint v = -1;
  glGetUniformiv(program.glId(), glGetUniformLocation(program.glId(), name), &v);
  return v;
}

bool sameStates(const std::vector<VoxelState> &a, const std::vector<VoxelState> &b)
{
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].choice[0] != b[i].choice[0] || a[i].choice[1] != b[i].choice[1] || a[i].randomSeed != b[i].randomSeed ||
        a[i].marker != b[i].marker)
      return false;
  return true;
}

} // namespace

TEST(Optimizer, ARunGivesEveryVoxelAChoiceAndItsTextureCoordinate)
{
  GL_CHILD([] {
    Optimizer o;
    EXPECT_GT(o.maxWorkGroups(), 0);
    EXPECT_FALSE(o.running());
    // One voxel: setChoice and upsampling alone give every level the root's
    // choice (the parents buffer).
    prepare(o, {Voxel2{{0, 0, 1}, 5 + 8 * (2 + 8 * 7)}}, 3);
    EXPECT_EQ(o.currentLevel(), -1);
    EXPECT_EQ(o.planes().size(), 26u);
    EXPECT_EQ(o.layers().size(), 16384u);
    EXPECT_FLOAT_EQ(o.textureScale(), 0.5f);
    // The runtime generator seeded with 0, kept to 15 bits.
    std::srand(0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(o.states()[i].randomSeed, uint32_t(std::rand()) & 0x7FFFu) << i;
      EXPECT_EQ(o.states()[i].choice[0], -1);
    }
    o.setChoice(26, 0); // refused: no such plane
    EXPECT_EQ(o.currentLevel(), -1);
    o.setChoice(3, 100);
    EXPECT_EQ(o.currentLevel(), 0);
    o.begin();
    EXPECT_TRUE(o.running());
    o.setChoice(4, 4); // refused while running
    for (int l = 1; l <= 3; ++l)
      o.upsample(l);
    EXPECT_EQ(o.currentLevel(), 3);
    o.finish();
    EXPECT_FALSE(o.running());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(o.states()[i].choice[0], 3) << i;
      EXPECT_EQ(o.states()[i].choice[1], 100) << i;
    }
    // Every level's coordinate is the projection of its own cell centre.
    const std::vector<v2f> uv3 = o.levelUVs(3), uv0 = o.levelUVs(0);
    ASSERT_EQ(uv3.size(), 1u);
    ASSERT_EQ(uv0.size(), 1u);
    EXPECT_TRUE(std::isfinite(uv3[0][0]) && std::isfinite(uv3[0][1]));
    EXPECT_TRUE(uv3[0][0] != uv0[0][0] || uv3[0][1] != uv0[0][1]);
    EXPECT_EQ(o.levelVoxels(2)[0].id, 54);
    EXPECT_TRUE(o.levelVoxels(4).empty());
    EXPECT_TRUE(o.levelUVs(-1).empty());

    // A 4 x 4 plate through the whole schedule: a valid choice everywhere.
    prepare(o, plate(4, 2), 2);
    run(o, 2, 2);
    EXPECT_EQ(o.currentLevel(), 2);
    ASSERT_EQ(o.states().size(), 16u + 4u + 1u);
    for (size_t i = 0; i < o.states().size(); ++i) {
      const VoxelState &s = o.states()[i];
      EXPECT_TRUE(s.choice[0] >= 0 && s.choice[0] < 26) << i;
      EXPECT_TRUE(s.choice[1] >= 0 && s.choice[1] < 16384) << i;
      EXPECT_TRUE(std::isfinite(o.uvs()[i][0]) && std::isfinite(o.uvs()[i][1])) << i;
    }
  });
}

TEST(Optimizer, OptimizeSetsTheNormalisedWeightsAndTheLevelsUniforms)
{
  GL_CHILD([] {
    Optimizer o;
    prepare(o, plate(2, 2), 2);
    o.setChoice(0, 0);
    o.begin();
    o.randomize(1.0f);
    o.upsample(1);
    o.optimize(defaultWeights);
    o.finish();
    const Cadmo::GLHelpers::GLCompute &p = o.programs().optimize2.program;
    EXPECT_NEAR(uniformOf(p, "u_colorImpact"), 0.0909091f, 1e-6f);
    EXPECT_NEAR(uniformOf(p, "u_featureDistanceImpact"), 0.454545f, 1e-6f);
    EXPECT_NEAR(uniformOf(p, "u_orientationImpact"), 0.227273f, 1e-6f);
    EXPECT_NEAR(uniformOf(p, "u_borderImpact"), 0.0454545f, 1e-6f);
    EXPECT_NEAR(uniformOf(p, "u_normalImpact"), 0.181818f, 1e-6f);
    EXPECT_EQ(uniformOf(p, "u_histogramImpact"), 0.0f);
    EXPECT_FLOAT_EQ(uniformOf(p, "u_textureScale"), 0.5f);
    EXPECT_FLOAT_EQ(uniformOf(p, "u_borderSize"), 0.05f);
    EXPECT_FLOAT_EQ(uniformOf(p, "u_normalDeviationAngle"), 0.8f);
    EXPECT_EQ(uniformIntOf(p, "u_resolution"), 2);
    EXPECT_EQ(uniformIntOf(p, "u_planeCount"), 26);
    EXPECT_EQ(uniformIntOf(p, "u_layerCount"), 16384);
    EXPECT_EQ(uniformIntOf(p, "u_examplarFill"), 1);
    // The textures are unbound again.
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    for (GLuint b = 0; b < 8; ++b) {
      glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, b, &bound);
      EXPECT_EQ(bound, 0) << b;
    }

    // The pyramid of the 8 x 8 exemplar: 8, 4, 2, 1; tile 50 on 8 pixels gives
    // level 0 at the finest level.
    EXPECT_EQ(o.exemplarPyramid().size(), 4u);
    EXPECT_EQ(o.featurePyramid().size(), 4u);
    EXPECT_EQ(o.exemplarLevelFor(2), 0);
    EXPECT_EQ(o.levelFeatureImage(2).w(), 8u);
    // Exemplar and feature map of different sizes are refused.
    std::string message;
    try {
      o.setExemplar(exemplar(), Cadmo::Image::ImageFloat1(4, 8, 0.0f), 0.05f);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    EXPECT_EQ(message, "[Optimizer] exemplar of 8 x 8 pixels with a feature map of 4 x 8");
  });
}

TEST(Optimizer, CallsOutOfOrderChangeNothing)
{
  GL_CHILD([] {
    Optimizer o;
    // Nothing set up: begin stays stopped, finish reads nothing.
    o.begin();
    EXPECT_FALSE(o.running());
    o.finish();
    EXPECT_TRUE(o.states().empty());

    prepare(o, plate(3, 3), 3);
    const std::vector<VoxelState> initial = o.states();
    // Passes before begin.
    o.randomize(1.0f);
    o.upsample(1);
    o.optimize(defaultWeights);
    EXPECT_EQ(o.currentLevel(), -1);
    EXPECT_EQ(o.dispatchCount(), 0);
    // finish without begin keeps the states on the CPU.
    o.finish();
    EXPECT_TRUE(sameStates(o.states(), initial));

    // No level current: randomize(0.5) and optimize do nothing.
    o.begin();
    o.randomize(0.5f);
    o.optimize(defaultWeights);
    o.upsample(2);
    EXPECT_EQ(o.currentLevel(), -1);
    EXPECT_EQ(o.dispatchCount(), 0);
    o.finish();
    EXPECT_TRUE(sameStates(o.states(), initial));

    // Level 1 current: upsample(3) does nothing.
    o.setChoice(1, 2);
    o.begin();
    o.upsample(1);
    EXPECT_EQ(o.currentLevel(), 1);
    const int dispatches = o.dispatchCount();
    o.upsample(3);
    o.upsample(0);
    EXPECT_EQ(o.currentLevel(), 1);
    // Weights without a positive sum would divide by 0: no pass.
    o.optimize(Optimizer::t_Weights{0, 0, 0, 0, 0, 0});
    EXPECT_EQ(o.dispatchCount(), dispatches);
    o.finish();
    const Synthesis::VoxelRange r3 = o.hierarchy().levelRanges[3];
    for (int i = r3.offset; i < r3.offset + r3.count; ++i)
      EXPECT_EQ(o.states()[i].choice[0], -1) << i;
    const Synthesis::VoxelRange r1 = o.hierarchy().levelRanges[1];
    for (int i = r1.offset; i < r1.offset + r1.count; ++i)
      EXPECT_EQ(o.states()[i].choice[0], 1) << i;
  });
}

TEST(Optimizer, RunsBeyondTheWorkGroupLimitAreSplitWithTheSameResult)
{
  GL_CHILD([] {
    Optimizer o;
    prepare(o, plate(4, 2), 2);
    run(o, 2, 1);
    const std::vector<VoxelState> whole = o.states();
    const std::vector<v2f> uvs = o.uvs();
    const int dispatches = o.dispatchCount();

    // Class (0, 0) of the plate holds 4 voxels, more than 3 groups: two pieces.
    o.setMaxWorkGroups(3);
    o.initStates();
    run(o, 2, 1);
    EXPECT_EQ(o.dispatchCount() - dispatches, dispatches + 1);
    EXPECT_TRUE(sameStates(o.states(), whole));
    for (size_t i = 0; i < uvs.size(); ++i) {
      EXPECT_EQ(o.uvs()[i][0], uvs[i][0]) << i;
      EXPECT_EQ(o.uvs()[i][1], uvs[i][1]) << i;
    }
  });
}
