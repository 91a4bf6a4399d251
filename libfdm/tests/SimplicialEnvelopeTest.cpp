// The base-colour fitting of material mixing: the simplicial envelope of
// colours in principal coordinates, its hull planes, its limit and the
// enumeration of index subsets.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Cadmo/Math/PCABatch.h"

#include "MaterialMixing/SimplicialEnvelope.h"
#include "PrinterTestHelpers.h"

namespace {

// The regular polygon of 'corners' vertices of radius r around (cx, cy),
// vertex k at angle 2*pi*k/corners.
std::vector<Eigen::VectorXd> polygon(int corners, double r, double cx, double cy)
{
  // The points run counter-clockwise from (cx + r, cy), and the full turn is left out because it
  // would repeat vertex 0.
  std::vector<Eigen::VectorXd> points;
  for (int k = 0; k < corners; ++k) {
    const double a = 2.0 * M_PI * k / corners;
    points.push_back(Eigen::Vector2d(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return points;
}

// A PCA of dimension 2 whose frame is ratio space itself.
Cadmo::Math::BatchPCA identityPCA()
{
  // No sample goes in between reset and selectDims, so no data turns or shifts the axes and the
  // tests can state positions directly as ratios.
  Cadmo::Math::BatchPCA pca(2, 2);
  pca.reset(2, 2);
  pca.selectDims();
  return pca;
}

struct EnvelopeRun
{
  std::vector<Eigen::VectorXd> envelope;
  std::string out, err;
};

// The capture has to exist before the computation starts and is read before it goes out of scope;
// the tests take volumes and plane counts from this text.
EnvelopeRun envelopeOf(unsigned d, const std::vector<Eigen::VectorXd> &colours, const Cadmo::Math::PCA &pca,
               unsigned limit = 32768)
{
  EnvelopeRun run;
  printer_test::CapturedStreams streams(true);
  computeSimplicialEnvelope(d, colours, run.envelope, limit, pca);
  run.out = streams.out();
  run.err = streams.err();
  return run;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &what)
{
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

} // namespace

TEST(SimplicialEnvelopeTest, NextCombinationWalksSubsetsInOrder)
{
  std::vector<int> values;
  bool flag = true;
  std::vector<std::vector<int>> seen;
  // The flag works both ways: true on entry starts a new walk, whatever the empty vector holds,
  // and true on return means that no subset was left. The loop therefore tests it after each call
  // and before using the values.
  for (nextCombination(4, 2, values, flag); !flag; nextCombination(4, 2, values, flag)) {
    seen.push_back(values);
  }
  EXPECT_EQ(seen, (std::vector<std::vector<int>>{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
  // Exhausted: the values stay as they were.
  EXPECT_EQ(values, (std::vector<int>{3, 4}));
}

TEST(SimplicialEnvelopeTest, HexagonGetsTheSmallestValidTriangle)
{
  const Cadmo::Math::BatchPCA pca = identityPCA();
  const EnvelopeRun run = envelopeOf(2, polygon(6, 0.1, 0.3, 0.14), pca);
  // The bound is the hexagon's own area, 3 * sqrt(3) / 2 * 0.1^2 = 0.0259808, since no triangle
  // around it can be smaller.
  EXPECT_NE(run.out.find("* Tight lower bound volume = 0.0259808\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("* Number planes = 6\n"), std::string::npos) << run.out;
  // Extending every other side of the hexagon gives a triangle of side 0.3 and area sqrt(3) / 4 *
  // 0.3^2 = 0.0389711.
  EXPECT_NE(run.out.find("* Min volume = 0.0389711\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Max iterations"), std::string::npos);
  // The ratio-space corners of the constraints go to the error stream.
  EXPECT_NE(run.err.find("unit vec: 1,0,\nunit vec: 0,1,\nunit vec: 0,0,\n"), std::string::npos) << run.err;
  ASSERT_EQ(run.envelope.size(), 3u);
  // Two such triangles tie in area. The one pointing down has its tip at y = 0.14 - 0.173205,
  // below zero, so it is no valid mixing ratio; the one pointing up, with its tip at 0.14 +
  // 0.173205 = 0.313205, remains.
  const double expected[3][2] = {{0.3, 0.313205}, {0.15, 0.053397}, {0.45, 0.053397}};
  for (int v = 0; v < 3; ++v) {
    ASSERT_EQ(run.envelope[size_t(v)].size(), 2);
    EXPECT_NEAR(run.envelope[size_t(v)][0], expected[v][0], 1e-5) << v;
    EXPECT_NEAR(run.envelope[size_t(v)][1], expected[v][1], 1e-5) << v;
  }
}

TEST(SimplicialEnvelopeTest, NoValidTriangleLeavesTheEnvelopeEmpty)
{
  const Cadmo::Math::BatchPCA pca = identityPCA();
  const EnvelopeRun run = envelopeOf(2, polygon(6, 0.1, 0.05, 0.05), pca);
  // The hexagon reaches x = 0.05 - 0.1 = -0.05, so whatever encloses it has a negative ratio too.
  // The printed volume is the largest float, which here means that nothing was found.
  EXPECT_NE(run.out.find("* Min volume = 3.40282e+38\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.envelope.empty());
}

TEST(SimplicialEnvelopeTest, OneDimensionTakesTheExtremes)
{
  const Cadmo::Math::BatchPCA pca = identityPCA();
  std::vector<Eigen::VectorXd> colours;
  for (double v : {0.2, 0.7, 0.4}) {
    colours.push_back(Eigen::VectorXd::Constant(1, v));
  }
  const EnvelopeRun run = envelopeOf(1, colours, pca);
  ASSERT_EQ(run.envelope.size(), 2u);
  // The expected values are rounded to float first because the results carry float precision;
  // comparing exactly with the double 0.2 would fail.
  EXPECT_EQ(run.envelope[0][0], double(0.2f));
  EXPECT_EQ(run.envelope[1][0], double(0.7f));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(SimplicialEnvelopeTest, TheLimitStopsTheSearchTheSameWayEveryRun)
{
  const Cadmo::Math::BatchPCA pca = identityPCA();
  const std::vector<Eigen::VectorXd> colours = polygon(64, 0.1, 0.3, 0.3);
  const EnvelopeRun first = envelopeOf(2, colours, pca);
  const EnvelopeRun second = envelopeOf(2, colours, pca);
  // 64 planes have 64 * 63 * 62 / 6 = 41664 triples, more than the default limit of 32768, whereas
  // the hexagon's 20 stay far below it.
  EXPECT_EQ(occurrences(first.out, "* Max iterations reached\n"), 1u) << first.out;
  EXPECT_NE(first.out.find("* Number planes = 64\n"), std::string::npos) << first.out;
  ASSERT_EQ(first.envelope.size(), second.envelope.size());
  for (size_t v = 0; v < first.envelope.size(); ++v) {
    EXPECT_EQ(first.envelope[v], second.envelope[v]);
  }
  EXPECT_EQ(first.out, second.out);
}

TEST(SimplicialEnvelopeTest, AFailedHullReportsAndVisitsNothing)
{
  const Cadmo::Math::BatchPCA pca = identityPCA();
  // Two points span no triangle.
  const EnvelopeRun run = envelopeOf(2, {Eigen::Vector2d(0.1, 0.1), Eigen::Vector2d(0.2, 0.3)}, pca);
  EXPECT_NE(run.err.find("Error QHull"), std::string::npos) << run.err;
  // With no hull there is neither a volume nor a plane, so the bound shows the largest float as
  // well.
  EXPECT_NE(run.out.find("* Tight lower bound volume = 3.40282e+38\n* Number planes = 0\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("* Min volume = 3.40282e+38\n"), std::string::npos);
  EXPECT_TRUE(run.envelope.empty());
  // Nor do no points at all.
  EXPECT_TRUE(envelopeOf(2, {}, pca).envelope.empty());
}
