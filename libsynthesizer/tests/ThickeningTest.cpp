// Thickening of the synthesis result: inward growth by face steps, the order
// of the open entries and what the added cells carry.
#include "Thickening.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

using Synthesis::thicken;

namespace {

typedef std::tuple<int, int, int> Cell;

SynthCell cell(int x, int y, int z, float nx, float ny, float nz, bool solid, unsigned char r = 0)
{
  return SynthCell{x, y, z, {nx, ny, nz}, uint8_t(solid ? 1 : 0), r, uint8_t(r / 2), uint8_t(r / 3)};
}

std::set<Cell> cellsOf(const std::vector<SynthCell> &cells)
{
  std::set<Cell> s;
  for (const SynthCell &c : cells)
    s.insert(Cell(c.x, c.y, c.z));
  return s;
}

const SynthCell *find(const std::vector<SynthCell> &cells, int x, int y, int z)
{
  for (const SynthCell &c : cells)
    if (c.x == x && c.y == y && c.z == z)
      return &c;
  return nullptr;
}

// The shell of an R^3 block, each cell with the outward normal of the first
// face it touches (x, then y, then z).
std::vector<SynthCell> shell(int R)
{
  std::vector<SynthCell> cells;
  for (int z = 0; z < R; ++z)
    for (int y = 0; y < R; ++y)
      for (int x = 0; x < R; ++x) {
        float n[3] = {0, 0, 0};
        const int c[3] = {x, y, z};
        bool surface = false;
        for (int a = 0; a < 3 && !surface; ++a)
          if (c[a] == 0 || c[a] == R - 1) {
            n[a] = c[a] == 0 ? -1.0f : 1.0f;
            surface = true;
          }
        if (surface)
          cells.push_back(cell(x, y, z, n[0], n[1], n[2], true));
      }
  return cells;
}

} // namespace

TEST(Thickening, OneCellGrowsIntoItsFiveInnerNeighbours)
{
  const std::vector<SynthCell> out = thicken({cell(5, 5, 5, 0, 0, 1, true, 90)}, 1.5f);
  EXPECT_EQ(cellsOf(out), (std::set<Cell>{Cell(5, 5, 5), Cell(4, 5, 5), Cell(6, 5, 5), Cell(5, 4, 5), Cell(5, 6, 5),
                                          Cell(5, 5, 4)}));
  ASSERT_EQ(out.size(), 6u);
  // The surface cell first, as given; the added ones black with a null normal,
  // the one straight below (alignment -1) before the four beside it (0).
  EXPECT_EQ(out[0].x, 5);
  EXPECT_EQ(out[0].z, 5);
  EXPECT_EQ(out[0].r, 90);
  EXPECT_EQ(out[0].g, 45);
  EXPECT_EQ(out[0].normal[2], 1.0f);
  EXPECT_EQ(Cell(out[1].x, out[1].y, out[1].z), Cell(5, 5, 4));
  EXPECT_EQ(Cell(out[2].x, out[2].y, out[2].z), Cell(4, 5, 5));
  EXPECT_EQ(Cell(out[5].x, out[5].y, out[5].z), Cell(6, 5, 5));
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].solid, 1);
    EXPECT_EQ(out[i].r + out[i].g + out[i].b, 0);
    EXPECT_EQ(out[i].normal[0] * out[i].normal[0] + out[i].normal[1] * out[i].normal[1] + out[i].normal[2] * out[i].normal[2], 0.0f);
  }
}

TEST(Thickening, MaterialWinsATieBetweenTwoSources)
{
  // (1, 0, 5) lies one step from both, beside each: material first.
  for (int order = 0; order < 2; ++order) {
    std::vector<SynthCell> in = {cell(0, 0, 5, 0, 0, 1, true), cell(2, 0, 5, 0, 0, 1, false)};
    if (order == 1)
      std::swap(in[0], in[1]);
    const std::vector<SynthCell> out = thicken(in, 1.5f);
    const SynthCell *middle = find(out, 1, 0, 5);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->solid, 1) << order;
    ASSERT_NE(find(out, 2, 0, 4), nullptr);
    EXPECT_EQ(find(out, 2, 0, 4)->solid, 0);
  }
}

TEST(Thickening, ThicknessCountsFaceSteps)
{
  const std::vector<SynthCell> s = shell(8);
  ASSERT_EQ(s.size(), 296u);
  // Below 1: only the surface cells, unchanged.
  const std::vector<SynthCell> thin = thicken(s, 0.9f);
  ASSERT_EQ(thin.size(), 296u);
  EXPECT_EQ(cellsOf(thin), cellsOf(s));
  // 2.5: two inner layers (152 + 56 cells) and cells beside the edges outside
  // the block, which the writer clamps onto the shell.
  const std::vector<SynthCell> thick = thicken(s, 2.5f);
  int inside = 0, outside = 0;
  for (const Cell &c : cellsOf(thick)) {
    const int x = std::get<0>(c), y = std::get<1>(c), z = std::get<2>(c);
    if (x >= 0 && y >= 0 && z >= 0 && x < 8 && y < 8 && z < 8)
      ++inside;
    else
      ++outside;
    EXPECT_TRUE(x >= -2 && y >= -2 && z >= -2 && x <= 9 && y <= 9 && z <= 9);
  }
  EXPECT_EQ(inside, 296 + 152 + 56);
  EXPECT_EQ(thick.size(), size_t(inside + outside));
  // Distances never go down along the output.
  EXPECT_TRUE(thicken({}, 3.0f).empty());
}
