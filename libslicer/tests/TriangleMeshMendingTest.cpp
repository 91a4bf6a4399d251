// Broken meshes mended piece by piece and hole by hole: parts with facing
// faces missing stay apart, cavities stay, loose triangles and sheets lay
// nothing, inside-out shells print as what they bound, positions a hair
// apart are one vertex; and a seeded property run over random scenes of
// broken boxes, cylinders and L-blocks (ZZ_MEND_PROPERTY_SCENES=N for a
// larger one).
#include "SlicerTestMeshes.h"
#include "SlicerTestSoups.h"
#include "SlicingPlanner.h"
#include "TriangleMeshPieces.h"
#include "TriangleMeshPolygonSlicer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace SlicerTest;
using Box = Cadmo::Geometry::AAB<3, float>;
using Cadmo::Math::v3f;

namespace {

// An L: a w x h box less its corner beyond a bar of thickness t.
std::vector<std::array<float, 2>> ell(float x0, float y0, float w, float h, float t)
{
  return {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + t}, {x0 + t, y0 + t}, {x0 + t, y0 + h}, {x0, y0 + h}};
}

// The slices of a mesh with the polygon slicer over 'plan'.
struct Sliced
{
  std::vector<double> area;           // signed, mm^2, per slice
  std::vector<std::vector<Box>> boxes; // each contour's box (mm), per slice
  TriangleMeshMendReport report;
  std::string err;
};

// 'mirrored': the soup was placed by a mirroring transform (its triangles
// face into its solid), and is sliced as the scene slices such a mesh.
// 'threads': as TriangleMeshPolygonSlicer::setThreads.
Sliced sliceSoup(const Soup &soup, const SlicingPlan *plan, bool mirrored = false, unsigned threads = 0)
{
  Sliced out;
  TriangleMeshPolygonSlicer slicer;
  slicer.setMirrored(mirrored);
  slicer.setThreads(threads);
  testing::internal::CaptureStderr();
  slicer.sliceAll(plan, meshOfSoup(soup), mirrored);
  out.err = testing::internal::GetCapturedStderr();
  out.report = slicer.mendReport();
  const double u = double(slicer.mmPerInt());
  for (uint32_t k = 0; k < slicer.m_Contours.size(); ++k) {
    out.area.push_back(brushArea(slicer.m_Contours[k], 0, slicer.mmPerInt()));
    out.boxes.emplace_back();
    for (const SliceContour &c : slicer.m_Contours[k]) {
      Box b;
      for (const auto &p : c.points) {
        b.addPoint(v3f(float(p[0] * u), float(p[1] * u), 0.0f));
      }
      out.boxes.back().push_back(b);
    }
  }
  return out;
}

const SlicingPlan *planOver(float z0, float z1, double layer)
{
  static std::vector<std::unique_ptr<UniformSlicingPlanner>> planners;
  planners.push_back(std::make_unique<UniformSlicingPlanner>(Box(v3f(0, 0, z0), v3f(1, 1, z1)), layer));
  return planners.back()->getPlan();
}

size_t contoursIn(const Sliced &s, size_t k) { return s.boxes[k].size(); }

// 's' mirrored in x.
Soup mirroredInX(Soup s)
{
  for (Tri &t : s) {
    for (v3f &p : t) {
      p = v3f(-p[0], p[1], p[2]);
    }
  }
  return s;
}

// Expects 'soup' to slice as 'clean' does over 'plan', slice by slice, with
// no hole told; both mirrored in x first where 'mirrored'.
void expectSlicedAsClean(const Soup &soup, const Soup &clean, const SlicingPlan *plan, bool mirrored,
                         const std::string &name)
{
  const Sliced s = sliceSoup(mirrored ? mirroredInX(soup) : soup, plan, mirrored);
  const Sliced c = sliceSoup(mirrored ? mirroredInX(clean) : clean, plan, mirrored);
  ASSERT_EQ(s.area.size(), c.area.size()) << name;
  for (size_t k = 0; k < s.area.size(); ++k) {
    EXPECT_NEAR(s.area[k], c.area[k], 1e-2) << name << ", slice " << k;
  }
  EXPECT_EQ(s.report.holes, 0u) << name;
  EXPECT_TRUE(s.report.closedSlices.empty()) << name;
}

} // namespace

TEST(TriangleMeshMending, BoxesWithFacingFacesMissingPrintAsTwo)
{
  // Two 20 mm boxes 1 or 5 mm apart, each without the face toward the other.
  for (float gap : {1.0f, 5.0f}) {
    Soup left = prism(rectangle(0, 0, 20, 20), 0, 20);
    Soup right = prism(rectangle(20 + gap, 0, 40 + gap, 20), 0, 20);
    // The sides come after the two fans of two triangles: side 1 of the
    // left box faces +x, side 3 of the right one faces -x.
    left.erase(left.begin() + 4 + 2, left.begin() + 4 + 4);
    right.erase(right.begin() + 4 + 6, right.begin() + 4 + 8);
    const Sliced s = sliceSoup(left + right, planOver(0, 20, 0.5));
    ASSERT_EQ(s.area.size(), 40u);
    for (size_t k = 0; k < s.area.size(); ++k) {
      EXPECT_NEAR(s.area[k], 800.0, 1e-3) << "gap " << gap << ", slice " << k;
      ASSERT_EQ(contoursIn(s, k), 2u) << "gap " << gap << ", slice " << k;
      for (const Box &b : s.boxes[k]) {
        // Each outline within one box: nothing laid in the gap.
        EXPECT_TRUE(b.maxs[0] <= 20.0f + 1e-3f || b.mins[0] >= 20.0f + gap - 1e-3f) << gap;
      }
    }
    EXPECT_EQ(s.report.layNothing, 0u);
    EXPECT_NE(s.report.closedSlices.size(), 0u);
  }
}

TEST(TriangleMeshMending, AHollowBoxKeepsItsCavityWithAHoleInEachShell)
{
  // A 20 mm box holding a 10 mm cavity; a side triangle missing from each.
  Soup outer = prism(rectangle(0, 0, 20, 20), 0, 20);
  Soup inner = turned(prism(rectangle(5, 5, 15, 15), 5, 15));
  outer.erase(outer.begin() + 4);
  inner.erase(inner.begin() + 5);
  const Sliced s = sliceSoup(outer + inner, planOver(0, 20, 0.5));
  for (size_t k = 0; k < s.area.size(); ++k) {
    const double z = 0.25 + 0.5 * double(k);
    EXPECT_NEAR(s.area[k], z > 5 && z < 15 ? 300.0 : 400.0, 1e-3) << "slice " << k;
  }
  EXPECT_EQ(s.report.turnedPieces, 0u);
}

TEST(TriangleMeshMending, LooseTrianglesAndSheetsLayNothingAndChangeNoPiece)
{
  // A box without its front face, and beside it or inside it a loose
  // triangle, two crossing ones, an L-shaped sheet.
  Soup box = prism(rectangle(0, 0, 20, 20), 0, 20);
  box.erase(box.begin() + 4, box.begin() + 6);
  const Soup inside = {{v3f(5, 5, 2), v3f(15, 6, 10), v3f(8, 14, 18)}};
  const Soup beside = {{v3f(25, 5, 2), v3f(35, 6, 10), v3f(28, 14, 18)}};
  const Soup crossing = {{v3f(30, 0, 0), v3f(40, 10, 0), v3f(35, 5, 19)}, {v3f(30, 10, 0), v3f(40, 0, 0), v3f(35, 5, 19)}};
  // Two faces at a right angle, far off.
  const Soup sheet = {{v3f(100, 0, 0), v3f(110, 0, 0), v3f(110, 0, 10)}, {v3f(100, 0, 0), v3f(110, 0, 10), v3f(100, 0, 10)},
                      {v3f(100, 0, 0), v3f(100, 0, 10), v3f(100, 10, 10)}, {v3f(100, 0, 0), v3f(100, 10, 10), v3f(100, 10, 0)}};
  // A fin standing on the box's bottom front edge, reaching 64 m up: its own
  // piece, not a hole of the box's.
  const Soup fin = {{v3f(20, 0, 0), v3f(0, 0, 0), v3f(10, -1, 64000)}};
  const SlicingPlan *plan = planOver(0, 20, 0.5);
  const Sliced alone = sliceSoup(box, plan);
  for (const auto &[name, extra] : {std::make_pair("inside", inside), std::make_pair("beside", beside),
                                    std::make_pair("crossing", crossing), std::make_pair("sheet", sheet),
                                    std::make_pair("fin", fin)}) {
    const Sliced s = sliceSoup(box + extra, plan);
    ASSERT_EQ(s.area.size(), alone.area.size()) << name;
    for (size_t k = 0; k < s.area.size(); ++k) {
      EXPECT_NEAR(s.area[k], 400.0, 1e-3) << name << ", slice " << k;
      EXPECT_EQ(contoursIn(s, k), 1u) << name << ", slice " << k;
    }
    EXPECT_GE(s.report.layNothing, 1u) << name;
  }
  // Made of them alone, a mesh lays nothing at all.
  const Sliced debris = sliceSoup(inside + crossing + sheet, plan);
  for (size_t k = 0; k < debris.area.size(); ++k) {
    EXPECT_EQ(contoursIn(debris, k), 0u) << "slice " << k;
  }
}

TEST(TriangleMeshMending, InsideOutShellsPrintAsWhatTheyBound)
{
  // Shells of one mesh nested in one another alternate, solid and cavity,
  // whichever way they were written: a shell facing in that nothing holds
  // is turned to face out, one inside a solid stays its cavity, one inside a
  // cavity is a solid again. A shell facing in that reaches out of a solid
  // is no cavity of it: both print. Each
  // mesh also moved by (37.3, 11.1) and turned 90 degrees about z, alike.
  const Soup outer = prism(rectangle(0, 0, 20, 20), 0, 20);
  const Soup inner = prism(rectangle(5, 5, 15, 15), 5, 15);
  const Soup ball = prism(rectangle(8, 8, 12, 12), 8, 12);
  Soup openOuter = turned(outer);
  openOuter.erase(openOuter.begin() + 6, openOuter.begin() + 8);
  const auto hollow = [](double z) { return z > 5 && z < 15 ? 300.0 : 400.0; };
  const auto withBall = [](double z) { return z > 8 && z < 12 ? 316.0 : z > 5 && z < 15 ? 300.0 : 400.0; };
  struct Row
  {
    const char *name;
    Soup soup;
    std::function<double(double)> area;
    size_t turned;
  };
  const std::vector<Row> rows = {
      {"a box inside out", turned(outer), [](double) { return 400.0; }, 1},
      {"a box inside out, a face missing", openOuter, [](double) { return 400.0; }, 1},
      {"an inward shell inside a box", outer + turned(inner), hollow, 0},
      {"a hollow box wholly inside out", turned(outer) + inner, hollow, 2},
      {"the same, a face of the outer shell missing", openOuter + inner, hollow, 2},
      {"a hollow box with a ball in its cavity", outer + turned(inner) + ball, withBall, 0},
      {"the same wholly inside out", turned(outer) + inner + turned(ball), withBall, 3},
      {"a counter through a letter", outer + turned(prism(rectangle(5, 5, 15, 15), 0, 20)),
       [](double) { return 300.0; }, 0},
      {"overlapping a box", prism(rectangle(0, 0, 20, 20), 0, 10) + turned(prism(rectangle(10, 10, 30, 30), 5, 20)),
       // (Both outlines, each counted: the brush unites them.)
       [](double z) { return z < 5 ? 400.0 : z < 10 ? 800.0 : 400.0; }, 1},
  };
  const SlicingPlan *plan = planOver(0, 20, 0.5);
  const auto place = [](Soup s) {
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(37.3f - p[1], 11.1f + p[0], p[2]);
      }
    }
    return s;
  };
  for (const Row &row : rows) {
    for (bool moved : {false, true}) {
      const Sliced s = sliceSoup(moved ? place(row.soup) : row.soup, plan);
      ASSERT_EQ(s.area.size(), 40u) << row.name;
      for (size_t k = 0; k < s.area.size(); ++k) {
        EXPECT_NEAR(s.area[k], row.area(0.25 + 0.5 * double(k)), 1e-2)
            << row.name << (moved ? ", moved" : "") << ", slice " << k;
      }
      EXPECT_EQ(s.report.turnedPieces, row.turned) << row.name;
      EXPECT_EQ(s.err, "") << row.name;
    }
  }
  // A sound mesh is never taken apart: its contours stand as cut.
  EXPECT_FALSE(sliceSoup(outer + turned(inner), plan).report.mended);
}

TEST(TriangleMeshMending, PositionsAHairApartAreOneVertex)
{
  // A 48-sided knob whose top corners are written again 5e-5 mm off in
  // every other triangle of its wall: its cuts do not chain, yet it is
  // closed once welded: nothing to close, no notice.
  const Soup knob = prism(circle(0, 0, 10, 48), 0, 8);
  Soup shifted = knob;
  const size_t fans = 2 * (48 - 2);
  for (size_t i = fans + 1; i < shifted.size(); i += 2) {
    for (v3f &p : shifted[i]) {
      if (p[2] == 8.0f) {
        p[0] += 5e-5f;
        p[1] -= 5e-5f;
      }
    }
  }
  const SlicingPlan *plan = planOver(0, 8, 0.2);
  const Sliced sound = sliceSoup(knob, plan);
  const Sliced welded = sliceSoup(shifted, plan);
  ASSERT_EQ(sound.area.size(), welded.area.size());
  for (size_t k = 0; k < sound.area.size(); ++k) {
    EXPECT_NEAR(welded.area[k], sound.area[k], 1e-3) << "slice " << k;
  }
  EXPECT_TRUE(welded.report.mended);
  EXPECT_TRUE(welded.report.closedSlices.empty());
  EXPECT_EQ(welded.report.holes, 0u);
  const TriangleMeshPieces pieces = analyseTriangleMeshPieces(*meshOfSoup(shifted));
  EXPECT_EQ(pieces.pieces, 1u);
  EXPECT_EQ(pieces.holesToClose, 0u);
}

TEST(TriangleMeshMending, PiecesHolesAndTheirCaps)
{
  // A box without its top, one without a side, a flat sheet, a loose
  // triangle, a facet written twice, a facet written both ways.
  Soup noTop = prism(rectangle(0, 0, 10, 10), 0, 10);
  noTop.erase(noTop.begin() + 2, noTop.begin() + 4);
  Soup twice = prism(rectangle(20, 0, 30, 10), 0, 10);
  twice.push_back(twice[5]);
  const Soup flat = {{v3f(40, 0, 1), v3f(50, 0, 1), v3f(50, 10, 1)}, {v3f(40, 0, 1), v3f(50, 10, 1), v3f(40, 10, 1)}};
  const Soup both = {{v3f(60, 0, 1), v3f(70, 0, 1), v3f(70, 10, 4)}, {v3f(60, 0, 1), v3f(70, 10, 4), v3f(70, 0, 1)}};
  const TriangleMeshPieces p = analyseTriangleMeshPieces(*meshOfSoup(noTop + twice + flat + both));
  // The facet written both ways cancels; the flat sheet's two triangles each
  // hang by one edge.
  EXPECT_EQ(p.pieces, 2u);
  EXPECT_EQ(p.laid, 2u);
  EXPECT_EQ(p.layNothing, 2u);
  EXPECT_EQ(p.holesToClose, 1u);
  EXPECT_EQ(p.triangles.size(), 10u + 12u);
  ASSERT_EQ(p.holes.size(), 1u);
  // The top's cap lies level.
  EXPECT_EQ(p.holes[0].dx, 0.0f);
  EXPECT_EQ(p.holes[0].dy, 0.0f);
}

// ---- the property run ----

namespace {

struct Part
{
  Soup closed; // the sound piece
  Soup broken; // with its defects
  Box box;
};

// A sound part of a random kind placed with its lower x at x0; its width.
Part randomPart(std::mt19937 &rng, float x0, float &width)
{
  std::uniform_real_distribution<float> size(3.0f, 10.0f);
  std::uniform_int_distribution<int> kind(0, 3);
  const float w = size(rng), d = size(rng), h = size(rng);
  Part part;
  switch (kind(rng)) {
  case 0:
    part.closed = prism(rectangle(x0, 0, x0 + w, d), 0, h);
    break;
  case 1: {
    std::uniform_int_distribution<int> sidesPick(0, 3);
    const int sides = 24 << sidesPick(rng);
    part.closed = prism(circle(x0 + w / 2, w / 2, w / 2, sides), 0, h);
    break;
  }
  case 2:
    part.closed = prism(ell(x0, 0, w, d, std::min(w, d) / 3), 0, h);
    break;
  default:
    // A hollow box: a cavity a third of it inside.
    part.closed = prism(rectangle(x0, 0, x0 + w, d), 0, h) +
                  turned(prism(rectangle(x0 + w / 3, d / 3, x0 + 2 * w / 3, 2 * d / 3), h / 3, 2 * h / 3));
    break;
  }
  width = w;
  for (const Tri &t : part.closed) {
    for (const v3f &p : t) {
      part.box.addPoint(p);
    }
  }
  return part;
}

// The part with 1-2 random defects of those exports leave.
Soup withDefects(std::mt19937 &rng, const Soup &closed)
{
  Soup s = closed;
  std::uniform_int_distribution<int> count(1, 2);
  const int n = count(rng);
  bool removed = false;
  for (int d = 0; d < n; ++d) {
    std::uniform_int_distribution<size_t> pick(0, s.size() - 1);
    const size_t i = pick(rng);
    int kind = std::uniform_int_distribution<int>(0, 4)(rng);
    // At most one hole a part: two side by side on faces at an angle make
    // one rim that is not flat, whose straight closing cuts the corner
    // between them (what was there cannot be told from the mesh).
    if (kind <= 1 && removed) {
      kind = 2;
    }
    removed = removed || kind <= 1;
    switch (kind) {
    case 0: // a triangle missing
      s.erase(s.begin() + std::ptrdiff_t(i));
      break;
    case 1: // a face missing: the triangle and the one written beside it
      if (i + 1 < s.size()) {
        s.erase(s.begin() + std::ptrdiff_t(i), s.begin() + std::ptrdiff_t(i + 2));
      }
      break;
    case 2: // a flipped facet
      std::swap(s[i][1], s[i][2]);
      break;
    case 3: // a facet twice
      s.push_back(s[i]);
      break;
    default: { // a T-junction: the triangle split at the middle of an edge
      const Tri t = s[i];
      const v3f m((t[0][0] + t[1][0]) * 0.5f, (t[0][1] + t[1][1]) * 0.5f, (t[0][2] + t[1][2]) * 0.5f);
      s[i] = {t[0], m, t[2]};
      s.insert(s.begin() + std::ptrdiff_t(i) + 1, Tri{m, t[1], t[2]});
      break;
    }
    }
  }
  return s;
}

Soup moved(const Soup &s, float tx, float ty)
{
  Soup out = s;
  for (Tri &t : out) {
    for (v3f &p : t) {
      // A quarter turn about z, then a move.
      p = v3f(-p[1] + tx, p[0] + ty, p[2]);
    }
  }
  return out;
}

int propertyScenes()
{
  const char *env = std::getenv("ZZ_MEND_PROPERTY_SCENES");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 12;
}

// The first seed (ZZ_MEND_PROPERTY_FIRST, to replay one scene), 1 by default.
int firstScene()
{
  const char *env = std::getenv("ZZ_MEND_PROPERTY_FIRST");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 1;
}

} // namespace

TEST(TriangleMeshMending, RandomBrokenScenesPrintAsTheirPiecesAlone)
{
  const int scenes = propertyScenes();
  int holesClosed = 0;
  int strayScenes = 0;
  for (int seed = firstScene(); seed <= scenes; ++seed) {
    std::mt19937 rng(unsigned(seed) * 7919u);
    const int count = std::uniform_int_distribution<int>(2, 6)(rng);
    std::vector<Part> parts;
    Soup scene;
    float x = 0.0f;
    float top = 0.0f;
    for (int i = 0; i < count; ++i) {
      float w = 0.0f;
      parts.push_back(randomPart(rng, x, w));
      parts.back().broken = withDefects(rng, parts.back().closed);
      scene = scene + parts.back().broken;
      top = std::max(top, parts.back().box.maxs[2]);
      x += w + std::uniform_real_distribution<float>(0.3f, 8.0f)(rng);
    }
    // Loose triangles over the whole scene, inside and between the parts.
    Soup loose;
    const int strays = std::uniform_int_distribution<int>(0, 6)(rng);
    std::uniform_real_distribution<float> ux(-2.0f, x), uy(-2.0f, 12.0f), uz(0.0f, top);
    for (int i = 0; i < strays; ++i) {
      loose.push_back({v3f(ux(rng), uy(rng), uz(rng)), v3f(ux(rng), uy(rng), uz(rng)), v3f(ux(rng), uy(rng), uz(rng))});
    }
    const SlicingPlan *plan = planOver(0.0f, top, 0.2);
    const Sliced whole = sliceSoup(scene + loose, plan);
    const Sliced bare = sliceSoup(scene, plan);
    std::vector<Sliced> alone;
    for (const Part &p : parts) {
      alone.push_back(sliceSoup(p.closed, plan));
    }
    const Sliced turnedScene = sliceSoup(moved(scene + loose, 200.0f, -50.0f), plan);
    const std::string where = "seed " + std::to_string(seed);
    holesClosed += whole.report.closedSlices.empty() ? 0 : 1;
    strayScenes += strays > 0 && whole.report.layNothing >= size_t(strays) ? 1 : 0;
    ASSERT_EQ(whole.area.size(), size_t(plan->numSlices())) << where;
    for (size_t k = 0; k < whole.area.size(); ++k) {
      double sum = 0.0;
      double outline = 0.0;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (k < alone[i].area.size()) {
          sum += alone[i].area[k];
          for (const Box &b : alone[i].boxes[k]) {
            outline += 2.0 * double(b.maxs[0] - b.mins[0] + b.maxs[1] - b.mins[1]);
          }
        }
      }
      // Within a line width (0.4 mm) of area per unit of outline.
      EXPECT_NEAR(whole.area[k], sum, 0.4 * outline + 1e-3) << where << ", slice " << k;
      // Loose triangles change nothing; turned and moved, the same plastic.
      EXPECT_NEAR(whole.area[k], bare.area[k], 1e-3) << where << ", slice " << k;
      // (Moved 200 mm, the corners round to 2e-5 mm.)
      EXPECT_NEAR(turnedScene.area[k], whole.area[k], 1e-4 * outline + 1e-2) << where << ", slice " << k;
      // No plastic in a gap: every outline lies within one part.
      for (const Box &b : whole.boxes[k]) {
        bool within = false;
        for (const Part &p : parts) {
          within = within || (b.mins[0] >= p.box.mins[0] - 1e-3f && b.maxs[0] <= p.box.maxs[0] + 1e-3f &&
                              b.mins[1] >= p.box.mins[1] - 1e-3f && b.maxs[1] <= p.box.maxs[1] + 1e-3f);
        }
        EXPECT_TRUE(within) << where << ", slice " << k << ": an outline over " << b.mins[0] << ".." << b.maxs[0];
      }
    }
  }
  // The sample holds holes to close and loose triangles to leave out.
  const int ran = scenes - firstScene() + 1;
  if (ran >= 12) {
    EXPECT_GE(2 * holesClosed, ran);
    EXPECT_GE(3 * strayScenes, ran);
  }
}

namespace {

// p + (q - p) s, and p + d s.
v3f mix(const v3f &p, const v3f &q, float s)
{
  return v3f(p[0] + (q[0] - p[0]) * s, p[1] + (q[1] - p[1]) * s, p[2] + (q[2] - p[2]) * s);
}
v3f plus(const v3f &p, const v3f &d, float s) { return v3f(p[0] + d[0] * s, p[1] + d[1] * s, p[2] + d[2] * s); }

// The box of the triangles that lay something, as the part is measured.
Box laidBox(const Soup &soup)
{
  const TriangleMeshPieces pieces = analyseTriangleMeshPieces(*meshOfSoup(soup));
  Box b;
  for (const std::array<uint32_t, 3> &t : pieces.triangles) {
    for (uint32_t v : t) {
      b.addPoint(v3f(pieces.positions[v][0], pieces.positions[v][1], pieces.positions[v][2]));
    }
  }
  return b;
}

// Each slice's area and contours' boxes, the layers told, the holes.
void expectSamePrint(const Sliced &s, const Sliced &ref, const std::string &name)
{
  ASSERT_EQ(s.area.size(), ref.area.size()) << name;
  for (size_t k = 0; k < s.area.size(); ++k) {
    EXPECT_NEAR(s.area[k], ref.area[k], 1e-6) << name << ", slice " << k;
    ASSERT_EQ(s.boxes[k].size(), ref.boxes[k].size()) << name << ", slice " << k;
    for (size_t c = 0; c < s.boxes[k].size(); ++c) {
      EXPECT_EQ(s.boxes[k][c].mins, ref.boxes[k][c].mins) << name << ", slice " << k;
      EXPECT_EQ(s.boxes[k][c].maxs, ref.boxes[k][c].maxs) << name << ", slice " << k;
    }
  }
  EXPECT_EQ(s.report.closedSlices, ref.report.closedSlices) << name;
  EXPECT_EQ(s.report.holes, ref.report.holes) << name;
}

} // namespace

TEST(TriangleMeshMending, FinsAndFlapsOnAHolesRimLayNothingAndChangeNothing)
{
  // A 20 mm cube and cylinders of 24 and 192 sides, each missing the upper
  // triangle of one side (the hole's rim: its top edge a-b, its diagonal
  // from the low corner p, its upright edge p-a), with fins and flaps
  // standing on that rim: each prints as the part with the hole alone, which
  // prints as the part closed; moved and turned, the same.
  const SlicingPlan *plan = planOver(0, 25, 0.2);
  struct Body
  {
    const char *name;
    Soup closed;
    size_t upper; // the side triangle taken out
  };
  const std::vector<Body> bodies = {{"cube", prism(rectangle(0, 0, 20, 20), 0, 20), 4 + 1},
                                    {"24 sides", prism(circle(10, 10, 10, 24), 0, 20), 2 * 22 + 2 * 17 + 1},
                                    {"192 sides", prism(circle(10, 10, 10, 192), 0, 20), 2 * 190 + 2 * 150 + 1}};
  for (const Body &body : bodies) {
    Soup holed = body.closed;
    const Tri gone = holed[body.upper];
    holed.erase(holed.begin() + std::ptrdiff_t(body.upper));
    const v3f p = gone[0], b = gone[1], a = gone[2];
    // Out of the side, and down.
    const v3f n = Cadmo::Math::normalize(Cadmo::Math::cross(b - p, a - p));
    const v3f down(0, 0, -1);
    const v3f mid = mix(a, b, 0.5f);
    const v3f d = plus(plus(v3f(0, 0, 0), n, 8), down, 8);
    const std::vector<std::pair<std::string, Soup>> fins = {
        {"fin down", {{a, b, plus(plus(mid, n, 10), down, 10)}}},
        {"fin down written the other way", {{b, a, plus(plus(mid, n, 10), down, 10)}}},
        {"fin up", {{a, b, plus(mid, down, -5)}}},
        {"fin up leaning out", {{a, b, plus(plus(mid, n, 3), down, -5)}}},
        {"fin down leaning in", {{a, b, plus(plus(mid, n, -8), down, 8)}}},
        {"flap in the top's plane", {{a, b, plus(mid, n, 10)}}},
        {"fins on every rim edge",
         {{a, b, plus(plus(mid, n, 6), down, 2)},
          {p, b, plus(mix(p, b, 0.5f), n, 4)},
          {a, p, plus(mix(a, p, 0.5f), n, 5)}}},
        {"flap of two", {{a, b, plus(b, d, 1)}, {a, plus(b, d, 1), plus(a, d, 1)}}},
        {"flap of four round a middle",
         {{a, b, plus(mid, d, 0.5f)}, {b, plus(b, d, 1), plus(mid, d, 0.5f)},
          {plus(b, d, 1), plus(a, d, 1), plus(mid, d, 0.5f)}, {plus(a, d, 1), a, plus(mid, d, 0.5f)}}},
    };
    const Sliced closed = sliceSoup(body.closed, plan);
    const Sliced ref = sliceSoup(holed, plan);
    const Box refBox = laidBox(holed);
    for (size_t k = 0; k < ref.area.size(); ++k) {
      EXPECT_NEAR(ref.area[k], closed.area[k], 1e-3) << body.name << ", slice " << k;
    }
    const Sliced refTurned = sliceSoup(moved(holed, 37.3f, 11.1f), plan);
    for (const auto &[name, fin] : fins) {
      const std::string where = std::string(body.name) + ", " + name;
      const Sliced s = sliceSoup(holed + fin, plan);
      expectSamePrint(s, ref, where);
      EXPECT_GE(s.report.layNothing, fin.size()) << where;
      const Box box = laidBox(holed + fin);
      EXPECT_EQ(box.mins, refBox.mins) << where;
      EXPECT_EQ(box.maxs, refBox.maxs) << where;
      expectSamePrint(sliceSoup(moved(holed + fin, 37.3f, 11.1f), plan), refTurned, where + ", moved and turned");
    }
  }
  // No fin: a top triangle met by the open front only along one edge, its
  // other edge written against the two halves of its neighbour (a
  // T-junction). The surface goes on there, so it stays and the cube prints
  // whole, as without the T-junction.
  Soup open = prism(rectangle(0, 0, 20, 20), 0, 20);
  open.erase(open.begin() + 4, open.begin() + 6);
  Soup split = open;
  const Tri top = split[3];
  const v3f m = mix(top[0], top[1], 0.5f);
  split[3] = {top[0], m, top[2]};
  split.push_back({m, top[1], top[2]});
  const Sliced whole = sliceSoup(split, plan);
  for (size_t k = 0; k < 100; ++k) {
    EXPECT_NEAR(whole.area[k], 400.0, 1e-3) << "T-junction, slice " << k;
  }
  EXPECT_EQ(whole.report.layNothing, 0u);
}

TEST(TriangleMeshMending, WhatIsLeftOfAFaceBesideAMissingOneStays)
{
  // A 20 x 20 x 10 box missing one face whole and one triangle of a face
  // beside it: a triangle left may have one neighbour left, as a fin has,
  // but it meets the rest at its far corner too (+x missing with the -y
  // triangle from the low corner up the diagonal), or lies in the solid's
  // surface at a corner whose other faces are gone (the top missing with the
  // upper -y triangle: the -x triangle under the top's edge), so nothing is
  // left out. Every triangle of every face, with each face beside it
  // missing; moved and turned, or written inside out, the same. Every layer
  // is the box's section, also where the triangle taken out borders the
  // missing face and the hole bends across the box's edge.
  const SlicingPlan *plan = planOver(0, 10, 0.2);
  const Soup closed = prism(rectangle(0, 0, 20, 20), 0, 10);
  // The first triangle of each face: bottom, top, then the sides -y, +x, +y, -x.
  const auto face = [](int f) { return f < 2 ? 2 * f : 4 + 2 * (f - 2); };
  const auto opposite = [](int f) { return f < 2 ? 1 - f : 2 + (f - 2 + 2) % 4; };
  const char *const names[] = {"bottom", "top", "-y", "+x", "+y", "-x"};
  size_t cases = 0;
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 2; ++k) {
      for (int g = 0; g < 6; ++g) {
        const size_t gone = size_t(face(g));
        if (g == f || g == opposite(f)) {
          continue;
        }
        Soup broken;
        for (size_t t = 0; t < closed.size(); ++t) {
          if (t != size_t(face(f) + k) && t != gone && t != gone + 1) {
            broken.push_back(closed[t]);
          }
        }
        const std::string where =
            std::string(names[f]) + " triangle " + std::to_string(k) + ", " + names[g] + " missing";
        const Sliced s = sliceSoup(broken, plan);
        EXPECT_EQ(s.report.layNothing, 0u) << where;
        const Sliced m = sliceSoup(moved(broken, 37.3f, 11.1f), plan);
        const Sliced out = sliceSoup(turned(broken), plan);
        EXPECT_EQ(out.report.layNothing, 0u) << where << ", inside out";
        for (size_t z = 0; z < s.area.size(); ++z) {
          EXPECT_NEAR(s.area[z], 400.0, 1e-3) << where << ", slice " << z;
          EXPECT_NEAR(m.area[z], s.area[z], 1e-2) << where << ", moved and turned, slice " << z;
          EXPECT_NEAR(out.area[z], s.area[z], 1e-3) << where << ", inside out, slice " << z;
        }
        cases += 1;
      }
    }
  }
  EXPECT_EQ(cases, 48u);
}

TEST(TriangleMeshMending, ClosedSolidsSharingFacesPrintAsTheirUnion)
{
  // Closed meshes whose cuts do not chain: 10 mm cubes sharing a face
  // written once each way (two, an L of three), or each with its own copy of
  // it split along the other diagonal (two, an L of three; the pair also
  // inside out, written twice, and round a cavity), a cube written twice, a
  // cube against a larger box whose face is written round the cube's, 8
  // teeth inside out on a disc, 24 wedges round one edge. Each prints as
  // the clean mesh of its union (or as its parts side by side), layer by
  // layer, with nothing told; also moved and turned 90 degrees, mirrored,
  // turned 30 degrees, and with a cube 0.3 mm beside it (which stays
  // apart); on one thread and several alike; and among loose triangles, a
  // fin standing inside on a bottom triangle's edge, an open sheet and a
  // tray (a box missing its top) 10 mm off, which lays its own outline, as
  // they are and mirrored.
  // Solids that only touch chain as they are (a cube against a larger box's
  // face written as two triangles, against a cylinder's cap).
  const auto cube = [](float x, float y) { return prism(rectangle(x, y, x + 10, y + 10), 0, 10); };
  // A cube's sides come after its two fans of two triangles, two each:
  // side 0 faces -y, 1 +x, 2 +y, 3 -x.
  const auto side = [](const Soup &s, int k) { return Soup(s.begin() + 4 + 2 * k, s.begin() + 4 + 2 * k + 2); };
  const auto without = [](Soup s, int k) {
    s.erase(s.begin() + 4 + 2 * k, s.begin() + 4 + 2 * k + 2);
    return s;
  };
  // The faces shared written once each way: a neighbour's side is the
  // corner cube's turned round.
  const Soup corner = cube(0, 0);
  const Soup pairOnce = corner + without(cube(10, 0), 3) + turned(side(corner, 1));
  const Soup ellOnce = pairOnce + without(cube(0, 10), 0) + turned(side(corner, 2));
  // Each cube whole: a side runs from its first corner's bottom to its
  // second's top, so the two copies of a shared face cross.
  const Soup pairOwn = corner + cube(10, 0);
  const Soup ellOwn = pairOwn + cube(0, 10);
  // A cylinder of 'sides' lying along x, its cap on the cube's +x face:
  // the prism over a circle in (-z, y) turned a quarter about y.
  const auto lying = [](int sides) {
    Soup s = prism(circle(-5, 5, 5, sides), 0, 10);
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(p[2] + 10, p[1], -p[0]);
      }
    }
    return s;
  };
  // A larger box against the cube's +x face, its -x face written in three
  // parts, the middle one the cube's face along the other diagonal.
  const Soup larger = prism({{10, -5}, {30, -5}, {30, 15}, {10, 15}, {10, 10}, {10, 0}}, 0, 10);
  // 24 wedges, each a closed prism of its own, round the z axis: each pair
  // of neighbours shares a face, and all share the axis.
  Soup fan;
  {
    const std::vector<std::array<float, 2>> ring = circle(10, 5, 10, 24);
    for (size_t k = 0; k < ring.size(); ++k) {
      fan = fan + prism({{10, 5}, ring[k], ring[(k + 1) % ring.size()]}, 0, 10);
    }
  }
  // A disc of 16 sides with 8 teeth written inside out (clockwise), each
  // a closed prism whose foot wall is written over the disc's, the same way
  // round (as a mesh writer that takes every outline for counter-clockwise
  // does): the teeth print as the solids they bound.
  Soup gear;
  std::vector<Soup> gearParts;
  {
    std::vector<std::array<float, 2>> disc;
    std::vector<Soup> teeth;
    const double pitch = 2.0 * M_PI / 8.0, half = std::asin(0.5 / 12.0);
    const auto at = [](double r, double a) {
      return std::array<float, 2>{float(17 + r * std::cos(a)), float(5 + r * std::sin(a))};
    };
    for (int k = 0; k < 8; ++k) {
      const double a = k * pitch;
      const std::array<float, 2> b0 = at(10, a - pitch / 4), b1 = at(10, a + pitch / 4);
      disc.push_back(b0);
      disc.push_back(b1);
      teeth.push_back(prism({b0, b1, at(12, a + half), at(12, a - half)}, 0, 10));
    }
    gear = prism(disc, 0, 10);
    gearParts.push_back(gear);
    for (const Soup &t : teeth) {
      gear = gear + t;
      gearParts.push_back(turned(t));
    }
  }
  // A cavity across the shared face.
  const Soup cavity = turned(prism(rectangle(2, 2, 18, 8), 2, 8));
  struct Case
  {
    const char *name;
    Soup broken;
    Soup clean; // the union as one closed mesh, or empty: its parts apart
    std::vector<Soup> parts;
    // The length of the faces shared across a slice (mm): where they slant,
    // the points where the plane crosses them round off their line, and the
    // outlines of the solids either side may leave a crack of a unit
    // (0.001 mm) between them, which the scene's closing of the outline
    // shuts.
    double shared;
  };
  const std::vector<Case> cases = {
      {"two cubes", pairOnce, prism(rectangle(0, 0, 20, 10), 0, 10), {}, 10},
      {"an L of three", ellOnce, prism(ell(0, 0, 20, 20, 10), 0, 10), {}, 20},
      {"a cube written twice", cube(0, 0) + cube(0, 0), cube(0, 0), {}, 0},
      {"two cubes, each its face", pairOwn, prism(rectangle(0, 0, 20, 10), 0, 10), {}, 10},
      {"an L of three, each its faces", ellOwn, prism(ell(0, 0, 20, 20, 10), 0, 10), {}, 20},
      {"a cube against a larger box", corner + prism(rectangle(10, -5, 30, 15), 0, 10), {},
       {corner, prism(rectangle(10, -5, 30, 15), 0, 10)}, 10},
      {"two cubes, each its face, inside out", turned(pairOwn), prism(rectangle(0, 0, 20, 10), 0, 10), {}, 10},
      {"two cubes, each its face, written twice", pairOwn + pairOwn, prism(rectangle(0, 0, 20, 10), 0, 10), {}, 10},
      {"two cubes, each its face, round a cavity", pairOwn + cavity, prism(rectangle(0, 0, 20, 10), 0, 10) + cavity,
       {}, 10},
      {"a cube against a larger box written round it", corner + larger, {}, {corner, larger}, 10},
      {"8 teeth inside out on a disc", gear, {}, gearParts, 8 * 7.7},
      {"24 wedges round one edge", fan, prism(circle(10, 5, 10, 24), 0, 10), {}, 240},
      {"a cube against a cylinder of 24", corner + lying(24), {}, {corner, lying(24)}, 10},
      {"a cube against a cylinder of 192", corner + lying(192), {}, {corner, lying(192)}, 10},
  };
  // Turned 90 degrees about z and moved; mirrored in x.
  const auto placed = [](Soup s) {
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(31.3f - p[1], 7.7f + p[0], p[2] + 2.1f);
      }
    }
    return s;
  };
  const auto mirror = [](Soup s) {
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(-p[0], p[1], p[2]);
      }
    }
    return s;
  };
  // A cube 0.3 mm beyond the -x side.
  const Soup apart = cube(-10.3f, 0);
  // Turned 30 degrees about z: the points where the plane crosses the
  // shared faces' diagonals round off their line.
  const auto slanted = [](Soup s) {
    const float c = std::cos(0.5235988f), n = std::sin(0.5235988f);
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(c * p[0] - n * p[1] + 3.3f, n * p[0] + c * p[1] - 1.7f, p[2]);
      }
    }
    return s;
  };
  const char *const variants[] = {"",
                                  ", moved",
                                  ", a cube 0.3 mm beside",
                                  ", mirrored",
                                  ", turned 30 degrees",
                                  ", among loose triangles and a tray",
                                  ", among loose triangles and a tray, mirrored"};
  Soup tray = prism(rectangle(40, -10, 44, -6), 0, 10);
  tray.erase(tray.begin() + 2, tray.begin() + 4);
  const Soup loose = {{v3f(45, 0, 1), v3f(50, 2, 6), v3f(47, 6, 9)},
                      {v3f(50, 10, 0), v3f(60, 10, 0), v3f(60, 10, 10)},
                      {v3f(50, 10, 0), v3f(60, 10, 10), v3f(60, 20, 10)}};
  const Sliced trayAlone = sliceSoup(tray, planOver(0, 10, 0.25));
  for (const Case &c : cases) {
    for (int variant = 0; variant < 7; ++variant) {
      const bool moved = variant == 1;
      const bool mirrored = variant == 3 || variant == 6;
      const bool strays = variant >= 5;
      const std::string name = std::string(c.name) + variants[variant];
      // The first part carries the cube beside.
      const auto place = [&](const Soup &s, bool first) {
        if (strays) {
          const Tri &b = s[0];
          const Soup fin = {{b[0], b[1], (b[0] + b[1]) * 0.5f + v3f(0, 0, 5)}};
          const Soup all = first ? s + loose + fin + tray : s;
          return mirrored ? mirror(all) : all;
        }
        return moved      ? placed(s)
               : mirrored ? mirror(s)
               : variant == 4 ? slanted(s)
               : variant == 2 && first ? s + apart
                                       : s;
      };
      const SlicingPlan *plan = moved ? planOver(2.1f, 12.1f, 0.25) : planOver(0, 10, 0.25);
      Sliced s;
      try {
        s = sliceSoup(place(c.broken, true), plan, mirrored);
      } catch (const Cadmo::Errors::Fatal &e) {
        testing::internal::GetCapturedStderr();
        ADD_FAILURE() << name << ": " << e.message();
        continue;
      }
      std::vector<double> expected(40, 0.0);
      for (size_t z = 0; strays && z < expected.size(); ++z) {
        expected[z] = trayAlone.area[z];
      }
      const std::vector<Soup> parts = c.parts.empty() ? std::vector<Soup>{c.clean} : c.parts;
      for (size_t k = 0; k < parts.size(); ++k) {
        const Sliced part = sliceSoup(place(parts[k], k == 0 && !strays), plan, mirrored);
        for (size_t z = 0; z < expected.size() && z < part.area.size(); ++z) {
          expected[z] += part.area[z];
        }
      }
      ASSERT_EQ(s.area.size(), 40u) << name;
      for (size_t k = 0; k < s.area.size(); ++k) {
        // (Slanted, the outlines also round to the grid at the ends of the
        // shared faces.)
        EXPECT_NEAR(s.area[k], expected[k], 1e-3 + 1e-3 * c.shared) << name << ", slice " << k;
        EXPECT_GT(s.area[k], 99.0) << name << ", slice " << k;
        if (variant == 2) {
          // The cube beside stays apart: no outline spans the gap.
          for (const Box &b : s.boxes[k]) {
            EXPECT_TRUE(b.maxs[0] <= -0.3f + 1e-3f || b.mins[0] >= -1e-3f) << name << ", slice " << k;
          }
        }
      }
      EXPECT_EQ(s.err, "") << name;
      EXPECT_TRUE(s.report.closedSlices.empty()) << name;
      if (variant == 0 || variant == 5) {
        // One thread and several (bands of slices, then single slices) give
        // the same contours.
        for (const unsigned threads : {1u, 5u}) {
          const Sliced t = sliceSoup(place(c.broken, true), plan, false, threads);
          EXPECT_EQ(t.area, s.area) << name << ", " << threads << " thread(s)";
          ASSERT_EQ(t.boxes.size(), s.boxes.size()) << name;
          for (size_t k = 0; k < t.boxes.size(); ++k) {
            ASSERT_EQ(t.boxes[k].size(), s.boxes[k].size()) << name << ", " << threads << " thread(s), slice " << k;
            for (size_t b = 0; b < t.boxes[k].size(); ++b) {
              EXPECT_EQ(t.boxes[k][b].mins, s.boxes[k][b].mins) << name << ", slice " << k;
              EXPECT_EQ(t.boxes[k][b].maxs, s.boxes[k][b].maxs) << name << ", slice " << k;
            }
          }
        }
      }
    }
  }
}

TEST(TriangleMeshMending, ClosedSolidsSharingFacesWithAHolePrintWhole)
{
  // Solids that share faces (two cubes each with its own copy of the face
  // between them, 24 wedges round one edge), one of them with a hole: a
  // triangle or a whole face missing, on the outline, on the face shared or
  // on top (flat holes), or a bottom triangle and the side triangle along
  // its edge (a hole bent round that edge, whose cap continues the faces
  // beside it), or a top triangle and the side triangle that meets it at a
  // corner (the side's other triangle, between the two holes, hangs by the
  // edges they took). Each prints as the clean union, layer by layer, its
  // holes closed and told (on the layers their caps cross); alone and among
  // loose triangles, inside out, mirrored, and turned 90 degrees and moved;
  // on one thread and several alike. A tiling is torn apart at its shared
  // edges where a mesh is taken apart into manifold pieces: it was refused
  // as enclosing no volume, or printed in part.
  const auto cube = [](float x, float y) { return prism(rectangle(x, y, x + 10, y + 10), 0, 10); };
  const Soup pair = cube(0, 0) + cube(10, 0);
  const Soup pairClean = prism(rectangle(0, 0, 20, 10), 0, 10);
  Soup fan;
  {
    const std::vector<std::array<float, 2>> ring = circle(10, 5, 10, 24);
    for (size_t k = 0; k < ring.size(); ++k) {
      fan = fan + prism({{10, 5}, ring[k], ring[(k + 1) % ring.size()]}, 0, 10);
    }
  }
  const Soup fanClean = prism(circle(10, 5, 10, 24), 0, 10);
  const auto without = [](Soup s, std::initializer_list<size_t> gone) {
    for (auto k = std::rbegin(gone); k != std::rend(gone); ++k) {
      s.erase(s.begin() + std::ptrdiff_t(*k));
    }
    return s;
  };
  struct Case
  {
    const char *name;
    Soup broken, clean;
    bool side; // the hole crosses the slices
    double shared;
    size_t holes = 1;
  };
  // A cube: its bottom (0, 1), its top (2, 3), then its sides two
  // triangles each, -y (4, 5), +x (6, 7, shared), +y, -x. A wedge: its
  // bottom (0), its top (1), then its sides from the axis (2, 3), round the
  // outline (4, 5) and back to the axis.
  const std::vector<Case> cases = {
      {"two cubes, a triangle of an outer side missing", without(pair, {4}), pairClean, true, 10},
      {"two cubes, an outer side missing", without(pair, {4, 5}), pairClean, true, 10},
      {"two cubes, a triangle of the face shared missing", without(pair, {6}), pairClean, true, 10},
      {"two cubes, the face shared missing from one", without(pair, {6, 7}), pairClean, true, 10},
      {"two cubes, a triangle of the top missing", without(pair, {2}), pairClean, false, 10},
      {"24 wedges, a side on the outline missing", without(fan, {4, 5}), fanClean, true, 240},
      {"24 wedges, a side at the axis missing", without(fan, {2, 3}), fanClean, true, 240},
      {"two cubes, a bottom and a side triangle missing along their edge", without(pair, {0, 4}), pairClean, true, 10},
      {"24 wedges, a bottom and a side triangle missing along their edge", without(fan, {0, 4}), fanClean, true, 240},
      {"two cubes, a top and a side triangle missing at a corner", without(pair, {2, 4}), pairClean, true, 10, 2},
      {"24 wedges, a top and a side triangle missing at a corner", without(fan, {1, 4}), fanClean, true, 240, 2},
  };
  const Soup loose = {{v3f(45, 0, 1), v3f(50, 2, 6), v3f(47, 6, 9)},
                      {v3f(50, 10, 0), v3f(60, 10, 0), v3f(60, 10, 10)},
                      {v3f(50, 10, 0), v3f(60, 10, 10), v3f(60, 20, 10)}};
  const auto mirror = [](Soup s) {
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(-p[0], p[1], p[2]);
      }
    }
    return s;
  };
  const auto placed = [](Soup s) {
    for (Tri &t : s) {
      for (v3f &p : t) {
        p = v3f(31.3f - p[1], 7.7f + p[0], p[2] + 2.1f);
      }
    }
    return s;
  };
  const char *const variants[] = {"", ", among loose triangles", ", inside out", ", mirrored", ", placed"};
  for (const Case &c : cases) {
    for (int variant = 0; variant < 5; ++variant) {
      const std::string name = std::string(c.name) + variants[variant];
      const bool mirrored = variant == 3;
      const auto place = [&](const Soup &s) {
        return variant == 2 ? turned(s) : variant == 3 ? mirror(s) : variant == 4 ? placed(s) : s;
      };
      const SlicingPlan *plan = variant == 4 ? planOver(2.1f, 12.1f, 0.25) : planOver(0, 10, 0.25);
      Sliced s;
      try {
        s = sliceSoup(place(c.broken) + (variant == 1 ? loose : Soup()), plan, mirrored);
      } catch (const Cadmo::Errors::Fatal &e) {
        testing::internal::GetCapturedStderr();
        ADD_FAILURE() << name << ": " << e.message();
        continue;
      }
      const Sliced clean = sliceSoup(place(c.clean), plan, mirrored);
      ASSERT_EQ(s.area.size(), 40u) << name;
      for (size_t k = 0; k < s.area.size(); ++k) {
        EXPECT_NEAR(s.area[k], clean.area[k], 1e-3 + 1e-3 * c.shared) << name << ", slice " << k;
      }
      EXPECT_EQ(s.report.holes, c.holes) << name;
      EXPECT_EQ(s.report.closedSlices.size(), c.side ? 40u : 0u) << name;
      if (variant == 1) {
        for (const unsigned threads : {1u, 5u}) {
          const Sliced t = sliceSoup(place(c.broken) + loose, plan, false, threads);
          EXPECT_EQ(t.area, s.area) << name << ", " << threads << " thread(s)";
        }
      }
    }
  }
}

TEST(TriangleMeshMending, AFlatSheetOnSolidsSharingFacesIsLeftOut)
{
  // Two cubes each with its own copy of the face between them, a flat sheet
  // (a fan of four triangles) welded to an edge of their top: lying level
  // past the outline, or standing up. The sheet lays nothing and no hole is
  // told: the cubes print as their clean union, as they are and mirrored.
  // (Capped by itself turned round, the sheet also lay nothing, but it was
  // told as a hole and counted in the part's box.)
  const Soup pair = prism(rectangle(0, 0, 10, 10), 0, 10) + prism(rectangle(10, 0, 20, 10), 0, 10);
  const Soup clean = prism(rectangle(0, 0, 20, 10), 0, 10);
  const auto fanOf = [](const std::vector<v3f> &ring, const v3f &centre) {
    Soup s;
    for (size_t k = 0; k < ring.size(); ++k) {
      s.push_back({centre, ring[k], ring[(k + 1) % ring.size()]});
    }
    return s;
  };
  const Soup level = fanOf({v3f(0, 0, 10), v3f(0, -5, 10), v3f(10, -5, 10), v3f(10, 0, 10)}, v3f(5, -2.5f, 10));
  const Soup standing = fanOf({v3f(0, 0, 10), v3f(10, 0, 10), v3f(10, 0, 14), v3f(0, 0, 14)}, v3f(5, 0, 12));
  const SlicingPlan *plan = planOver(0, 10, 0.25);
  for (const auto &[sheetName, sheet] : {std::pair<const char *, Soup>{"lying level", level}, {"standing", standing}}) {
    for (const bool mirrored : {false, true}) {
      expectSlicedAsClean(pair + sheet, clean, plan, mirrored, std::string(sheetName) + (mirrored ? ", mirrored" : ""));
    }
  }
}

TEST(TriangleMeshMending, ATriangleAlongOneLineOnSolidsSharingFacesIsNothing)
{
  // Two cubes each with its own copy of the face between them, or three
  // triangle prisms tiling a quadrilateral, and a triangle whose corners lie
  // on one line, over three corners of their outline (along the bottom's
  // edge, or the top's), alone or among loose triangles, as they are and
  // mirrored: the solids print as their clean union, with no hole told.
  // (The triangle's edges, run along by the solids' own, left them a loop of
  // no area, which no cap closed: a hole was told, and the three prisms
  // were torn apart and printed two thirds of the outline.)
  const std::vector<std::array<float, 2>> quad = {{0, 0}, {20, 0}, {20, 10}, {10, 10}};
  const std::pair<Soup, Soup> solids[] = {
      {prism(rectangle(0, 0, 10, 10), 0, 10) + prism(rectangle(10, 0, 20, 10), 0, 10),
       prism(rectangle(0, 0, 20, 10), 0, 10)},
      {prism({{0, 0}, {10, 0}, {10, 10}}, 0, 10) + prism({{10, 0}, {20, 0}, {20, 10}}, 0, 10) +
           prism({{10, 0}, {20, 10}, {10, 10}}, 0, 10),
       prism(quad, 0, 10)}};
  const Soup loose = {{v3f(45, 0, 1), v3f(50, 2, 6), v3f(47, 6, 9)}};
  const SlicingPlan *plan = planOver(0, 10, 0.25);
  const std::pair<const char *, Tri> lines[] = {{"along the bottom", {v3f(0, 0, 0), v3f(10, 0, 0), v3f(20, 0, 0)}},
                                                {"along the top", {v3f(20, 10, 10), v3f(10, 10, 10), v3f(0, 10, 10)}}};
  for (size_t k = 0; k < 4; ++k) {
    const auto &[where, line] = lines[k % 2];
    const auto &[broken, clean] = solids[k / 2];
    if (k == 3) {
      continue; // (the prisms' top has no corner at (0, 10))
    }
    for (const bool strays : {false, true}) {
      for (const bool mirrored : {false, true}) {
        const std::string name = std::string(k / 2 ? "three prisms, " : "two cubes, ") + where +
                                 (strays ? ", among loose triangles" : "") + (mirrored ? ", mirrored" : "");
        expectSlicedAsClean(broken + Soup{line} + (strays ? loose : Soup()), clean, plan, mirrored, name);
      }
    }
  }
}

namespace {

// The faces of a prism box: bottom, top, then the sides -y, +x, +y, -x; the
// first of each face's two triangles.
const char *const k_FaceNames[] = {"bottom", "top", "-y", "+x", "+y", "-x"};
size_t firstOfFace(int f) { return size_t(f < 2 ? 2 * f : 4 + 2 * (f - 2)); }

// The triangles of 's' for which 'gone' is false.
Soup without(const Soup &s, const std::function<bool(size_t)> &gone)
{
  Soup out;
  for (size_t t = 0; t < s.size(); ++t) {
    if (!gone(t)) {
      out.push_back(s[t]);
    }
  }
  return out;
}

// Whether every outline of slice z lies within x 0 to 20 or 20.3 to 40.3
// (the box and its neighbour: nothing laid in the gap).
bool nothingInTheGap(const Sliced &two, size_t z)
{
  for (const Box &c : two.boxes[z]) {
    const bool mine = c.maxs[0] <= 20.0f + 1e-3f && c.mins[0] >= -1e-3f;
    const bool theirs = c.mins[0] >= 20.3f - 1e-3f && c.maxs[0] <= 40.3f + 1e-3f;
    if (!mine && !theirs) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST(TriangleMeshMending, ABoxMissingFacesPrintsAsTheBoxRoundItsEdges)
{
  // A 20 x 20 x 10 box missing any one face, with or without any one
  // triangle of another face, or missing any two faces: where the hole
  // bends round an edge of the box (neighbouring faces missing, a triangle
  // beside a missing face on the far side), it closes along the faces that
  // are missing, so every layer is the box's section, one outline within the
  // box. The same moved and turned 90 degrees about z; and beside a closed
  // box 0.3 mm off its +x side, which prints unchanged with nothing laid in
  // the gap.
  const SlicingPlan *plan = planOver(0, 10, 0.2);
  const Soup closed = prism(rectangle(0, 0, 20, 20), 0, 10);
  const Soup neighbour = prism(rectangle(20.3f, 0, 40.3f, 20), 0, 10);
  const auto face = firstOfFace;
  const char *const *names = k_FaceNames;
  size_t cases = 0;
  for (int a = 0; a < 6; ++a) {
    for (int b = a; b < 6; ++b) {
      for (int extra = -1; extra < 12; ++extra) {
        // One more triangle of a face that is still there, or none.
        const int ef = extra / 2;
        if (extra >= 0 && (ef == a || b != a)) {
          continue;
        }
        const Soup broken = without(closed, [&](size_t t) {
          return (t >= face(a) && t < face(a) + 2) || (t >= face(b) && t < face(b) + 2) ||
                 (extra >= 0 && t == face(ef) + size_t(extra % 2));
        });
        std::string where = std::string(names[a]) + (b != a ? std::string(" and ") + names[b] : "") + " missing";
        if (extra >= 0) {
          where += ", " + std::string(names[ef]) + " triangle " + std::to_string(extra % 2);
        }
        const Sliced s = sliceSoup(broken, plan);
        const Sliced m = sliceSoup(moved(broken, 37.3f, 11.1f), plan);
        const Sliced two = sliceSoup(broken + neighbour, plan);
        cases += 1;
        if (s.area.size() != 50u || m.area.size() != 50u || two.area.size() != 50u) {
          ADD_FAILURE() << where << ": " << s.area.size() << ", " << m.area.size() << ", " << two.area.size()
                        << " slices";
          continue;
        }
        // The first layer that differs, in each print.
        std::string wrong;
        for (size_t z = 0; z < s.area.size() && wrong.empty(); ++z) {
          const std::string at = ", slice " + std::to_string(z) + ": ";
          if (std::fabs(s.area[z] - 400.0) > 1e-3 || contoursIn(s, z) != 1u) {
            wrong = at + std::to_string(s.area[z]) + " mm^2 in " + std::to_string(contoursIn(s, z)) + " outline(s)";
          } else if (std::fabs(m.area[z] - 400.0) > 1e-2) {
            wrong = ", moved and turned" + at + std::to_string(m.area[z]) + " mm^2";
          } else if (std::fabs(two.area[z] - 800.0) > 1e-3 || contoursIn(two, z) != 2u) {
            wrong = ", beside a box" + at + std::to_string(two.area[z]) + " mm^2";
          } else if (!nothingInTheGap(two, z)) {
            wrong = ", beside a box" + at + "plastic in the gap";
          }
        }
        EXPECT_EQ(wrong, "") << where;
        EXPECT_EQ(s.report.layNothing, 0u) << where;
      }
    }
  }
  EXPECT_EQ(cases, 6u * 11u + 15u);
}

TEST(TriangleMeshMending, ABoxMissingThreeFacesRoundACornerPrintsAsTheBox)
{
  // A 20 x 20 x 10 box missing the three faces round any one of its
  // corners: the hole's rim runs in the planes of the three faces missing,
  // which meet at that corner, so it closes along them and every layer is
  // the box's section; also moved and turned, written inside out, and
  // beside a closed box 0.3 mm off its +x side (unchanged, nothing in the
  // gap). Two faces at a right angle stay a sheet that lays nothing.
  const SlicingPlan *plan = planOver(0, 10, 0.2);
  const Soup closed = prism(rectangle(0, 0, 20, 20), 0, 10);
  const Soup neighbour = prism(rectangle(20.3f, 0, 40.3f, 20), 0, 10);
  for (int level : {0, 1}) {
    for (int wall = 0; wall < 4; ++wall) {
      // A corner: the bottom or the top, and two sides beside each other.
      const std::array<int, 3> gone{level, 2 + wall, 2 + (wall + 1) % 4};
      const Soup broken = without(closed, [&](size_t t) {
        return std::any_of(gone.begin(), gone.end(), [&](int f) { return t >= firstOfFace(f) && t < firstOfFace(f) + 2; });
      });
      const std::string where =
          std::string(k_FaceNames[gone[0]]) + ", " + k_FaceNames[gone[1]] + " and " + k_FaceNames[gone[2]];
      const Sliced s = sliceSoup(broken, plan);
      const Sliced m = sliceSoup(moved(broken, 37.3f, 11.1f), plan);
      const Sliced out = sliceSoup(turned(broken), plan);
      const Sliced two = sliceSoup(broken + neighbour, plan);
      ASSERT_EQ(s.area.size(), 50u) << where;
      ASSERT_EQ(two.area.size(), 50u) << where;
      for (size_t z = 0; z < s.area.size(); ++z) {
        EXPECT_NEAR(s.area[z], 400.0, 1e-3) << where << ", slice " << z;
        EXPECT_NEAR(m.area[z], 400.0, 1e-2) << where << ", moved and turned, slice " << z;
        EXPECT_NEAR(out.area[z], 400.0, 1e-3) << where << ", inside out, slice " << z;
        EXPECT_NEAR(two.area[z], 800.0, 1e-3) << where << ", beside a box, slice " << z;
        EXPECT_EQ(contoursIn(s, z), 1u) << where << ", slice " << z;
        EXPECT_TRUE(nothingInTheGap(two, z)) << where << ", beside a box, slice " << z;
      }
      EXPECT_EQ(s.report.layNothing, 0u) << where;
      EXPECT_EQ(s.report.holes, 1u) << where;
      EXPECT_EQ(s.report.closedSlices.size(), 50u) << where;
    }
  }
  // The bottom and the -y side alone: an L-shaped sheet.
  const Soup ell = {closed[0], closed[1], closed[4], closed[5]};
  const Sliced sheet = sliceSoup(ell + neighbour, plan);
  for (size_t z = 0; z < sheet.area.size(); ++z) {
    EXPECT_NEAR(sheet.area[z], 400.0, 1e-3) << "L-shaped sheet, slice " << z;
  }
  EXPECT_GE(sheet.report.layNothing, 1u);
}

TEST(TriangleMeshMending, ACylinderMissingABandOfItsSidePrintsWhole)
{
  // A cylinder of 24 or 192 sides, 20 mm across and 10 mm high, missing a
  // band of its side facets over its whole height that wraps a quarter,
  // half or three quarters round it: the hole closes along the sides that
  // are missing, so every layer is the closed cylinder's section (a straight
  // closing would cut the band off as a chord). Also moved and turned, and
  // written inside out.
  const SlicingPlan *plan = planOver(0, 10, 0.25);
  for (int sides : {24, 192}) {
    const Soup closed = prism(circle(0, 0, 10, sides), 0, 10);
    const Sliced whole = sliceSoup(closed, plan);
    const Sliced wholeMoved = sliceSoup(moved(closed, 37.3f, 11.1f), plan);
    ASSERT_EQ(whole.area.size(), 40u);
    for (int quarters : {1, 2, 3}) {
      // The side facets come after the two fans, two per side.
      const size_t first = 2 * size_t(sides - 2);
      const size_t band = 2 * size_t(sides * quarters / 4);
      Soup broken(closed.begin(), closed.begin() + std::ptrdiff_t(first));
      broken.insert(broken.end(), closed.begin() + std::ptrdiff_t(first + band), closed.end());
      const std::string where = std::to_string(sides) + " sides, " + std::to_string(quarters) + " quarter(s) missing";
      const Sliced s = sliceSoup(broken, plan);
      const Sliced m = sliceSoup(moved(broken, 37.3f, 11.1f), plan);
      const Sliced out = sliceSoup(turned(broken), plan);
      ASSERT_EQ(s.area.size(), 40u) << where;
      for (size_t z = 0; z < s.area.size(); ++z) {
        EXPECT_NEAR(s.area[z], whole.area[z], 1e-2) << where << ", slice " << z;
        EXPECT_NEAR(m.area[z], wholeMoved.area[z], 1e-2) << where << ", moved and turned, slice " << z;
        EXPECT_NEAR(out.area[z], whole.area[z], 1e-2) << where << ", inside out, slice " << z;
        EXPECT_EQ(contoursIn(s, z), 1u) << where << ", slice " << z;
      }
      EXPECT_EQ(s.report.layNothing, 0u) << where;
      EXPECT_EQ(s.report.holes, 1u) << where;
      EXPECT_EQ(s.report.closedSlices.size(), 40u) << where;
    }
  }
  // A rim of more corners than are capped (1,026: half of 1,024 sides) is
  // closed as before, straight across each layer: half the section.
  const Soup fine = prism(circle(0, 0, 10, 1024), 0, 10);
  const size_t first = 2 * size_t(1024 - 2);
  Soup half(fine.begin(), fine.begin() + std::ptrdiff_t(first));
  half.insert(half.end(), fine.begin() + std::ptrdiff_t(first + 1024), fine.end());
  const Sliced whole = sliceSoup(fine, plan);
  const Sliced s = sliceSoup(half, plan);
  ASSERT_EQ(s.area.size(), 40u);
  for (size_t z = 0; z < s.area.size(); ++z) {
    EXPECT_NEAR(s.area[z], 0.5 * whole.area[z], 1e-2) << "1024 sides, half missing, slice " << z;
  }
}

namespace {

// The prism over the counter-clockwise outline 'poly' from z0 to z1,
// outward, its bottom and top triangulated by 'fan' (counter-clockwise
// corners of the outline): the bottom (its triangles first), the top, then
// two triangles per side.
Soup prismOver(const std::vector<std::array<float, 2>> &poly, const std::vector<std::array<size_t, 3>> &fan, float z0,
               float z1)
{
  Soup s;
  const size_t n = poly.size();
  const auto at = [&](size_t i, float z) { return v3f(poly[i % n][0], poly[i % n][1], z); };
  for (const std::array<size_t, 3> &t : fan) {
    s.push_back({at(t[0], z0), at(t[2], z0), at(t[1], z0)});
  }
  for (const std::array<size_t, 3> &t : fan) {
    s.push_back({at(t[0], z1), at(t[1], z1), at(t[2], z1)});
  }
  for (size_t i = 0; i < n; ++i) {
    s.push_back({at(i, z0), at(i + 1, z0), at(i + 1, z1)});
    s.push_back({at(i, z0), at(i + 1, z1), at(i, z1)});
  }
  return s;
}

// The triangles of 's' from 'first' on, less 'count' of them.
Soup cut(const Soup &s, size_t first, size_t count)
{
  Soup out(s.begin(), s.begin() + std::ptrdiff_t(first));
  out.insert(out.end(), s.begin() + std::ptrdiff_t(first + count), s.end());
  return out;
}

} // namespace

TEST(TriangleMeshMending, TallPartsMissingFacesRoundAnEdgePrintAsTheirClosedSelves)
{
  // Parts tall beside their holes, where a shortcut through the part has
  // less area than the faces missing: boxes missing two sides beside each
  // other (a diagonal plane would halve them), pillars missing a band of
  // their side (a chord would cut it off), and a tall hollow box whose
  // cavity misses two walls beside each other (half the cavity would be
  // filled); and a U channel missing its three inner faces. Every layer is
  // the closed part's, as is every layer of the same moved and turned a
  // quarter, and of the same written inside out.
  struct Case
  {
    std::string name;
    Soup closed, broken;
    float height;
  };
  std::vector<Case> cases;
  const std::array<std::pair<int, int>, 4> sides{{{2, 3}, {3, 4}, {4, 5}, {5, 2}}};
  for (const auto &[w, h] : std::vector<std::pair<float, float>>{{10, 20}, {5, 40}}) {
    const Soup closed = prism(rectangle(0, 0, w, w), 0, h);
    for (const auto &[a, b] : sides) {
      cases.push_back({std::to_string(int(w)) + " x " + std::to_string(int(w)) + " x " + std::to_string(int(h)) +
                           " box missing " + k_FaceNames[a] + " and " + k_FaceNames[b],
                       closed, without(closed, [&, a = a, b = b](size_t t) {
                         return (t >= firstOfFace(a) && t < firstOfFace(a) + 2) ||
                                (t >= firstOfFace(b) && t < firstOfFace(b) + 2);
                       }),
                       h});
    }
  }
  for (int n : {24, 48, 192}) {
    const Soup closed = prism(circle(0, 0, 5, n), 0, 30);
    for (int part : {2, 4}) {
      // From the side facets (after the two fans), a half or a quarter, and
      // the same starting a quarter round.
      for (int from : {0, n / 4}) {
        cases.push_back({"pillar of " + std::to_string(n) + " sides missing 1/" + std::to_string(part) +
                             " of its side from side " + std::to_string(from),
                         closed, cut(closed, 2 * size_t(n - 2) + 2 * size_t(from), 2 * size_t(n / part)), 30});
      }
    }
  }
  {
    // A U: 30 x 20 x 10, its arms 6 thick, the notch 14 deep; the inner
    // faces are the sides from corners 3 to 6. The plane across the notch's
    // mouth with the notch's top and bottom folds as sharply (a right angle)
    // as the inner faces: the area decides, as it does for any such tie.
    // (Taller, the notch filled is the smoother cap, and of less area: the
    // rim alone cannot tell a U from a block there.)
    const std::vector<std::array<float, 2>> u{{0, 0}, {30, 0}, {30, 20}, {24, 20}, {24, 6}, {6, 6}, {6, 20}, {0, 20}};
    const Soup closed = prismOver(u, {{{1, 2, 3}}, {{1, 3, 4}}, {{0, 1, 4}}, {{0, 4, 5}}, {{0, 5, 6}}, {{0, 6, 7}}}, 0, 10);
    cases.push_back({"U channel missing its inner faces", closed, cut(closed, 12 + 2 * 3, 6), 10});
  }
  {
    // 20 x 20 x 40, its cavity 10 x 10 x 30 (faces inward), the cavity's +x
    // and +y walls missing.
    const Soup outer = prism(rectangle(0, 0, 20, 20), 0, 40);
    const Soup cavity = turned(prism(rectangle(5, 5, 15, 15), 5, 35));
    cases.push_back({"tall hollow box whose cavity misses two walls", outer + cavity,
                     outer + cut(cavity, firstOfFace(3), 4), 40});
  }
  for (const Case &c : cases) {
    const SlicingPlan *plan = planOver(0, c.height, 0.2);
    const Sliced whole = sliceSoup(c.closed, plan);
    const Sliced s = sliceSoup(c.broken, plan);
    const Sliced m = sliceSoup(moved(c.broken, 37.3f, 11.1f), plan);
    const Sliced out = sliceSoup(turned(c.broken), plan);
    const size_t layers = size_t(std::lround(c.height / 0.2));
    if (whole.area.size() != layers || s.area.size() != layers || m.area.size() != layers ||
        out.area.size() != layers) {
      ADD_FAILURE() << c.name << ": " << whole.area.size() << ", " << s.area.size() << ", " << m.area.size() << ", "
                    << out.area.size() << " slices";
      continue;
    }
    // The first layer that differs, in each print (outline: the closed
    // part's contours' boxes round).
    std::string wrong;
    for (size_t z = 0; z < layers && wrong.empty(); ++z) {
      double outline = 0.0;
      for (const Box &b : whole.boxes[z]) {
        outline += 2.0 * double(b.maxs[0] - b.mins[0] + b.maxs[1] - b.mins[1]);
      }
      const double tol = 1e-4 * outline + 1e-2;
      const std::string at = ", slice " + std::to_string(z) + ": ";
      if (std::fabs(s.area[z] - whole.area[z]) > tol || contoursIn(s, z) != contoursIn(whole, z)) {
        wrong = at + std::to_string(s.area[z]) + " mm^2 in " + std::to_string(contoursIn(s, z)) + " outline(s), not " +
                std::to_string(whole.area[z]);
      } else if (std::fabs(m.area[z] - whole.area[z]) > tol) {
        wrong = ", moved and turned" + at + std::to_string(m.area[z]) + " mm^2, not " + std::to_string(whole.area[z]);
      } else if (std::fabs(out.area[z] - whole.area[z]) > tol) {
        wrong = ", inside out" + at + std::to_string(out.area[z]) + " mm^2, not " + std::to_string(whole.area[z]);
      }
    }
    EXPECT_EQ(wrong, "") << c.name;
    EXPECT_EQ(s.report.layNothing, 0u) << c.name;
    EXPECT_EQ(s.report.holes, 1u) << c.name;
  }
  EXPECT_EQ(cases.size(), 8u + 12u + 2u);
}
