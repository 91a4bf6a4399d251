/*
 * Checks nodes made of shader code, a domain box and named uniforms, and the voxel grids such
 * nodes can refer to. The node tests go mostly through the text key, which joins code, box and
 * uniforms into one string; a volume enters it by its node's identifier, not by its voxels. One
 * test translates line numbers of a shader log into lines of the node's code. The last two work on
 * byte grids where 0 is solid and 255 empty: smoothing changes a grid in place, a new threshold
 * gives the volume another current grid and leaves its source alone.
 */
#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "TestBoxes.h"

#include <gtest/gtest.h>

#include <memory>

using Cadmo::Math::m4x4f;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

CSGTree::Box box(v3f a, v3f b)
{
  CSGTree::Box r;
  r.mins = a;
  r.maxs = b;
  return r;
}

// Elements are stored row by row, so m[1] is the factor of y in the new x: x' = -y and y' = x, and
// the point (1, 2, 3) goes to (-2, 1, 3).
m4x4f quarterTurnZ()
{
  m4x4f m = m4x4f::identity();
  m[0] = 0.0f;
  m[1] = -1.0f;
  m[4] = 1.0f;
  m[5] = 0.0f;
  return m;
}

} // namespace

TEST(ImplicitNode, KeyListsCodeDomainAndUniformsInOrder)
{
  CSGTree_implicit node(box(v3f(0, 0, 0), v3f(1, 2, 3)), "c");
  EXPECT_EQ(node.typeTag(), "<implicit>");
  EXPECT_EQ(node.hash(), "c(0,0,0)(1,2,3)");
  node.setScalar("s", 0.5f);
  node.setBoolean("b", true);
  // The scalar was set first, yet the boolean comes first in the key: the order of the set calls
  // does not show.
  EXPECT_EQ(node.hash(), "c(0,0,0)(1,2,3)b=true_s=0.5_");
  node.setVector("v", v3f(1.0f, 0.5f, 1e-5f));
  node.setMatrix("m", translationMatrix(v3f(1, 2, 3)));
  node.setTexture("t", 7, nullptr);
  // Uniforms are grouped by kind (booleans, scalars, vectors, matrices, textures) and not sorted
  // by name over all, or "m" would stand before "s". The matrix is written column by column, so
  // the translation 1,2,3 comes last although it is stored at elements 3, 7 and 11. A texture is
  // written as its number.
  EXPECT_EQ(node.hash(), "c(0,0,0)(1,2,3)b=true_s=0.5_v=vec3(1,0.5,1e-05)_m=mat4(1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1)_t=7_");
  node.setScalar("s", 2.0f);
  EXPECT_NE(node.hash().find("s=2_"), std::string::npos);

  CSGTree_implicit_solid solid(box(v3f(0, 0, 0), v3f(1, 2, 3)), "c");
  solid.setStep(v3f(0.1f, 0.1f, 0.1f));
  EXPECT_EQ(solid.typeTag(), "<implicit_solid>");
  EXPECT_FLOAT_EQ(solid.solidThreshold(), 0.5f);
  // The solid's key ends with its step in six decimals; the threshold checked above does not
  // appear in it.
  EXPECT_EQ(solid.hash(), "c(0,0,0)(1,2,3)0.100000_0.100000_0.100000");
}

TEST(ImplicitNode, VolumeUniformKeysTellVolumesApart)
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(2, 2, 2);
  // Both volumes have the same size, threshold and grid, so only the identity of the nodes can
  // make the keys below differ.
  Holder a(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
  Holder b(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
  CSGTree_implicit one(box(v3f(0, 0, 0), v3f(1, 1, 1)), "c");
  CSGTree_implicit two(box(v3f(0, 0, 0), v3f(1, 1, 1)), "c");
  one.setVolume("vol", a);
  two.setVolume("vol", b);
  EXPECT_NE(one.hash(), two.hash());
  EXPECT_NE(one.hash().find("vol=@" + a->uniqueId().toString() + "_"), std::string::npos) << one.hash();
  const auto &va = dynamic_cast<const CSGTree_volume &>(*a);
  const auto &vb = dynamic_cast<const CSGTree_volume &>(*b);
  EXPECT_NE(CSGTree_implicit::volumeCacheKey("vol", va), CSGTree_implicit::volumeCacheKey("vol", vb));
}

TEST(ImplicitNode, BoxFollowsTransformAndFlatDomainIsEmpty)
{
  CSGTree_implicit node(box(v3f(0, 0, 0), v3f(1, 2, 3)), "c");
  expectBox(node.bbox(), v3f(0, 0, 0), v3f(1, 2, 3));
  node.setTransform(quarterTurnZ());
  // With x' = -y and y' = x, the y range 0..2 becomes the x range -2..0 and the x range 0..1
  // becomes the y range 0..1; z stays 0..3.
  expectBox(node.bbox(), v3f(-2, 0, 0), v3f(0, 1, 3));
  // Both corners have x = 1: one axis without extent is enough to make the whole box empty.
  CSGTree_implicit flat(box(v3f(1, 0, 0), v3f(1, 2, 3)), "c");
  expectEmptyBox(flat.bbox());
}

TEST(ImplicitNode, ClonesCopyEverythingAndShareOwners)
{
  auto owner = std::make_shared<int>(5);
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  grid->allocate(1, 1, 1);
  Holder vol(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
  Holder original(new CSGTree_implicit_solid(box(v3f(0, 0, 0), v3f(1, 1, 1)), "float solid(vec3 p){return 0.0;}"));
  // This reference is valid only while a holder keeps the original alive, so it must not be used
  // after the original is dropped at the end of the test.
  auto &s = dynamic_cast<CSGTree_implicit_solid &>(*original);
  s.setStep(v3f(0.25f, 0.25f, 0.25f));
  s.setSolidThreshold(0.0f);
  s.setProgressive(false);
  s.setShaderError("(1) error", true);
  s.setBoolean("b", true);
  s.setScalar("a", 2.0f);
  s.setVector("v", v3f(1, 2, 3));
  s.setMatrix("m", translationMatrix(v3f(1, 2, 3)));
  s.setVolume("vol", vol);
  s.setTexture("t", 9, owner);
  s.setTransform(translationMatrix(v3f(4, 5, 6)));
  Holder copy(original->clone());
  const auto *c = dynamic_cast<const CSGTree_implicit_solid *>(copy.raw());
  ASSERT_NE(c, nullptr);
  // The keys can be equal only because the copy refers to the same volume node: a cloned volume
  // would bring its own identifier into the key.
  EXPECT_EQ(c->hash(), s.hash());
  EXPECT_FALSE(c->uniqueId() == s.uniqueId());
  EXPECT_EQ(c->transform(), s.transform());
  EXPECT_FALSE(c->progressive());
  EXPECT_TRUE(c->shaderFailed());
  EXPECT_EQ(c->shaderError(), "(1) error");
  EXPECT_FLOAT_EQ(c->solidThreshold(), 0.0f);
  EXPECT_EQ(c->volumes().at("vol").raw(), vol.raw());
  EXPECT_EQ(c->textures().at("t").glName, 9);
  // The original, its copy and this test hold the texture's owner.
  EXPECT_EQ(owner.use_count(), 3);
  original = Holder();
  // Dropping the original gives back just its own share; the copy still keeps the texture's owner
  // alive.
  EXPECT_EQ(owner.use_count(), 2);
}

TEST(ImplicitNode, ShaderErrorsMapToCodeLines)
{
  std::string source;
  for (int i = 1; i < 40; ++i) {
    source += "line\n";
  }
  source += "// explicit or implicit\n";
  const std::string code = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
  struct Case
  {
    const char *log;
    const char *mapped;
  };
  const Case cases[] = {
    // Lines of the program before and after the code are no lines of it.
    {"h1\nh2\nh3\n0(45) : error C0000: syntax error\n0:38: error: x\n0(99) : warning\n",
     "(5) : error C0000: syntax error\n(library) error: x\n(library) : warning"},
    // Mesa writes the errors without header lines.
    {"0:45(12): error: syntax error\n", "(5) error: syntax error"},
    {"0:41(1): error: a\n0:50(1): error: b\n0:51(1): error: c\n0:40(1): error: d\n",
     "(1) error: a\n(10) error: b\n(library) error: c\n(library) error: d"},
    {"no reference", "no reference"},
    {"0:99999999999999999999999: error\n", "(library) error"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CSGTree_implicit::mapShaderErrors(c.log, source, code), c.mapped) << c.log;
  }
  // After a final line break the next line is the program's.
  EXPECT_EQ(CSGTree_implicit::mapShaderErrors("0:50(1): error: e\n0:51(1): error: f\n", source, code + "\n"),
            "(10) error: e\n(library) error: f");
}

TEST(VoxelGridOps, SmoothingIsABoxFilterTreatingOutsideAsEmpty)
{
  VoxelGrid g;
  std::fill_n(g.allocate(3, 3, 3), 27, 255);
  g.at(1, 1, 1) = 0;
  EXPECT_EQ(g.countBelow(127), 1u);
  // Each box of 27 cells holds the one solid cell, also at the corners, where cells outside the
  // grid count as 255: 26 * 255 / 27 = 245.6, rounded to 246.
  g.smooth(3);
  for (uint32_t i = 0; i < 27; ++i) {
    EXPECT_EQ(g.data[i], 246) << i;
  }
  EXPECT_EQ(g.countBelow(247), 27u);

  VoxelGrid line;
  unsigned char *d = line.allocate(4, 1, 1);
  const unsigned char values[4] = {0, 255, 255, 255};
  std::copy(values, values + 4, d);
  // An even box covers the cell and its upper neighbour, so only cell 0 sees the 0. Each axis is
  // averaged and rounded in turn, with y and z finding only emptiness beside the line: 127.5 gives
  // 128, 191.5 gives 192, 223.5 gives 224.
  line.smooth(2);
  EXPECT_EQ(line.data[0], 224);
  EXPECT_EQ(line.data[1], 255);
  EXPECT_EQ(line.data[2], 255);
  EXPECT_EQ(line.data[3], 255);

  // Width 1 reproduces the grid.
  std::copy(values, values + 4, d);
  line.smooth(1);
  EXPECT_EQ(std::vector<unsigned char>(line.data, line.data + 4), std::vector<unsigned char>(values, values + 4));

  // A box far wider than the grid reads the grid once per line (not once per
  // position of the box: hours here): the solid spreads to nothing.
  std::fill_n(g.allocate(16, 16, 16), 4096, 0);
  // The width is the largest 32-bit int, so sums of width and position must not overflow. At most
  // 16 solid cells in such a box round away to 255.
  g.smooth(2147483647);
  for (uint32_t i = 0; i < 4096; ++i) {
    EXPECT_EQ(g.data[i], 255) << i;
  }
  std::copy(values, values + 4, d);
  line.smooth(1000001);
  EXPECT_EQ(std::vector<unsigned char>(line.data, line.data + 4), std::vector<unsigned char>(4, 255));
}

TEST(VolumeThreshold, FillsEnclosedCavitiesOfTheCurrentGridOnly)
{
  // A 5x5x5 solid shell (0) around one empty voxel, in empty space (255).
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *d = grid->allocate(7, 7, 7);
  std::fill_n(d, 343, 255);
  for (uint32_t z = 1; z < 6; ++z) {
    for (uint32_t y = 1; y < 6; ++y) {
      for (uint32_t x = 1; x < 6; ++x) {
        grid->at(x, y, z) = 0;
      }
    }
  }
  // The cavity has two solid cells on either side along each axis, and the outermost layer of the
  // 7x7x7 grid stays empty, so the two empty regions do not touch.
  grid->at(3, 3, 3) = 255;
  CSGTree_volume vol(v3f(1, 1, 1), 0.5f, grid);
  testing::internal::CaptureStderr();
  vol.setThreshold(0.25f);
  testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(vol.threshold(), 0.25f);
  EXPECT_NE(vol.currentGrid().raw(), grid.raw());
  EXPECT_EQ(vol.currentGrid()->at(3, 3, 3), 0);
  // Emptiness around the shell is not enclosed and has to stay empty.
  EXPECT_EQ(vol.currentGrid()->at(0, 0, 0), 255);
  // The source keeps its cavity.
  EXPECT_EQ(grid->at(3, 3, 3), 255);

  // No empty voxel: a plain copy.
  CSGTree_volume::GridPtr full(new VoxelGrid());
  std::fill_n(full->allocate(2, 2, 2), 8, 0);
  CSGTree_volume solid(v3f(1, 1, 1), 0.5f, full);
  testing::internal::CaptureStderr();
  solid.setThreshold(0.5f);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(solid.currentGrid()->countBelow(1), 8u);
}
