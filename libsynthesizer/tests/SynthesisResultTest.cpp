// The driver's CPU side: the level schedule, the cells of the finest level, the
// writing into the voxel grids and the pieces of a long dispatch.
#include "LibSynth.h"

#include <gtest/gtest.h>

#include <vector>

using Cadmo::Image::ImageFloat1;
using Cadmo::Image::ImageRGB;
using Synthesis::Voxel2;
using Synthesis::VoxelRange;

namespace {

// Nine entries, for levels 1 to 9: entry i belongs to level i + 1, because level 0 is the root and
// gets no step. Higher levels reuse entry 8.
const std::array<int, 9> iterations = {1, 2, 2, 3, 4, 4, 6, 6, 8};
const std::array<float, 9> randomness = {0.5f, 0.5f, 0.4f, 0.25f, 0.125f, 0.0625f, 0.0f, 0.0f, 0.0f};

// Total passes of a schedule, so one number checks both how many steps there are and which table
// entries they took.
int passes(const std::vector<LibSynth::LevelStep> &steps)
{
  int n = 0;
  for (const LibSynth::LevelStep &s : steps)
    n += s.iterations;
  return n;
}

} // namespace

TEST(LibSynthSchedule, PassesPerLevelFromTheTables)
{
  // Level 8 sums the first eight entries: 1 + 2 + 2 + 3 + 4 + 4 + 6 + 6 = 28. The last entry, 8,
  // is first used at level 9.
  EXPECT_EQ(passes(LibSynth::levelSchedule(8, iterations, randomness)), 28);
  EXPECT_EQ(passes(LibSynth::levelSchedule(6, iterations, randomness)), 16);
  EXPECT_EQ(passes(LibSynth::levelSchedule(3, iterations, randomness)), 5);
  EXPECT_TRUE(LibSynth::levelSchedule(0, iterations, randomness).empty());
  // Eleven levels exceed the nine entries, so this covers the plain lookup (step i reads entry i)
  // as well as the clamp to the last entry.
  const std::vector<LibSynth::LevelStep> steps = LibSynth::levelSchedule(11, iterations, randomness);
  ASSERT_EQ(steps.size(), 11u);
  EXPECT_EQ(steps[0].level, 1);
  EXPECT_EQ(steps[0].randomness, 0.5f);
  EXPECT_EQ(steps[2].randomness, 0.4f);
  EXPECT_EQ(steps[5].randomness, 0.0625f);
  EXPECT_EQ(steps[6].randomness, 0.0f);
  // Above level 9 the last entries.
  EXPECT_EQ(steps[9].iterations, 8);
  EXPECT_EQ(steps[10].iterations, 8);
  EXPECT_EQ(steps[10].level, 11);
}

TEST(LibSynthResult, CellsTakeColourAndDecisionFromTheirCoordinates)
{
  // 8 x 1 exemplar: column x has red 10 x; feature map 1 on the left half, 0
  // on the right.
  ImageRGB exemplar(8, 1, 0);
  ImageFloat1 feature(8, 1, 0.0f);
  // Red identifies the column that was read, while the feature map gives the solid decision. The
  // two are sampled differently: colour at the nearest pixel, feature by interpolation.
  for (int x = 0; x < 8; ++x) {
    exemplar.pixel(x, 0) = v3b(10 * x, 1, 2);
    feature.pixel(x, 0)[0] = x < 4 ? 1.0f : 0.0f;
  }
  const int R = 4;
  // The first id is 1 + 4 * (2 + 4 * 3) = 57, cell (1, 2, 3); 63 is the last cell of the grid, (3,
  // 3, 3). voxels[i] goes with uvs[i].
  const std::vector<Voxel2> voxels = {Voxel2{{0, 0, 1}, 1 + R * (2 + R * 3)}, Voxel2{{1, 0, 0}, 0},
                                      Voxel2{{0, 1, 0}, 63}, Voxel2{{0, 1, 0}, 62}};
  const std::vector<v2f> uvs = {v2f(0.25f, 0.5f), v2f(-3.2f, 0.0f), v2f(0.75f, 0.5f), v2f(0.5f, 0.5f)};
  const std::vector<SynthCell> cells = LibSynth::collectCells(voxels, uvs, feature, &exemplar, R);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].x, 1);
  EXPECT_EQ(cells[0].y, 2);
  EXPECT_EQ(cells[0].z, 3);
  EXPECT_EQ(cells[0].normal[2], 1.0f);
  // Colour column: 0.25 * 8 = 2, hence red 20. The feature is read at 0.25 * 8 - 0.5 = 1.5,
  // halfway between two pixels of value 1.
  EXPECT_EQ(cells[0].r, 20);
  EXPECT_EQ(cells[0].g, 1);
  EXPECT_EQ(cells[0].b, 2);
  EXPECT_EQ(cells[0].solid, 1); // between pixels 1 and 2
  // -3.2 * 8 = -25.6 is cut towards zero to -25, which wraps to 7. Rounding down would give -26
  // and column 6.
  EXPECT_EQ(cells[1].r, 70);    // -3.2 reads column 7
  EXPECT_EQ(cells[1].solid, 0); // X = -26.1 wraps between pixels 5 and 6
  EXPECT_EQ(cells[2].x, 3);
  EXPECT_EQ(cells[2].y, 3);
  EXPECT_EQ(cells[2].z, 3);
  EXPECT_EQ(cells[2].r, 60);
  EXPECT_EQ(cells[2].solid, 0);
  // Pixel 3 holds 1 and pixel 4 holds 0, so the interpolated value is 0.5: the threshold itself
  // counts as solid.
  EXPECT_EQ(cells[3].solid, 1); // exactly 0.5, between pixels 3 and 4
  // Without an exemplar the colours are black.
  EXPECT_EQ(LibSynth::collectCells(voxels, uvs, feature, nullptr, R)[0].r, 0);
}

TEST(LibSynthResult, WritingClampsCellsOntoTheGrid)
{
  VoxelGrid solid;
  ColorVoxelGrid colour;
  const int R = 4;
  // The cells differ in what they exercise: material with a colour, black material outside the
  // grid on two axes, and a coloured cell that is not material.
  const std::vector<SynthCell> cells = {SynthCell{1, 2, 3, {0, 0, 1}, 1, 9, 8, 7},
                                        SynthCell{-2, 5, 1, {0, 0, 0}, 1, 0, 0, 0},
                                        SynthCell{0, 0, 0, {0, 0, 0}, 0, 5, 5, 5}};
  LibSynth::writeCells(cells, R, &solid, &colour);
  EXPECT_EQ(solid.width, 4u);
  EXPECT_EQ(solid.depth, 4u);
  EXPECT_EQ(colour.height, 4u);
  ASSERT_EQ(colour.data.size(), 3u * 64u);
  // In the solid grid 0 means material and 255 empty. Both counts are 2 but for different cells:
  // the clamped cell is material with red 0, and the cell at the origin is coloured without being
  // material.
  int material = 0, coloured = 0;
  for (uint32_t i = 0; i < 64; ++i) {
    material += solid.data[i] == 0;
    EXPECT_TRUE(solid.data[i] == 0 || solid.data[i] == 255);
    coloured += colour.data[3 * i] != 0;
  }
  EXPECT_EQ(material, 2);
  EXPECT_EQ(coloured, 2);
  EXPECT_EQ(solid.at(1, 2, 3), 0);
  // Each axis is clamped on its own to 0 ... R - 1: x from -2 to 0, y from 5 to 3, while z stays
  // 1.
  EXPECT_EQ(solid.at(0, 3, 1), 0); // (-2, 5, 1) clamped
  EXPECT_EQ(solid.at(0, 0, 0), 255);
  EXPECT_EQ(colour.at(1, 2, 3)[0], 9);
  EXPECT_EQ(colour.at(1, 2, 3)[2], 7);
  EXPECT_EQ(colour.at(0, 0, 0)[1], 5);
  EXPECT_EQ(colour.at(0, 3, 1)[0], 0);
  // Null grids are skipped; an earlier content is replaced.
  LibSynth::writeCells({}, 2, &solid, nullptr);
  // The grid shrinks from 4 to 2 cells a side, and with no cells to write it holds only the empty
  // value.
  EXPECT_EQ(solid.width, 2u);
  EXPECT_EQ(solid.size, 8u);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(solid.data[i], 255);
}

TEST(OptimizerDispatch, LongRunsAreSplitIntoPieces)
{
  // An empty run yields no pieces at all, not one piece of count 0.
  EXPECT_TRUE(Optimizer::splitRange(VoxelRange{5, 0}, 10).empty());
  const std::vector<VoxelRange> one = Optimizer::splitRange(VoxelRange{5, 10}, 10);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (VoxelRange{5, 10}));
  // 140000 = 2 * 65535 + 8930. Each piece starts where the previous one ends, so the pieces cover
  // the run without gap or overlap.
  const std::vector<VoxelRange> three = Optimizer::splitRange(VoxelRange{100, 140000}, 65535);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], (VoxelRange{100, 65535}));
  EXPECT_EQ(three[1], (VoxelRange{65635, 65535}));
  EXPECT_EQ(three[2], (VoxelRange{131170, 8930}));
}

TEST(LibSynthResult, SurfaceCellsBecomeVoxelsOfTheirCell)
{
  const int R = 8;
  // Positions are cell centres in the unit cube; multiplying by R and dropping the fraction gives
  // cells (5, 2, 7) and (0, 0, 0).
  const std::vector<SurfaceVoxel> surface = {
    SurfaceVoxel{v4f(5.5f / R, 2.5f / R, 7.5f / R, 1), v4f(0, 1, 0, 0)},
    SurfaceVoxel{v4f(0.5f / R, 0.5f / R, 0.5f / R, 1), v4f(-1, 0, 0, 0)}};
  const std::vector<Voxel2> v = LibSynth::voxelsOf(surface, R);
  ASSERT_EQ(v.size(), 2u);
  // 5 + 8 * (2 + 8 * 7) = 469. The output keeps the order of the input.
  EXPECT_EQ(v[0].id, 469);
  EXPECT_EQ(v[0].normal[1], 1.0f);
  EXPECT_EQ(v[1].id, 0);
  EXPECT_EQ(v[1].normal[0], -1.0f);
}
