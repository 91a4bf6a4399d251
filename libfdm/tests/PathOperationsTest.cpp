// Path operations: append, subdivide, rotateStart and reversePaths keep every
// per-vertex value with its vertex and every array empty or one per vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Path.h"
#include "PluginPath.h"

#include "PathModelTestSupport.h"

using namespace pathtest;
using V = KorvanInterface::IPath::t_Vertex;

namespace {

// Runs the path operations on small hand-made paths and compares the outlines and per-vertex
// arrays with values worked out by hand. Plain paths come from point lists, while pluginSquare
// goes through the IPath interface so that custom attributes meet the same operations. The
// operations change their path in place, so a test that needs the earlier state copies it first.
// Failed assertions end the process with code 255, hence the death tests.
Path segment(int length)
{
  return Path(points({{0, 0}, {length, 0}}), PathType::e_Infill, 0, -1, false);
}

// Every per-vertex array is empty or one value per vertex.
void expectConsistent(Path &p)
{
  // The outline of a closed path includes the repeated first vertex, so an array of the side-10
  // square needs five values, not four.
  const size_t n = p.outline().size();
  p.forEachPerVertexArray([&](const auto &a) { EXPECT_TRUE(a.empty() || a.size() == n) << a.size() << " vs " << n; });
}

// A plugin-made closed square of side 10 with a custom per-vertex "h"
// (vertex * 10) and z offsets (vertex).
Path pluginSquare()
{
  KorvanInterface::Path plugin;
  plugin.setVertices({V(0, 0, 0), V(10, 0, 0), V(10, 10, 0), V(0, 10, 0)}, true);
  const int h = plugin.addPerVertexAttribute("h");
  const int z = plugin.addPerVertexAttribute("zoffset");
  // Only the four distinct corners get values; the converted path has a fifth, closing vertex that
  // carries those of vertex 0.
  for (int v = 0; v < 4; ++v) {
    plugin.setPerVertexAttributeValue(h, v, 10.0 * v);
    plugin.setPerVertexAttributeValue(z, v, v);
  }
  return Path(static_cast<const KorvanInterface::IPath &>(plugin));
}

} // namespace

TEST(PathSubdivide, InnerPointsAreRoundedFractions)
{
  Path p = segment(10);
  // Length 10 with step 3 gives three pieces of 3.33, so a piece may exceed the step; the cuts at
  // 3.33 and 6.67 round to 3 and 7.
  p.subdivide(3.0);
  EXPECT_EQ(p.outline(), points({{0, 0}, {3, 0}, {7, 0}, {10, 0}}));
}

TEST(PathSubdivide, FlowIsInterpolated)
{
  Path p = segment(10);
  // Step 5 halves the segment, so the new vertex gets the mean of both ends: 1.5 and -0.5. An
  // empty array stays empty.
  p.flow() = {1.0f, 2.0f};
  p.zOffset() = {0.0, -1.0};
  p.subdivide(5.0);
  EXPECT_EQ(p.outline(), points({{0, 0}, {5, 0}, {10, 0}}));
  EXPECT_EQ(p.flow(), std::vector<float>({1.0f, 1.5f, 2.0f}));
  EXPECT_EQ(p.zOffset(), std::vector<double>({0.0, -0.5, -1.0}));
  EXPECT_TRUE(p.slopeA().empty());
}

TEST(PathSubdivide, NegativeHalvesRoundAwayFromZero)
{
  Path p(points({{0, 0}, {-10, 5}}), 0, 0, -1, false);
  p.subdivide(2.5); // length 11.18: 4 pieces
  // The quarter points are (-2.5, 1.25), (-5, 2.5) and (-7.5, 3.75); the halves go to -3, 3 and
  // -8.
  EXPECT_EQ(p.outline(), points({{0, 0}, {-3, 1}, {-5, 3}, {-8, 4}, {-10, 5}}));
}

TEST(PathSubdivide, NothingChangesWhenNoSegmentIsCutOrTheStepIsUnusable)
{
  // 11 is longer than a side, and 1e-300 would ask for about 1e301 pieces, more than an int can
  // count.
  const double steps[] = {11.0, 1e30, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(), 1e-300};
  for (double step : steps) {
    Path p = square(10);
    p.flow() = {1, 1, 1, 1, 1};
    p.subdivide(step);
    EXPECT_EQ(p.outline(), square(10).outline()) << step;
    EXPECT_EQ(p.flow().size(), 5u) << step;
  }
  Path empty(std::vector<v2i>(), 0, 0, -1, false);
  empty.subdivide(1.0);
  EXPECT_TRUE(empty.outline().empty());
  Path single(points({{4, 4}}), 0, 0, -1, false);
  single.subdivide(1.0);
  EXPECT_EQ(single.outline(), points({{4, 4}}));
}

TEST(PathSubdivide, ClosedPathStaysClosedWithCustomAttributes)
{
  Path p = pluginSquare();
  p.subdivide(5.0);
  // Four sides cut in two give eight pieces and nine vertices. The last midpoint lies between 30
  // and the closing 0, hence 15.
  ASSERT_EQ(p.vertexCount(), 9);
  EXPECT_EQ(p.outline().front(), p.outline().back());
  EXPECT_EQ(vertexValues(p, p.perVertexAttributeIndex("h")),
            std::vector<double>({0, 5, 10, 15, 20, 25, 30, 15, 0}));
  EXPECT_EQ(p.zOffset(), std::vector<double>({0, 0.5, 1, 1.5, 2, 2.5, 3, 1.5, 0}));
  expectConsistent(p);
}

TEST(PathRotateStart, SquareByTwo)
{
  Path p = square();
  p.flow() = {0.0f, 1.0f, 2.0f, 3.0f, 0.0f};
  // Vertex 2 becomes both first and last: the old closing duplicate goes and a new one is added,
  // so the flow still has five values.
  p.rotateStart(2);
  EXPECT_EQ(p.outline(), points({{1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}}));
  EXPECT_EQ(p.flow(), std::vector<float>({2.0f, 3.0f, 0.0f, 1.0f, 2.0f}));

  Path q = pluginSquare();
  q.rotateStart(3);
  EXPECT_EQ(vertexValues(q, q.perVertexAttributeIndex("h")), std::vector<double>({30, 0, 10, 20, 30}));
  EXPECT_EQ(q.zOffset(), std::vector<double>({3, 0, 1, 2, 3}));
  expectConsistent(q);

  Path r = square();
  r.rotateStart(0);
  EXPECT_EQ(r.outline(), square().outline());
}

TEST(PathRotateStartDeathTest, OpenPathFailsItsAssertion)
{
  // Even a rotation by 0, which changes nothing on a closed path, fails on an open one. The
  // pattern is a regular expression, so the parentheses are escaped.
  EXPECT_EXIT(segment(3).rotateStart(0), testing::ExitedWithCode(255), "isCyclic\\(\\)");
}

TEST(ReversePaths, TwiceRestoresEverything)
{
  std::vector<Path::Ptr> paths = {Path::Ptr(new Path(square(2))), Path::Ptr(new Path(pluginSquare())),
                                  Path::Ptr(new Path(segment(4)))};
  paths[0]->slopeC() = {1, 2, 3, 4, 1};
  // Raw pointers show that the entries themselves change places; the copies below keep the
  // contents, since the paths are reversed in place.
  const std::vector<Path *> order = {paths[0].raw(), paths[1].raw(), paths[2].raw()};
  const Path first = *paths[0];
  const Path second = *paths[1];

  reversePaths(paths);
  EXPECT_EQ(paths[0].raw(), order[2]);
  EXPECT_EQ(paths[2].raw(), order[0]);
  EXPECT_EQ(paths[0]->outline(), points({{4, 0}, {0, 0}}));
  EXPECT_EQ(paths[2]->slopeC(), std::vector<double>({1, 4, 3, 2, 1}));
  EXPECT_EQ(vertexValues(*paths[1], 5), std::vector<double>({0, 30, 20, 10, 0}));
  for (const Path::Ptr &p : paths) {
    EXPECT_TRUE(p->m_Reversed);
  }

  reversePaths(paths);
  EXPECT_EQ(paths[0].raw(), order[0]);
  EXPECT_EQ(paths[0]->outline(), first.outline());
  EXPECT_EQ(paths[0]->slopeC(), first.slopeC());
  EXPECT_EQ(paths[1]->m_PerVertexAttribValues, second.m_PerVertexAttribValues);
  for (const Path::Ptr &p : paths) {
    EXPECT_FALSE(p->m_Reversed);
  }
}

TEST(ReversePaths, NullEntryThrowsBeforeAnythingChanges)
{
  // The null entry comes second, so an unchanged first path shows that the whole list is checked
  // before any path is reversed.
  std::vector<Path::Ptr> paths = {Path::Ptr(new Path(segment(4))), Path::Ptr()};
  const std::string message = fatalOf([&] { reversePaths(paths); });
  EXPECT_EQ(message.rfind("Invalid pointer !, file ", 0), 0u) << message;
  EXPECT_FALSE(paths[0]->m_Reversed);
  EXPECT_EQ(paths[0]->outline(), points({{0, 0}, {4, 0}}));
}

TEST(PathAppend, ToAnEmptyPathCopiesVerticesAndArrays)
{
  Path empty(std::vector<v2i>(), PathType::e_Travel, 2, -1, false, 0.5f, 1.0f);
  Path other = segment(5);
  other.flow() = {0.25f, 0.75f};
  other.slopeA() = {1, 2};
  empty.append(other);
  EXPECT_EQ(empty.outline(), other.outline());
  EXPECT_EQ(empty.flow(), other.flow());
  EXPECT_EQ(empty.slopeA(), other.slopeA());
  EXPECT_EQ(empty.getType(), PathType::e_Travel);
  EXPECT_EQ(empty.getTool(), 2);
  EXPECT_EQ(empty.m_FlowMultiplier, 0.5f);
}

TEST(PathAppend, ArraysOnOneSideOnlyAreCompletedWithNeutralValues)
{
  Path a = segment(5);
  a.flow() = {0.5f, 0.5f};
  // This path starts where the first ends, yet (5, 0) is kept twice: 2 + 3 vertices give 5.
  // Missing flow is filled with 1, missing z offset with 0.
  Path b(points({{5, 0}, {5, 5}, {0, 5}}), 0, 0, -1, false);
  b.zOffset() = {1, 2, 3};
  a.append(b);
  EXPECT_EQ(a.vertexCount(), 5);
  EXPECT_EQ(a.flow(), std::vector<float>({0.5f, 0.5f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(a.zOffset(), std::vector<double>({0, 0, 1, 2, 3}));
  expectConsistent(a);
}

TEST(PathAppend, PluginPathsWithTheSameCustomAttributes)
{
  Path a = pluginSquare();
  const Path b = pluginSquare();
  a.append(b);
  EXPECT_EQ(a.vertexCount(), 10);
  EXPECT_EQ(vertexValues(a, 5), std::vector<double>({0, 10, 20, 30, 0, 0, 10, 20, 30, 0}));
  expectConsistent(a);

  // A system path appended to a plugin path: the custom values are padded.
  a.append(segment(3));
  EXPECT_EQ(a.vertexCount(), 12);
  EXPECT_EQ(vertexValues(a, 5).back(), 0.0);
  expectConsistent(a);
}

TEST(PathAppendDeathTest, MismatchedCustomAttributesFailTheirAssertions)
{
  KorvanInterface::Path plugin;
  plugin.setVertices({V(0, 0, 0), V(1, 0, 0)}, false);
  plugin.setPathAttributeValue(plugin.addPathAttribute("w"), 1.0);
  // Converted before w changes to 2. The first death test appends to a path that lacks w, the
  // second joins two paths whose w differs, 1 against 2.
  const Path withW(static_cast<const KorvanInterface::IPath &>(plugin));
  plugin.setPathAttributeValue(0, 2.0);
  const Path otherW(static_cast<const KorvanInterface::IPath &>(plugin));

  EXPECT_EXIT(segment(1).append(withW), testing::ExitedWithCode(255), "ASSERT FAILED\\*\\* false");
  EXPECT_EXIT(Path(withW).append(otherW), testing::ExitedWithCode(255), "m_AttribValues.at");
}
