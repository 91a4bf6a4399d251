/*
 * Checks how CellularMap turns a grid of integer labels into chains of unit steps along the
 * borders between differing cells. The small grids are built with labels and run through compute,
 * then read back through livePaths and codes, while checkEnds replays the steps. Points are cell
 * corners with y growing downwards, so cell (x, y) spans the corners (x, y) to (x + 1, y + 1). In
 * the chains spelled out here, lbl_B lies on the right hand of the walking direction and lbl_A on
 * the left.
 */
#include "geometry/CellularMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using Cadmo::Memory::Array::Array2D;

namespace {

// Rows of digits, top row first.
Array2D<int32_t> labels(const std::vector<std::string> &rows)
{
  // The width comes from the first row, so there must be at least one row and none longer than the
  // first.
  Array2D<int32_t> a(uint32_t(rows[0].size()), uint32_t(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      a.at(x, y) = rows[y][x] - '0';
    }
  }
  return a;
}

std::vector<int> codes(const CellularMap::Path &p) { return std::vector<int>(p.edges.begin(), p.edges.end()); }

// Paths that still hold edges.
std::vector<const CellularMap::Path *> livePaths(const CellularMap &m)
{
  std::vector<const CellularMap::Path *> r;
  // Entry 0 is skipped because a map holds it from the start, before compute has found any border.
  // The pointers lead into m.m_Paths, so use them before m changes or goes away.
  for (size_t i = 1; i < m.m_Paths.size(); ++i) {
    if (!m.m_Paths[i].edges.empty()) {
      r.push_back(&m.m_Paths[i]);
    }
  }
  return r;
}

// Adds up the steps from start and expects to land on end: start (0, 1) with the single code 4
// lands on (1, 1). The strict label order means that a border between 0 and 2 is stored as A = 0,
// B = 2, not the other way round.
void checkEnds(const CellularMap &m)
{
  for (const auto *p : livePaths(m)) {
    v2i q = p->start;
    for (int c : p->edges) {
      q += CellularMap::edgeVector(c);
    }
    EXPECT_EQ(q, p->end);
    EXPECT_LT(p->lbl_A, p->lbl_B);
  }
}

} // namespace

// The block of 1 spans the corners (1, 1) to (3, 3). From (3, 2) the codes lead down to (3, 3),
// left to (1, 3), up to (1, 1), right to (3, 1) and down to (3, 2) again. Straight runs are not
// merged, so there are eight steps and not four sides.
TEST(CellularMap, Ring)
{
  CellularMap m;
  ASSERT_EQ(m.m_Paths.size(), 1u);
  m.compute(labels({"0000", "0110", "0110", "0000"}));
  auto live = livePaths(m);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], &m.m_Paths[1]);
  const auto &p = m.m_Paths[1];
  EXPECT_EQ(p.lbl_A, 0);
  EXPECT_EQ(p.lbl_B, 1);
  EXPECT_EQ(p.start, v2i(3, 2));
  EXPECT_EQ(p.end, v2i(3, 2));
  EXPECT_EQ(codes(p), (std::vector<int>{2, 3, 3, 1, 1, 4, 4, 2}));
  checkEnds(m);
}

TEST(CellularMap, SinglePixel)
{
  CellularMap m;
  m.compute(labels({"000", "010", "000"}));
  auto live = livePaths(m);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->start, v2i(2, 1));
  EXPECT_EQ(live[0]->end, v2i(2, 1));
  EXPECT_EQ(codes(*live[0]), (std::vector<int>{2, 3, 1, 4}));
}

// Three labels share the corner (1, 1), so no chain may pass through it: each has one end there
// and the other on the rim of the grid.
TEST(CellularMap, ThreeRegionsMeet)
{
  CellularMap m;
  m.compute(labels({"01", "21"}));
  auto live = livePaths(m);
  ASSERT_EQ(live.size(), 3u);
  checkEnds(m);
  // The chains are told apart by their labels, not by their order; the count catches one whose
  // pair matches no branch and so goes unchecked.
  int found = 0;
  for (const auto *p : live) {
    if (p->lbl_A == 0 && p->lbl_B == 2) {
      EXPECT_EQ(p->start, v2i(0, 1));
      EXPECT_EQ(p->end, v2i(1, 1));
      EXPECT_EQ(codes(*p), std::vector<int>{4});
      ++found;
    } else if (p->lbl_A == 0 && p->lbl_B == 1) {
      EXPECT_EQ(p->start, v2i(1, 1));
      EXPECT_EQ(p->end, v2i(1, 0));
      EXPECT_EQ(codes(*p), std::vector<int>{1});
      ++found;
    } else if (p->lbl_A == 1 && p->lbl_B == 2) {
      EXPECT_EQ(p->start, v2i(1, 1));
      EXPECT_EQ(p->end, v2i(1, 2));
      EXPECT_EQ(codes(*p), std::vector<int>{2});
      ++found;
    }
  }
  EXPECT_EQ(found, 3);
}

// The rim of the grid is no border, so a single label leaves just the entry that was there before.
TEST(CellularMap, UniformGivesNothing)
{
  CellularMap m;
  m.compute(labels({"555", "555"}));
  EXPECT_EQ(m.m_Paths.size(), 1u);
}

TEST(CellularMap, Strips)
{
  // One column: horizontal borders only.
  CellularMap col;
  col.compute(labels({"0", "1", "0"}));
  auto live = livePaths(col);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]->start, v2i(0, 1));
  EXPECT_EQ(codes(*live[0]), std::vector<int>{4});
  EXPECT_EQ(live[1]->start, v2i(1, 2));
  EXPECT_EQ(codes(*live[1]), std::vector<int>{3});

  // One row: vertical borders only.
  CellularMap row;
  row.compute(labels({"010"}));
  live = livePaths(row);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]->start, v2i(1, 1));
  EXPECT_EQ(codes(*live[0]), std::vector<int>{1});
  EXPECT_EQ(live[1]->start, v2i(2, 0));
  EXPECT_EQ(codes(*live[1]), std::vector<int>{2});
  checkEnds(row);

  CellularMap one;
  one.compute(labels({"7"}));
  EXPECT_EQ(one.m_Paths.size(), 1u);
}

TEST(CellularMap, FramedShapesGiveClosedChains)
{
  // Two blobs and a hole, framed by background 0.
  CellularMap m;
  m.compute(labels({"00000000", "01110220", "01010220", "01110000", "00000000"}));
  checkEnds(m);
  // The frame keeps borders off the rim and no corner joins three labels, so nothing ends a chain
  // early and each must return to its start.
  int closed = 0;
  for (const auto *p : livePaths(m)) {
    EXPECT_EQ(p->start, p->end);
    ++closed;
  }
  // The ring of 1 (outside and around the hole) and the block of 2.
  EXPECT_EQ(closed, 3);
}

TEST(CellularMap, EdgeVectors)
{
  EXPECT_EQ(CellularMap::edgeVector(1), v2i(0, -1));
  EXPECT_EQ(CellularMap::edgeVector(2), v2i(0, 1));
  EXPECT_EQ(CellularMap::edgeVector(3), v2i(-1, 0));
  EXPECT_EQ(CellularMap::edgeVector(4), v2i(1, 0));
  // The failed assertion ends the process, so the check runs in a child process.
  EXPECT_EXIT(CellularMap::edgeVector(5), ::testing::ExitedWithCode(255), "ASSERT FAILED");
}

// With a reserve, the sweep tells its memory before its table of chains
// grows: the same chains, and a refusal ends the sweep.
TEST(CellularMap, TheReserveIsToldBeforeTheChainsGrow)
{
  // A checkerboard of 64 x 64 cells: one chain a white cell at least.
  Array2D<int32_t> board(64, 64);
  for (uint32_t y = 0; y < 64; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      board.at(x, y) = int32_t((x + y) % 2);
    }
  }
  CellularMap plain;
  plain.compute(board);
  std::vector<uint64_t> told;
  CellularMap reserved;
  reserved.compute(board.raw(), 64, 64, [&](uint64_t bytes) { told.push_back(bytes); });
  ASSERT_EQ(reserved.m_Paths.size(), plain.m_Paths.size());
  for (size_t i = 1; i < plain.m_Paths.size(); ++i) {
    EXPECT_EQ(codes(reserved.m_Paths[i]), codes(plain.m_Paths[i])) << i;
  }
  ASSERT_FALSE(told.empty());
  // The callback is given running totals, not increments, so the last one must cover the whole
  // result. The 2 * 64 * 63 below is the number of borders between neighbouring cells, 8064, all
  // of them steps on a checkerboard.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  // Each chain's record and step list, and every step, within what was told.
  EXPECT_GE(told.back(), reserved.m_Paths.capacity() * (sizeof(CellularMap::Path) + 512) + 2 * 64 * 63);

  CellularMap refused;
  bool thrown = false;
  try {
    // The exception must pass through compute to the caller and leave the table at its first
    // entry, which shows that the callback ran before any chain was added.
    refused.compute(board.raw(), 64, 64, [](uint64_t) { throw std::runtime_error("no room"); });
  } catch (const std::runtime_error &) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(refused.m_Paths.size(), 1u);
}
