// Material mixing, micro-layers: the stacking order of a layer's micro-layers,
// the pieces one micro-layer lays along a coloured path, the approach points
// of perimeter pieces, the cutting of the shield chain and the z ramp of a
// travel. Records are built by hand; grid 0.001 mm per unit, nozzle 0.4 mm,
// layer thickness 0.2 mm, threshold 0.05.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FDMTestSettings.h"
#include "MaterialMixing/MaterialMixing.h"
#include "MaterialMixingTestSupport.h"
#include "PathTools.h"
#include "PrinterTestHelpers.h"
#include "SettingFieldGrid.h"
#include "geometry/SegmentTree.h"

namespace {

using namespace mixingtest;

// Holds the mixer with the settings it reads, and builds layer records by hand so that a test can
// check one step at a time. records() fills whole layers for the ordering tests. sampled() lets
// samplePath place the samples and only supplies their shares, and pieces() then runs
// microLayerPieces on that record. gtest builds a new fixture for each test, so a changed setting
// or record does not reach the next one.
class MicroLayersTest : public ::testing::Test
{
protected:
  MicroLayersTest()
  {
    printer_test::CapturedStreams quiet(true);
    m_Metrics = m_Assets.makeMetrics();
    // Set after makeMetrics so that they replace its values: the coordinates expected in the tests
    // follow from them, with 10 mm being 10000 units.
    m_Metrics->xy_mm_per_int = 0.001f;
    m_Metrics->nozzle_diameter_mm[0] = 0.4f;
    m_Metrics->mixing_ratio_min_threshold = 0.05f;
    m_Metrics->mixing_wipe_length_mm = 5.0f;
    const Cadmo::Geometry::AAB<3, float> box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(10.0f));
    m_Mixing = std::make_unique<MaterialMixing>(2, m_Grid,
                                                MaterialMixing::fieldTransform(box, v2f(0.0f, 0.0f), 0.0));
    m_Mixing->m_NumMicroLayers = 2;
  }

  // Layer records of two micro-layers of the given mixtures, each with one
  // coloured path whose samples have the given shares.
  void records(const std::vector<std::vector<t_Ratios>> &mixtures, const std::vector<std::vector<t_Ratios>> &shares)
  {
    // assign drops the records of an earlier call, so a test can call this again with another
    // stack.
    m_Mixing->m_Layers.assign(mixtures.size(), MaterialMixing::MixingLayer());
    for (size_t L = 0; L < mixtures.size(); ++L) {
      MaterialMixing::MixingLayer &layer = m_Mixing->m_Layers[L];
      layer.mixtures = mixtures[L];
      // Taken from each layer's own mixtures, so neighbouring layers may differ in their number of
      // micro-layers.
      layer.num_micro_layers = int(mixtures[L].size());
      MaterialMixing::MixingPath path;
      path.uses_mixing = true;
      path.mix_ratios = shares[L];
      // Samples and colours stay default-made; they are only sized so that the per-sample arrays
      // agree with the shares.
      path.samples.resize(shares[L].size());
      path.colors.resize(shares[L].size());
      layer.paths.push_back(path);
    }
  }

  // The sampled record of 'path' in layer 0 (two micro-layers (1, 0), (0, 1)),
  // the shares of each sample given by 'share' (segment, t).
  MaterialMixing::MixingPath sampled(const Path &path, const std::function<t_Ratios(int, float)> &share)
  {
    // Replaces every layer record, so a test that wants other mixtures has to set them after this
    // call, and pieces() needs this call first to find layer 0.
    m_Mixing->m_Layers.assign(1, MaterialMixing::MixingLayer());
    m_Mixing->m_Layers[0].num_micro_layers = 2;
    m_Mixing->m_Layers[0].mixtures = {ratios({1.0f, 0.0f}), ratios({0.0f, 1.0f})};
    MaterialMixing::MixingPath record;
    record.uses_mixing = true;
    SegmentTree none;
    m_Mixing->samplePath(*m_Metrics, 0.2, none, {}, path, record);
    // One share per sample, in sample order, because the pieces are cut by reading both arrays
    // side by side.
    for (const MaterialMixing::Sample &s : record.samples) {
      record.mix_ratios.push_back(share(s.segment, s.t));
    }
    return record;
  }

  // 'out' is taken by value and handed back, so a test can pass in paths that are already there
  // and see that the new pieces are appended behind them.
  std::vector<Path::Ptr> pieces(const Path &path, const MaterialMixing::MixingPath &record, int b,
                                std::vector<Path::Ptr> out = {})
  {
    m_Mixing->microLayerPieces(*m_Metrics, false, m_Layer, 0, b, path, record, out);
    return out;
  }

  // Members are built in this order and destroyed in reverse: the assets have to exist before the
  // constructor body makes the metrics, and the mixer goes before the grid it was constructed
  // with.
  fdm_test::ScratchAssets m_Assets{"mixing_micro_layers"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  SettingFieldGrid m_Grid;
  std::unique_ptr<MaterialMixing> m_Mixing;
  Layer m_Layer{0, 0.2, 0.0, 0.0, false};
};

// The same values as the two mixtures sampled() sets up, so a red sample belongs wholly to
// micro-layer 0 and a blue one to micro-layer 1.
const t_Ratios red = ratios({1.0f, 0.0f});
const t_Ratios blue = ratios({0.0f, 1.0f});

} // namespace

TEST_F(MicroLayersTest, UnlikeColoursMeetAcrossTheLayerBoundary)
{
  // Amounts all 1: each micro-layer holds one whole sample.
  records({{red, blue}, {red, blue}}, {{red, blue}, {red, blue}});
  EXPECT_DOUBLE_EQ(m_Mixing->microLayerAmount(1, 0), 1.0);
  EXPECT_DOUBLE_EQ(m_Mixing->microLayerAmount(1, 1), 1.0);
  const std::vector<double> ones = {1.0, 1.0};
  // Blue is on top of layer 0. Order {0, 1} puts red on it and scores 4/3 of the square root of 2;
  // {1, 0} puts blue on blue and scores only the square root of 2. The higher score wins, so
  // solveOrdering leaves this stack alone.
  EXPECT_NEAR(m_Mixing->orderingScore(1, {0, 1}, ones, ones), 1.885618, 1e-6);
  EXPECT_NEAR(m_Mixing->orderingScore(1, {1, 0}, ones, ones), 1.414214, 1e-6);
  m_Mixing->solveOrdering();
  EXPECT_EQ(m_Mixing->m_Layers[1].mixtures, (std::vector<t_Ratios>{red, blue}));
  EXPECT_EQ(m_Mixing->m_Layers[1].paths[0].mix_ratios, (std::vector<t_Ratios>{red, blue}));

  // Upper (blue, red): restacked as (red, blue), each sample's first two
  // shares swapped; the components past the micro-layers stay.
  records({{red, blue}, {blue, red}},
          {{red, blue}, {ratios({1.0f, 0.0f, 0.25f}), ratios({0.0f, 1.0f, 0.0f, 0.5f})}});
  m_Mixing->solveOrdering();
  EXPECT_EQ(m_Mixing->m_Layers[1].mixtures, (std::vector<t_Ratios>{red, blue}));
  EXPECT_EQ(m_Mixing->m_Layers[1].paths[0].mix_ratios,
            (std::vector<t_Ratios>{ratios({0.0f, 1.0f, 0.25f}), ratios({1.0f, 0.0f, 0.0f, 0.5f})}));
  // The first layer keeps its order.
  EXPECT_EQ(m_Mixing->m_Layers[0].mixtures, (std::vector<t_Ratios>{red, blue}));
}

TEST_F(MicroLayersTest, EqualMixturesOrOneMicroLayerKeepTheOrder)
{
  const t_Ratios grey = ratios({0.5f, 0.5f});
  // Uneven on purpose: the mixtures look the same in either order, but a needless swap would turn
  // these shares into (0.7, 0.3).
  const t_Ratios mostlyBlue = ratios({0.3f, 0.7f});
  records({{grey, grey}, {grey, grey}}, {{mostlyBlue}, {mostlyBlue}});
  m_Mixing->solveOrdering();
  EXPECT_EQ(m_Mixing->m_Layers[1].paths[0].mix_ratios[0], mostlyBlue);

  // Blue would lie on blue here, the poorer meeting, but a single micro-layer has no other order
  // to take.
  records({{red, blue}, {blue}}, {{red, blue}, {ratios({1.0f})}});
  m_Mixing->solveOrdering();
  EXPECT_EQ(m_Mixing->m_Layers[1].mixtures, (std::vector<t_Ratios>{blue}));
  EXPECT_EQ(m_Mixing->m_Layers[1].paths[0].mix_ratios[0], ratios({1.0f}));
}

TEST_F(MicroLayersTest, OneShareEverywhereGivesTheParentItself)
{
  const Path perimeter(square(0, 0, 10000, 10000), PathType::e_Perimeter, 3, 7, true);
  struct Case
  {
    t_Ratios share;
    int b;
    size_t count;
    float flow;
    double z;
  };
  // The offset is the thickness still to be laid above the micro-layer, counted down from the
  // layer top. With shares of 0.5 each, micro-layer 0 ends 0.5 * 0.2 = 0.1 mm below the top and
  // micro-layer 1 at the top. With red nothing follows micro-layer 0, so its offset is 0, and
  // micro-layer 1 has no share and gives no piece.
  const Case cases[] = {
      {red, 0, 1, 1.0f, 0.0},        {red, 1, 0, 0.0f, 0.0},
      {ratios({0.5f, 0.5f}), 0, 1, 0.5f, -0.1}, {ratios({0.5f, 0.5f}), 1, 1, 0.5f, 0.0},
  };
  for (const Case &c : cases) {
    const MaterialMixing::MixingPath record = sampled(perimeter, [&](int, float) { return c.share; });
    const std::vector<Path::Ptr> out = pieces(perimeter, record, c.b);
    ASSERT_EQ(out.size(), c.count) << "micro-layer " << c.b;
    if (c.count == 0) {
      // Without a piece there is no out[0] to look at.
      continue;
    }
    const Path &piece = *out[0];
    EXPECT_EQ(piece.outline(), perimeter.outline());
    EXPECT_TRUE(piece.isCyclic());
    EXPECT_EQ(piece.getType(), PathType::e_Perimeter);
    EXPECT_EQ(piece.getTool(), 3);
    EXPECT_EQ(piece.m_RegionId, 7);
    EXPECT_TRUE(piece.m_HasRatios);
    // The piece carries the mixture of its micro-layer, not the share of the samples; the share
    // shows in the flow.
    EXPECT_EQ(piece.m_Ratios, m_Mixing->m_Layers[0].mixtures[size_t(c.b)]);
    ASSERT_EQ(piece.flow().size(), 5u);
    ASSERT_EQ(piece.zOffset().size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_FLOAT_EQ(piece.flow()[k], c.flow);
      EXPECT_NEAR(piece.zOffset()[k], c.z, 1e-9);
    }
  }
}

TEST_F(MicroLayersTest, APiecesFlowIsItsShareOfThePathsOwn)
{
  // A perimeter fed at 0.9, its second and fourth sides widened (a vertex's
  // flow is that of the segment ending there): a micro-layer of half the
  // share lays half of each side's own flow.
  Path perimeter(square(0, 0, 10000, 10000), PathType::e_Perimeter, 3, 7, true);
  perimeter.m_FlowMultiplier = 0.9f;
  perimeter.flow() = {1.0f, 1.2f, 1.0f, 1.4f, 1.0f};
  const MaterialMixing::MixingPath record = sampled(perimeter, [](int, float) { return ratios({0.5f, 0.5f}); });
  const std::vector<Path::Ptr> out = pieces(perimeter, record, 0);
  ASSERT_EQ(out.size(), 1u);
  const Path &piece = *out[0];
  // The multiplier is passed on unchanged and only the per-vertex flow is scaled: the second side
  // gets 0.5 * 1.2 = 0.6, still to be multiplied by 0.9. Working the 0.9 into the flow as well
  // would count it twice.
  EXPECT_FLOAT_EQ(piece.m_FlowMultiplier, 0.9f);
  ASSERT_EQ(piece.outline(), perimeter.outline());
  ASSERT_EQ(piece.flow().size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(piece.flow()[k], 0.5f * perimeter.flow()[k]) << k;
  }
}

TEST_F(MicroLayersTest, ClosedPerimeterCutOnOneSideIsJoinedThroughVertexZero)
{
  const Path perimeter(square(0, 0, 10000, 10000), PathType::e_Perimeter, 0, -1, true);
  // No share for micro-layer 0 on t = 0.2 ... 0.6 of the side (10,10)-(0,10).
  const MaterialMixing::MixingPath record = sampled(perimeter, [](int segment, float t) {
    // Samples lie 0.04 of a side apart, 0.4 mm here. Rounding to the sample's index keeps float
    // error in t from moving the limits of the gap.
    const int k = int(std::lround(t / 0.04f));
    return segment == 2 && k >= 5 && k <= 15 ? blue : red;
  });
  // A path already in the list. Joining the last piece to the first must look only at this call's
  // own pieces and leave this one in front, untouched.
  const Path::Ptr earlier(new Path({v2i(0, 0), v2i(1, 1)}, PathType::e_Infill, 0, -1, false));
  const std::vector<Path::Ptr> out = pieces(perimeter, record, 0, {earlier});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], earlier);
  const Path &piece = *out[1];
  EXPECT_FALSE(piece.isCyclic());
  const std::vector<v2i> &o = piece.outline();
  // The side runs from x = 10000 down to 0. Sample 16 (t = 0.64) is the first with a share again,
  // at x = 3600. Sample 5 (t = 0.2) is the first without one, at x = 8000, and closes the piece
  // with zero flow.
  EXPECT_EQ(o.front(), v2i(3600, 10000));
  EXPECT_EQ(o.back(), v2i(8000, 10000));
  EXPECT_NE(std::find(o.begin(), o.end(), v2i(0, 0)), o.end());
  EXPECT_NE(std::find(o.begin(), o.end(), v2i(10000, 0)), o.end());
  ASSERT_EQ(piece.flow().size(), o.size());
  EXPECT_EQ(piece.flow().back(), 0.0f);
  for (size_t k = 0; k + 1 < o.size(); ++k) {
    EXPECT_EQ(piece.flow()[k], 1.0f) << k;
  }
}

TEST_F(MicroLayersTest, InfillWipesAcrossShortGapsAndPerimetersAreCut)
{
  // Micro-layer 0 has no share for x = 4.0 ... 8.0 mm.
  auto gap = [](int, float t) {
    const int k = int(std::lround(t / 0.04f));
    return t < 1.0f && k >= 10 && k <= 20 ? blue : red;
  };
  const Path infill({v2i(0, 0), v2i(10000, 0)}, PathType::e_Infill, 0, -1, false);
  const MaterialMixing::MixingPath record = sampled(infill, gap);

  // Wipe length 5 mm: the nozzle goes on at zero flow across the gap.
  std::vector<Path::Ptr> out = pieces(infill, record, 0);
  ASSERT_EQ(out.size(), 1u);
  const Path &whole = *out[0];
  int zeros = 0;
  for (size_t k = 0; k < whole.outline().size(); ++k) {
    const int32_t x = whole.outline()[k][0];
    EXPECT_EQ(whole.flow()[k] == 0.0f, x >= 4000 && x <= 8000) << x;
    zeros += whole.flow()[k] == 0.0f ? 1 : 0;
  }
  // Samples 10 to 20, both included.
  EXPECT_EQ(zeros, 11);
  EXPECT_EQ(whole.outline().front(), v2i(0, 0));
  EXPECT_EQ(whole.outline().back(), v2i(10000, 0));

  // Wipe length 1 mm: cut once the wipe reaches it.
  m_Metrics->mixing_wipe_length_mm = 1.0f;
  out = pieces(infill, record, 0);
  ASSERT_EQ(out.size(), 2u);
  // The samples without a share start at 4000, so the nozzle wipes 1.6 mm before the cut, which
  // falls on a sample. The next piece starts at sample 21, the first with a share again.
  EXPECT_EQ(out[0]->outline().back(), v2i(5600, 0));
  EXPECT_EQ(out[0]->flow().back(), 0.0f);
  EXPECT_EQ(out[1]->outline().front(), v2i(8400, 0));
  EXPECT_EQ(out[1]->outline().back(), v2i(10000, 0));

  // A perimeter never wipes.
  const Path perimeter({v2i(0, 0), v2i(10000, 0)}, PathType::e_Perimeter, 0, -1, false);
  out = pieces(perimeter, sampled(perimeter, gap), 0);
  ASSERT_EQ(out.size(), 2u);
  // The perimeter still runs on to the first sample without a share, at zero flow, and stops there
  // instead of wiping on.
  EXPECT_EQ(out[0]->outline().back(), v2i(4000, 0));
  EXPECT_EQ(out[0]->flow().back(), 0.0f);
  EXPECT_EQ(out[1]->outline().front(), v2i(8400, 0));

  // No share on the first samples: the piece starts at the first with one.
  auto late = [](int, float t) { return t < 1.0f && std::lround(t / 0.04f) < 3 ? blue : red; };
  // The wipe length is still 1 mm. A gap at the start has nothing printed before it to wipe, so
  // sample 3, at 3 * 0.4 = 1.2 mm, is the first point.
  out = pieces(infill, sampled(infill, late), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->outline().front(), v2i(1200, 0));
  EXPECT_EQ(out[0]->flow().front(), 1.0f);
}

TEST_F(MicroLayersTest, SeparateExtrudersPrintWithTheLargestComponent)
{
  const Path infill({v2i(0, 0), v2i(2000, 0)}, PathType::e_Infill, 4, -1, false);
  MaterialMixing::MixingPath record = sampled(infill, [](int, float) { return ratios({0.5f, 0.5f}); });
  // Set after sampled(), which would overwrite them. The shares stay at one half, so both
  // micro-layers give a piece.
  m_Mixing->m_Layers[0].mixtures = {ratios({0.3f, 0.7f}), ratios({0.5f, 0.5f})};
  for (int b = 0; b < 2; ++b) {
    std::vector<Path::Ptr> out;
    m_Mixing->microLayerPieces(*m_Metrics, true, m_Layer, 0, b, infill, record, out);
    ASSERT_EQ(out.size(), 1u);
    // Mixture (0.3, 0.7) picks component 1, the tie (0.5, 0.5) picks 0. The parent's tool 4 is
    // neither, so a tool merely copied from it would be noticed.
    EXPECT_EQ(out[0]->getTool(), b == 0 ? 1 : 0) << "first index on ties";
  }
}

TEST_F(MicroLayersTest, ApproachPointsLieInsideTheParentPerimeter)
{
  const Path parent(square(0, 0, 10000, 10000), PathType::e_Perimeter, 0, -1, true);
  const Path piece({v2i(2000, 0), v2i(8000, 0)}, PathType::e_Perimeter, 0, -1, false);
  // 0.5 mm is 500 units, applied both along the piece and into the parent: (2000, 0) becomes
  // (2500, 500). At the end vertex the step along the piece goes backwards, from 8000 to 7500.
  EXPECT_EQ(MaterialMixing::perimeterApproachPoint(parent, piece, 0, 0.5, 0.001), v2i(2500, 500));
  EXPECT_EQ(MaterialMixing::perimeterApproachPoint(parent, piece, 1, 0.5, 0.001), v2i(7500, 500));
  EXPECT_EQ(MaterialMixing::perimeterApproachPoint(parent, piece, 0, 0.0, 0.001), v2i(2000, 0));
  EXPECT_EQ(MaterialMixing::perimeterApproachPoint(parent, piece, 1, 0.0, 0.001), v2i(8000, 0));
  // The full step leaves the parent: bisected back inside, then halved.
  const Path corner({v2i(9800, 0), v2i(9900, 0)}, PathType::e_Perimeter, 0, -1, false);
  // The full step from (9800, 0) would reach (10300, 500), past the side at x = 10000. The
  // diagonal leaves the parent after 200 units each way, and half of that gives (9900, 100).
  // Bisection ends close to the border, not on it, hence the tolerance of one unit.
  const v2i p = MaterialMixing::perimeterApproachPoint(parent, corner, 0, 0.5, 0.001);
  EXPECT_NEAR(p[0], 9900, 1);
  EXPECT_NEAR(p[1], 100, 1);

  // Vertex 0 has a side on both ends only because the parent is closed: one arrives along (0, -1),
  // the other leaves along (1, 0). Their normalised sum is (0.707, -0.707), the direction for
  // true; false gives the opposite one.
  const v2f u = MaterialMixing::directionAtVertex(parent, 0, false);
  EXPECT_NEAR(u[0], -0.707107f, 1e-6f);
  EXPECT_NEAR(u[1], 0.707107f, 1e-6f);
  const v2f w = MaterialMixing::directionAtVertex(parent, 0, true);
  EXPECT_NEAR(w[0], 0.707107f, 1e-6f);
  EXPECT_NEAR(w[1], -0.707107f, 1e-6f);
}

TEST_F(MicroLayersTest, ShieldChainIsCutIntoEqualPieces)
{
  struct Case
  {
    std::vector<v2i> chain;
    int count;
  };
  // The cuts fall inside segments as well as between them: six pieces of the 120 mm square are 20
  // mm each, on sides of 30 mm, and four pieces of the 10 mm line are 2.5 mm each.
  const Case cases[] = {
      {square(0, 0, 30000, 30000), 6},     // four segments, five micro-layers
      {square(0, 0, 40000, 10000), 6},     // few long segments
      {square(0, 0, 30000, 30000), 3},
      {{v2i(0, 0), v2i(10000, 0)}, 4},     // one segment, three cuts
  };
  for (const Case &c : cases) {
    std::vector<std::vector<v2i>> pieces;
    MaterialMixing::cutShieldChain(c.chain, c.count, pieces);
    ASSERT_EQ(int(pieces.size()), c.count);
    const double total = PathTools::polylineLength(c.chain);
    EXPECT_EQ(pieces.front().front(), c.chain.front());
    EXPECT_EQ(pieces.back().back(), c.chain.back());
    for (size_t k = 0; k < pieces.size(); ++k) {
      // Cut points are whole grid units, so a piece may miss its equal part by a unit or so.
      EXPECT_NEAR(PathTools::polylineLength(pieces[k]), total / c.count, 2.0) << k;
      if (k > 0) {
        // Each piece starts at the very point where the one before it ended, so the micro-layers
        // together cover the chain without a gap.
        EXPECT_EQ(pieces[k].front(), pieces[k - 1].back());
      }
    }
  }
  // A chain without length still gives every micro-layer its piece.
  std::vector<std::vector<v2i>> pieces;
  MaterialMixing::cutShieldChain({v2i(5, 5)}, 3, pieces);
  ASSERT_EQ(pieces.size(), 3u);
  for (const std::vector<v2i> &piece : pieces) {
    // back() needs at least one point, so even a piece without length must not be an empty
    // outline.
    EXPECT_EQ(piece.back(), v2i(5, 5));
  }
}

TEST_F(MicroLayersTest, TravelZRampsToTheLayerTop)
{
  Path travel({v2i(0, 0), v2i(3000, 0), v2i(4000, 0)}, PathType::e_Travel, 0, -1, false);
  MaterialMixing::rampTravelZ(travel, -0.1, 0.0, 0.0);
  ASSERT_EQ(travel.zOffset().size(), 3u);
  EXPECT_DOUBLE_EQ(travel.zOffset()[0], -0.1);
  // The height follows the distance travelled, not the vertex count: after 3 of 4 mm the travel
  // has climbed 0.75 * 0.1, from -0.1 to -0.025.
  EXPECT_NEAR(travel.zOffset()[1], -0.025, 1e-12);
  EXPECT_NEAR(travel.zOffset()[2], 0.0, 1e-12);
  // Without length the travel is at its end height at once.
  Path still({v2i(7, 7), v2i(7, 7)}, PathType::e_Travel, 0, -1, false);
  // Both points coincide, so there is no distance to divide by; the last vertex must still get the
  // end height.
  MaterialMixing::rampTravelZ(still, -0.1, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(still.zOffset()[1], 0.0);
}
