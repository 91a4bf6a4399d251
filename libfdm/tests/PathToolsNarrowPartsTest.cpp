// Region tools: the parts of a region narrower than two widths, and the proof
// that a region has none, which must never hold where the opening finds some.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "PathTools.h"
#include "PathToolsNarrowParts.h"

#include "PathToolsTestSupport.h"

using namespace pathtoolstest;

namespace {

// What the opening finds, in square widths.
double narrowArea(const CPaths &region, double w)
{
  CPaths narrow;
  PathTools::narrowParts(region, float(w), narrow);
  return std::abs(double(PathTools::totalArea(narrow))) / (w * w);
}

CPath polygon(const std::vector<std::pair<double, double>> &xy)
{
  CPath out;
  for (const auto &p : xy) {
    out.emplace_back(ClipperLib::cInt(std::llround(p.first)), ClipperLib::cInt(std::llround(p.second)), 0);
  }
  return out;
}

CPath disc(double cx, double cy, double r, int sides)
{
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < sides; ++i) {
    const double a = 2.0 * M_PI * i / sides;
    xy.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return polygon(xy);
}

// A toothed wheel: 'teeth' trapezoids of the given root and tip widths and
// height round a disc of radius r.
CPath wheel(double r, int teeth, double root, double tip, double height)
{
  std::vector<std::pair<double, double>> xy;
  for (int i = 0; i < teeth; ++i) {
    const double a = 2.0 * M_PI * i / teeth;
    const double step = 2.0 * M_PI / teeth;
    const double halfRoot = root / (2.0 * r), halfTip = tip / (2.0 * (r + height));
    auto at = [&](double angle, double radius) { xy.emplace_back(radius * std::cos(angle), radius * std::sin(angle)); };
    at(a - halfRoot, r);
    at(a - halfTip, r + height);
    at(a + halfTip, r + height);
    at(a + halfRoot, r);
    at(a + step / 2.0, r);
  }
  return polygon(xy);
}

CPaths united(const CPaths &parts)
{
  CPaths out;
  PathTools::unionContours(parts, {}, out);
  return out;
}

CPaths minus(const CPaths &a, const CPaths &b)
{
  CPaths out;
  PathTools::differenceContours(a, b, out, ClipperLib::pftPositive);
  return out;
}

struct Shape
{
  std::string name;
  CPaths region;
};

// The table: necks, slots, teeth, rings, thin arms, corners facing across a
// neck, sharp tips, each at the given width and for a run of sizes about
// two widths.
std::vector<Shape> shapes(double w)
{
  std::vector<Shape> out;
  const double sizes[] = {0.5, 0.9, 1.5, 1.9, 2.0, 2.1, 2.3, 2.6, 3.0, 4.0, 6.0};
  for (double s : sizes) {
    const std::string tag = " " + std::to_string(s);
    const auto L = [&](double k) { return k * w; };
    out.push_back({"square" + tag, {square(0, 0, ClipperLib::cInt(L(s)))}});
    out.push_back({"strip" + tag, {rect(0, 0, ClipperLib::cInt(L(20)), ClipperLib::cInt(L(s)))}});
    out.push_back({"disc" + tag, {disc(0, 0, L(s) / 2.0, 48)}});
    out.push_back({"ring" + tag, minus({disc(0, 0, L(8), 96)}, {reversed(disc(0, 0, L(8) - L(s), 96))})});
    out.push_back({"ring hole" + tag, {disc(0, 0, L(8), 96), reversed(disc(0, 0, L(8) - L(s), 96))}});
    // Two blocks joined by a neck of width s.
    out.push_back({"neck" + tag, united({square(0, 0, ClipperLib::cInt(L(6))),
                                         square(ClipperLib::cInt(L(9)), 0, ClipperLib::cInt(L(6))),
                                         rect(ClipperLib::cInt(L(5)), ClipperLib::cInt(L(3) - L(s) / 2),
                                              ClipperLib::cInt(L(5)), ClipperLib::cInt(L(s)))})});
    // A block with a slot: walls of width s either side of it.
    out.push_back({"slot walls" + tag, minus({rect(0, 0, ClipperLib::cInt(L(2 * s + 2)), ClipperLib::cInt(L(10)))},
                                             {rect(ClipperLib::cInt(L(s)), ClipperLib::cInt(L(3)),
                                                   ClipperLib::cInt(L(2)), ClipperLib::cInt(L(10)))})});
    // A block with a thin slot of width s cut into it.
    out.push_back({"slot" + tag, minus({square(0, 0, ClipperLib::cInt(L(12)))},
                                       {rect(ClipperLib::cInt(L(6) - L(s) / 2), ClipperLib::cInt(L(6)),
                                             ClipperLib::cInt(L(s)), ClipperLib::cInt(L(7)))})});
    // An L and a T of arms of width s.
    out.push_back({"L arms" + tag, united({rect(0, 0, ClipperLib::cInt(L(10)), ClipperLib::cInt(L(s))),
                                           rect(0, 0, ClipperLib::cInt(L(s)), ClipperLib::cInt(L(10)))})});
    out.push_back({"T on block" + tag, united({square(0, 0, ClipperLib::cInt(L(8))),
                                               rect(ClipperLib::cInt(L(4) - L(s) / 2), ClipperLib::cInt(L(8)),
                                                    ClipperLib::cInt(L(s)), ClipperLib::cInt(L(5)))})});
    // Teeth of width s on a wheel, and a wheel with wide teeth s apart.
    out.push_back({"teeth" + tag, {wheel(L(12), 16, L(s) * 1.2, L(s), L(2.5))}});
    out.push_back({"wide teeth" + tag, {wheel(L(14), 8, L(4), L(3), L(s))}});
    // Two holes whose corners face each other across a neck of s.
    const double half = L(s) / 2.0;
    out.push_back({"corners facing" + tag,
                   {square(ClipperLib::cInt(-L(15)), ClipperLib::cInt(-L(15)), ClipperLib::cInt(L(30))),
                    reversed(polygon({{half, 0}, {half + L(4), -L(4)}, {half + L(8), 0}, {half + L(4), L(4)}})),
                    reversed(polygon({{-half, 0}, {-half - L(4), L(4)}, {-half - L(8), 0}, {-half - L(4), -L(4)}}))}});
    // A hole near the outline: a wall of s between them.
    out.push_back({"hole near edge" + tag, {square(0, 0, ClipperLib::cInt(L(20))),
                                            reversed(square(ClipperLib::cInt(L(s)), ClipperLib::cInt(L(5)),
                                                            ClipperLib::cInt(L(6))))}});
    // Tips of a triangle, a kite and a star; s scales them.
    out.push_back({"triangle" + tag, {polygon({{0, 0}, {L(3 * s), 0}, {L(1.5 * s), L(2.6 * s)}})}});
    out.push_back({"spike" + tag, {polygon({{0, 0}, {L(6), 0}, {L(6) + L(10), L(s)}, {L(6), L(4)}, {0, L(4)}})}});
    std::vector<std::pair<double, double>> star;
    for (int i = 0; i < 10; ++i) {
      const double a = M_PI * i / 5.0, r = i % 2 == 0 ? L(10) : L(10) - L(s) * 2.0;
      star.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    out.push_back({"star" + tag, {polygon(star)}});
  }
  // Wide ones the proof must take.
  out.push_back({"big square", {square(0, 0, ClipperLib::cInt(40 * w))}});
  out.push_back({"big disc", {disc(0, 0, 20 * w, 180)}});
  out.push_back({"big ring", {disc(0, 0, 20 * w, 180), reversed(disc(0, 0, 10 * w, 90))}});
  out.push_back({"knurled", {wheel(30 * w, 40, 3 * w, 2.5 * w, 2 * w)}});
  return out;
}

// Unions of a few discs and rectangles of one to eight widths, less a few
// discs: necks, slots and blocks of every width about two.
CPaths randomRegion(std::mt19937 &rng, double w)
{
  std::uniform_real_distribution<double> size(0.8 * w, 8.0 * w), place(-8.0 * w, 8.0 * w);
  CPaths parts, holes;
  const int n = 1 + int(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (rng() % 2 == 0) {
      parts.push_back(disc(place(rng), place(rng), size(rng), 8 + int(rng() % 40)));
    } else {
      parts.push_back(rect(ClipperLib::cInt(place(rng)), ClipperLib::cInt(place(rng)), ClipperLib::cInt(2.0 * size(rng)),
                           ClipperLib::cInt(size(rng))));
    }
  }
  const int m = int(rng() % 3);
  for (int i = 0; i < m; ++i) {
    holes.push_back(disc(place(rng), place(rng), size(rng) / 2.0, 8 + int(rng() % 24)));
  }
  return minus(united(parts), holes);
}

} // namespace

// Never a proof where the opening finds a quarter of a square width or more;
// and a proof for the wide shapes of the table.
TEST(PathToolsNarrowParts, ProofNeverHidesWhatTheOpeningFinds)
{
  for (double w : {100.0, 400.0, 1000.0}) {
    int proven = 0;
    for (const Shape &shape : shapes(w)) {
      const double area = narrowArea(shape.region, w);
      const bool wide = PathTools::provenWide(shape.region, w);
      if (wide) {
        ++proven;
        EXPECT_LT(area, 0.25) << shape.name << " at width " << w;
      }
      // Reversed contours (the outside of the region) prove nothing.
      CPaths outside;
      for (const CPath &p : shape.region) {
        outside.push_back(reversed(p));
      }
      EXPECT_FALSE(PathTools::provenWide(outside, w)) << shape.name;
    }
    // Blocks, discs, rings and teeth of four widths and more, the big ones.
    EXPECT_GE(proven, 20) << "width " << w;
    for (const Shape &shape : shapes(w)) {
      if (shape.name.rfind("big", 0) == 0 || shape.name == "knurled" || shape.name == "square 6.000000" ||
          shape.name == "disc 6.000000" || shape.name == "wide teeth 6.000000") {
        EXPECT_TRUE(PathTools::provenWide(shape.region, w)) << shape.name << " at width " << w;
      }
    }
  }
}

TEST(PathToolsNarrowParts, NarrowPartsOfKnownShapes)
{
  const double w = 400.0;
  // A strip of 1.5 widths is narrow through; one of 3 widths is not.
  EXPECT_NEAR(narrowArea({rect(0, 0, 8000, 600)}, w), 30.0, 0.5);
  EXPECT_LT(narrowArea({rect(0, 0, 8000, 1200)}, w), 0.25);
  // A neck of one width between two blocks: the neck goes.
  const CPaths neck = united({square(0, 0, 2400), square(3600, 0, 2400), rect(2000, 1000, 2000, 400)});
  EXPECT_GT(narrowArea(neck, w), 2.0);
  EXPECT_FALSE(PathTools::provenWide(neck, w));
  // Nothing to prove in an empty region, nor at no width.
  EXPECT_FALSE(PathTools::provenWide({}, w));
  EXPECT_FALSE(PathTools::provenWide({square(0, 0, 40000)}, 0.0));
  EXPECT_FALSE(PathTools::provenWide({square(0, 0, 40000)}, -w));
  EXPECT_FALSE(PathTools::provenWide({square(0, 0, 40000)}, std::nan("")));
  EXPECT_FALSE(PathTools::provenWide({square(0, 0, 40000)}, HUGE_VAL));
  EXPECT_TRUE(PathTools::provenWide({square(0, 0, 40000)}, w));
  // Far from the origin and spread over a huge box, as a tiny one beside.
  EXPECT_TRUE(PathTools::provenWide({square(-4000000000000LL, 0, 40000), square(4000000000000LL, 0, 40000)}, w));
  EXPECT_FALSE(PathTools::provenWide({square(-4000000000000LL, 0, 40000), square(4000000000000LL, 0, 500)}, w));
  // A spike folded back on itself, and a contour touching itself at a
  // corner (two squares sharing it).
  EXPECT_FALSE(PathTools::provenWide({pts({{0, 0}, {8000, 0}, {8000, 4000}, {9000, 4000}, {8000, 4000}, {0, 4000}})}, w));
  EXPECT_FALSE(PathTools::provenWide({pts({{0, 0}, {4000, 0}, {4000, 4000}, {8000, 4000}, {8000, 8000}, {4000, 8000},
                                           {4000, 4000}, {0, 4000}})},
                                      w));
  // Degenerate contours prove nothing.
  EXPECT_FALSE(PathTools::provenWide({pts({{0, 0}, {100, 0}, {100, 0}})}, w));
}

// Random star-shaped regions: a small sample here; ZZ_NARROW_PROPERTY_RUNS
// asks for more.
TEST(PathToolsNarrowParts, ProofHoldsOnRandomRegions)
{
  int runs = 300;
  if (const char *asked = std::getenv("ZZ_NARROW_PROPERTY_RUNS")) {
    runs = std::max(1, std::atoi(asked));
  }
  std::mt19937 rng(20261216u);
  int proven = 0;
  for (int i = 0; i < runs; ++i) {
    const double w = i % 3 == 0 ? 100.0 : 400.0;
    const CPaths region = randomRegion(rng, w);
    if (region.empty() || !PathTools::provenWide(region, w)) {
      continue;
    }
    ++proven;
    EXPECT_LT(narrowArea(region, w), 0.25) << "run " << i;
  }
  RecordProperty("proven", proven);
  // About a third of them hold no narrow part the proof sees.
  EXPECT_GE(proven, runs / 6);
}
