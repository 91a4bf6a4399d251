/*
 * Tests the hierarchical infill from its cell grid and refinement rule up to the lines of a layer.
 * The fixture prepares an infiller over a box, slices it at a height and measures the spacing of
 * the vertical lines, which shows the refinement level reached there. Density comes as a constant,
 * as keys per layer or as a painted field. The last tests cover settings and call orders that must
 * end in an error instead of an endless loop.
 */
#include "HierarchicalInfiller.h"

#include <climits>
#include <sstream>

#include "Cadmo/Errors/Fatal.h"
#include "InfillerTestSupport.h"
#include "ProgressiveInfiller.h"

using namespace infiller_test;
using Cadmo::Math::v3i;

namespace {

// Holds the infiller under test and the text it printed while preparing. Density has to be set
// before prepare, because the cells are refined there.
class HierarchicalInfillerTest : public InfillerTest
{
protected:
  // Prepares a new infiller over the box, with the error stream captured.
  void prepare(const v3f &corner, const v3f &size)
  {
    // A fresh infiller per call keeps cells of an earlier density out of the next case.
    m_Infiller = std::make_unique<HierarchicalInfiller>();
    testing::internal::CaptureStderr();
    configure(*m_Infiller, corner, size);
    m_Err = testing::internal::GetCapturedStderr();
  }
  // The outline groups of a layer over the square [0, s mm]^2.
  Infiller::OutlineGroups square(float z, int64_t s, bool &handled)
  {
    // The qualification is needed because this member function hides the free function of the same
    // name.
    return layer(*m_Infiller, 0, z, {infiller_test::square(0, 0, s, s)}, handled);
  }
  // The distinct x (mm) of the vertical segments of a group whose x lies in
  // [x0, x1] mm and which cover the height band [y0, y1] mm.
  static std::vector<double> verticalLines(const Paths &group, double x0, double x1, double y0 = 0.0,
                                          double y1 = 0.0)
  {
    std::set<int64_t> xs;
    for (const Path &path : group) {
      const IntPoint &a = path.front(), &b = path.back();
      const int64_t lo = std::min(a.Y, b.Y), hi = std::max(a.Y, b.Y);
      // A difference of one unit in x still counts as vertical, which allows for rounded end
      // points. A single segment has to span the whole height band; two shorter ones do not add
      // up.
      if (std::llabs(a.X - b.X) <= 1 && a.X >= x0 * 1000 && a.X <= x1 * 1000 && lo <= y0 * 1000 &&
          hi >= y1 * 1000) {
        xs.insert(a.X);
      }
    }
    std::vector<double> out;
    for (int64_t x : xs) {
      // The set is in ascending order, so comparing with the last kept value merges near
      // duplicates: 9600 and 9601 units count as one line.
      if (out.empty() || x * 0.001 - out.back() > 0.01) {
        out.push_back(x * 0.001);
      }
    }
    return out;
  }
  static void expectSpacing(const std::vector<double> &xs, double spacing, size_t atLeast)
  {
    // A fatal assertion leaves only this helper, so the caller goes on. The minimum count keeps
    // the loop from passing with nothing to compare.
    ASSERT_GE(xs.size(), atLeast);
    for (size_t i = 1; i < xs.size(); ++i) {
      EXPECT_NEAR(xs[i] - xs[i - 1], spacing, 0.01) << "between " << xs[i - 1] << " and " << xs[i];
    }
  }
  // Paints the density field over the box: 'inside' where x < xSplit mm, 0 elsewhere.
  void paintHalf(const v3f &corner, const v3f &size, double xSplit, uint8_t inside)
  {
    const auto nfo = density();
    nfo->field.allocate(64, 64, 64);
    for (uint32_t k = 0; k < 64; ++k) {
      for (uint32_t j = 0; j < 64; ++j) {
        for (uint32_t i = 0; i < 64; ++i) {
          // Takes the centre of the voxel, half a step in from its lower face.
          const double x = corner[0] + (i + 0.5) * size[0] / 64.0;
          // The density is written to the first channel of the voxel.
          nfo->field.at(i, j, k)[0] = x < xSplit ? inside : 0;
        }
      }
    }
    // The field box has to match the painted box, since the voxel positions above are computed
    // from it.
    nfo->field_box = Cadmo::Geometry::AAB<3, float>(corner, corner + size);
  }

  std::unique_ptr<HierarchicalInfiller> m_Infiller;
  std::string m_Err;
};

} // namespace

TEST(LevelGrid, PlanesAndCells)
{
  LevelGrid grid;
  grid.init(19.2f);
  const float r2 = 1.0f / std::sqrt(2.0f), r3 = 1.0f / std::sqrt(3.0f);
  const v3f normals[3] = {v3f(r2, 0, r2), v3f(r3, -r3, -r3), v3f(r3, r3, -r3)};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      // The normals have unit length, so each is compared with components scaled by 1 / sqrt 2 or
      // 1 / sqrt 3.
      EXPECT_NEAR(grid.planes[k][c], normals[k][c], 1e-6f);
    }
    EXPECT_EQ(grid.planes[k][3], 0.0f);
  }
  // floor((x + z)/m), floor((x - y - z)/(1.41 m)), floor((x + y - z)/(1.41 m)).
  struct Case
  {
    v3f p;
    v3i cell;
  };
  // For (0, 30, 10) the sums are 10, -40 and 20. Divided by 19.2, 27.072 and 27.072 they give
  // 0.52, -1.48 and 0.74, and the floor makes them 0, -2 and 0. Negative values must round down,
  // not towards zero.
  const Case cases[] = {
      {v3f(1, 1, 1), v3i(0, -1, 0)},
      {v3f(20, 0, 0), v3i(1, 0, 0)},
      {v3f(28, 0, 0), v3i(1, 1, 1)},  // 28 > 1.41 * 19.2 = 27.072
      {v3f(26, 0, 0), v3i(1, 0, 0)},  // below 27.072: the factor is 1.41, not sqrt 2
      {v3f(-1, 0, 0), v3i(-1, -1, -1)},
      {v3f(0, 30, 10), v3i(0, -2, 0)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(grid.cellOf(c.p), c.cell) << c.p;
  }
}

TEST(HierarchicalInfiller, RefinementLevels)
{
  // The levels agree with -log2(1 - d) rounded to the nearest integer: 0.91 gives 3.47 and so 3,
  // 0.92 gives 3.64 and so 4. From d = 1 on there is no finite level, which INT_MAX stands for.
  const std::pair<double, int> cases[] = {{0.0, 0},   {0.04, 0},  {0.2, 0},   {0.5, 1},       {0.75, 2},
                                          {0.875, 3}, {0.91, 3},  {0.92, 4},  {1.0, INT_MAX}, {1.5, INT_MAX},
                                          {-1.0, -1}};
  for (const auto &[d, level] : cases) {
    EXPECT_EQ(HierarchicalInfiller::refinementLevel(d), level) << d;
  }
}

TEST_F(HierarchicalInfillerTest, PrepareReportsTheBoxAndItsTime)
{
  prepare(v3f(0, 0, 0), v3f(20, 20, 10));
  EXPECT_FLOAT_EQ(m_Infiller->cellSize(), 19.2f);
  std::istringstream lines(m_Err);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    all.push_back(line);
  }
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], "infiller, corner: (0,0,0) extent: (20,20,10)");
  int timerLines = 0;
  for (const std::string &l : all) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    timerLines += l.rfind("HierarchicalInfiller::prepareInfill: ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(timerLines, 1) << m_Err;
}

TEST_F(HierarchicalInfillerTest, HighestRefinedLevelFollowsTheDensity)
{
  const std::pair<float, int> cases[] = {{20.0f, 0}, {50.0f, 1}, {75.0f, 2}, {87.5f, 3}, {95.0f, 4}};
  for (const auto &[percent, level] : cases) {
    setDensity(percent);
    prepare(v3f(0, 0, 0), v3f(20, 20, 10));
    const RefinedCells &cells = m_Infiller->refinedCells();
    EXPECT_EQ(cells.highestLevel(), level) << percent;
    // A constant density refines every cell of the levels it asks for.
    for (int L = 1; L <= level && L < RefinedCells::NumLevels; ++L) {
      EXPECT_GT(cells.count(L), 2 * cells.count(L - 1)) << percent << " % level " << L;
    }
  }
}

TEST_F(HierarchicalInfillerTest, RefinedCellsHaveRefinedParents)
{
  const v3f corner(0, 0, 0), size(40, 40, 10);
  paintHalf(corner, size, 12.0, 230); // 90 %: level 3 on one side
  prepare(corner, size);
  const RefinedCells &cells = m_Infiller->refinedCells();
  ASSERT_EQ(cells.highestLevel(), 3);
  LevelGrid grids[4];
  for (int L = 0; L < 4; ++L) {
    // The cell size halves per level: 19.2, 9.6, 4.8 and 2.4 mm.
    grids[L].init(19.2f / float(1 << L));
  }
  int checked = 0, unrefined = 0;
  // Samples points inside the box instead of listing cells; many points fall into the same cell
  // and check it again.
  for (float x = 0.25f; x < 40.0f; x += 0.5f) {
    for (float y = 0.25f; y < 40.0f; y += 1.5f) {
      for (float z = 0.25f; z < 10.0f; z += 1.0f) {
        for (int L = 3; L >= 1; --L) {
          const v3i c = grids[L].cellOf(v3f(x, y, z));
          if (cells.contains(L, c)) {
            ++checked;
            // The parent index is half the child's, rounded down. The shift keeps -1 at -1, where
            // a division by 2 would give 0 and name the wrong parent.
            EXPECT_TRUE(cells.contains(L - 1, v3i(c[0] >> 1, c[1] >> 1, c[2] >> 1)));
          } else {
            ++unrefined;
          }
        }
      }
    }
  }
  // Both counters must be large, so that the check has met refined and unrefined cells alike.
  EXPECT_GT(checked, 1000);
  EXPECT_GT(unrefined, 1000);
}

TEST_F(HierarchicalInfillerTest, LinesFollowTheConstantDensity)
{
  struct Case
  {
    float percent;
    double spacing;
  };
  // The spacing is half the finest cell: level 0 gives 19.2 / 2 = 9.6 mm, level 1 gives 4.8 mm and
  // level 3 gives 2.4 / 2 = 1.2 mm.
  for (const Case &c : {Case{20.0f, 9.6}, Case{50.0f, 4.8}, Case{87.5f, 1.2}}) {
    SCOPED_TRACE(c.percent);
    setDensity(c.percent);
    prepare(v3f(0, 0, 0), v3f(40, 40, 10));
    bool handled = false;
    const auto groups = square(2.0f, 40000, handled);
    EXPECT_TRUE(handled);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_FALSE(groups[0].empty());
    for (const Path &path : groups[0]) {
      ASSERT_EQ(path.size(), 2u);
      const double a = directionDegrees(path);
      // The three plane families cut a layer in lines along y and along the two diagonals; no
      // other direction may appear.
      const bool allowed = std::abs(a - 90.0) < 0.01 || std::abs(a - 45.0) < 0.01 || std::abs(a - 135.0) < 0.01;
      EXPECT_TRUE(allowed) << a;
      for (const IntPoint &p : path) {
        EXPECT_GE(p.X, 0);
        EXPECT_LE(p.X, 40000);
        EXPECT_GE(p.Y, 0);
        EXPECT_LE(p.Y, 40000);
        EXPECT_EQ(p.Z, 0);
      }
    }
    // The band from 1 to 39 mm admits only lines crossing nearly the whole square. The minimum
    // count is that of 30 mm, for example 30 / 4.8 = 6.25 and so 6 lines.
    expectSpacing(verticalLines(groups[0], 0.0, 40.0, 1.0, 39.0), c.spacing, size_t(30.0 / c.spacing));
  }
}

// An empty result must still be reported as handled, so that it can be told apart from a layer the
// infiller did not take on.
TEST_F(HierarchicalInfillerTest, BelowFivePercentNoGroupAndHandled)
{
  setDensity(4.0f);
  prepare(v3f(0, 0, 0), v3f(40, 40, 10));
  bool handled = false;
  const auto groups = square(2.0f, 40000, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(groups.empty());
}

TEST_F(HierarchicalInfillerTest, PerLayerDensity)
{
  // The keys at 4.9 and 5.0 place a steep step between two flat ranges, so the heights 2 and 7 lie
  // well inside 4 % and 50 %.
  setDensityKeys({{0.0, 4.0}, {4.9, 4.0}, {5.0, 50.0}, {10.0, 50.0}});
  prepare(v3f(0, 0, 0), v3f(40, 40, 10));
  bool handled = false;
  EXPECT_TRUE(square(2.0f, 40000, handled).empty());
  EXPECT_TRUE(handled);
  const auto groups = square(7.0f, 40000, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_FALSE(groups[0].empty());
  // One preparation serves both layers, and its highest level follows the denser range: 50 % gives
  // level 1.
  EXPECT_EQ(m_Infiller->refinedCells().highestLevel(), 1);
}

TEST_F(HierarchicalInfillerTest, DensityField)
{
  const v3f corner(0, 0, 0), size(40, 40, 10);
  paintHalf(corner, size, 20.0, 255);
  prepare(corner, size);
  EXPECT_NE(m_Err.find("infiller, corner: (0,0,0) extent: (40,40,10)\n"), std::string::npos);
  bool handled = false;
  const auto groups = square(5.0f, 40000, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(groups.size(), 1u);
  // The x windows stay clear of the split at 20 mm, where the spacing changes. The painted side
  // shows the dense 1.2 mm and the other side the coarse 9.6 mm of level 0.
  expectSpacing(verticalLines(groups[0], 3.0, 14.0, 18.0, 22.0), 1.2, 8);
  expectSpacing(verticalLines(groups[0], 21.0, 39.0, 18.0, 22.0), 9.6, 2);
}

TEST_F(HierarchicalInfillerTest, MissingDensitySettingEndsTheProcess)
{
  // Builds its own infiller and asks for brush 999, which has no density setting.
  auto prepareUnknownBrush = [this] {
    HierarchicalInfiller h;
    Infiller &i = h;
    i.setMetrics(m_Metrics.get());
    i.setParameters(v3f(0, 0, 0), v3f(1, 1, 1), v3f(0, 0, 0), v3f(1, 1, 1), v3f(0, 0, 0), v3f(1, 1, 1));
    i.prepareInfill(999);
  };
  // The statement runs in a child process, so the exit does not end the test run. The pattern is a
  // regular expression, hence the escaped asterisks and parentheses.
  EXPECT_EXIT(prepareUnknownBrush(), testing::ExitedWithCode(255), "ASSERT FAILED\\*\\* S != m_Metrics->settings\\(\\).end\\(\\)");
}

TEST_F(HierarchicalInfillerTest, UnusableGridsAreReportedNotLooped)
{
  // A nozzle of 0 (stored past the setting's bounds) would give cells and
  // line steps of 0 mm; a grid scale of 0 no integer frame.
  m_Metrics->nozzle_diameter_mm[0] = 0.0f;
  HierarchicalInfiller h;
  Infiller &i = h;
  testing::internal::CaptureStderr();
  i.setMetrics(m_Metrics.get());
  i.setParameters(v3f(0, 0, 0), v3f(1, 1, 1), v3f(0, 0, 0), v3f(1, 1, 1), v3f(0, 0, 0), v3f(1, 1, 1));
  // The capture around this call keeps the expected error output out of the test log.
  EXPECT_THROW(i.prepareInfill(0), Cadmo::Errors::Fatal);
  testing::internal::GetCapturedStderr();

  // Without a box (setParameters never called) there are no cells; without
  // cells no line could ever advance.
  m_Metrics->nozzle_diameter_mm[0] = 0.4f;
  HierarchicalInfiller unboxed;
  unboxed.setMetrics(m_Metrics.get());
  testing::internal::CaptureStderr();
  EXPECT_THROW(unboxed.prepareInfill(0), Cadmo::Errors::Fatal);
  testing::internal::GetCapturedStderr();
  Infiller::OutlineGroups groups;
  // A failed prepare leaves no cells, and generate must then throw as well.
  EXPECT_THROW(unboxed.generate(0, 0.2f, 0.2, 0, {infiller_test::square(0, 0, 1000, 1000)}, groups),
               Cadmo::Errors::Fatal);

  // Changed last, because the checks above rely on a valid grid scale.
  m_Metrics->xy_mm_per_int = 0.0f;
  ProgressiveInfiller p;
  configure(p, v3f(0, 0, 0), v3f(1, 1, 1));
  const int32_t rect[4] = {0, 0, 1000, 1000};
  EXPECT_THROW(p.prepareLayer(0, rect, 0.2f, 0.2, 0), Cadmo::Errors::Fatal);
}
