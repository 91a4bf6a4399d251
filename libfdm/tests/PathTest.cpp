// Path: kind flags, the record's constructors, the read-only IPath answers, the
// conversion of a plugin's path, and the preview colour table.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "clipper.hpp"

#include "Path.h"
#include "PathTypePreviewColors.h"
#include "PluginPath.h"

#include "PathModelTestSupport.h"

using namespace pathtest;
using V = KorvanInterface::IPath::t_Vertex;

// The values are spelled out as literals so that renumbering a flag in the header fails here.
// Flags combine with bitwise or, so apart from 0 for e_Undefined each takes one bit of its own.
TEST(PathType, FlagValues)
{
  const std::vector<std::pair<int32_t, int32_t>> cases = {
    {PathType::e_Undefined, 0},        {PathType::e_Travel, 2},         {PathType::e_Perimeter, 0x4},
    {PathType::e_Infill, 0x8},         {PathType::e_GapFill, 0x10},     {PathType::e_Shell, 0x20},
    {PathType::e_Support, 0x40},       {PathType::e_Bridge, 0x80},      {PathType::e_Raft, 0x100},
    {PathType::e_Brim, 0x200},         {PathType::e_Shield, 0x400},     {PathType::e_Tower, 0x800},
    {PathType::e_Visible, 0x1000},     {PathType::e_FreeZipper, 0x2000}, {PathType::e_NoRetract, 0x4000},
    {PathType::e_TravelAbove, 0x8000}, {PathType::e_Cavity, 0x10000},   {PathType::e_Cover, 0x20000},
    {PathType::e_PrimeAtStart, 0x40000}, {PathType::e_Ironing, 0x80000},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.first, c.second);
  }
  // The script names carry the same values, each flag once.
  int32_t all = 0;
  for (const PathType::Entry &e : PathType::entries()) {
    // `all` gathers the bits of the entries met so far, so a non-zero result means this entry
    // reuses a bit. An entry of value 0 passes, as it overlaps nothing.
    EXPECT_EQ(all & e.value, 0) << e.name;
    all |= e.value;
  }
  // Positions in entries() matter too: 18 and 4 are also the places of these two flags in the
  // table above, counting e_Undefined as 0.
  EXPECT_EQ(PathType::entries()[18].value, PathType::e_PrimeAtStart);
  EXPECT_STREQ(PathType::entries()[18].name, "PrimeAtStart");
  EXPECT_STREQ(PathType::entries()[4].name, "GapFill");
}

TEST(Path, SystemPathAnswersBuiltInAttributesOnly)
{
  // The arguments after the type are tool -1, region 4, not reversed, flow 1.5 and speed 0.25. The
  // lowest int is written as a subtraction because 2147483648 does not fit in an int literal.
  Path p(points({{-5, 3}, {2147483647, -2147483647 - 1}}), PathType::e_Infill | PathType::e_Visible, -1, 4, false,
         1.5f, 0.25f);
  EXPECT_EQ(pathNames(p), std::vector<std::string>({"flow_multiplier", "speed_multiplier"}));
  EXPECT_EQ(p.pathAttributeIndex("flow_multiplier"), 0);
  EXPECT_EQ(p.pathAttributeIndex("speed_multiplier"), 1);
  EXPECT_EQ(p.pathAttributeIndex("w"), -1);
  EXPECT_EQ(p.pathAttributeIndex("zoffset"), -1);
  // 1.5 and 0.25 are exact in binary, so the float members can be compared with doubles without a
  // tolerance.
  EXPECT_EQ(pathValue(p, 0), 1.5);
  EXPECT_EQ(pathValue(p, 1), 0.25);
  // With no custom attributes, 2 is one past the last index. -1 is what a failed name lookup
  // returns, so using that result unchecked throws instead of reading some value.
  EXPECT_THROW(pathValue(p, 2), std::out_of_range);
  EXPECT_THROW(pathValue(p, -1), std::out_of_range);

  EXPECT_TRUE(vertexNames(p).empty());
  EXPECT_EQ(p.perVertexAttributeIndex("zoffset"), -1);
  // The same name can exist at both levels. The path has a flow multiplier, but its per-vertex
  // array is empty, so the per-vertex lookup answers -1.
  EXPECT_EQ(p.perVertexAttributeIndex("flow_multiplier"), -1);

  EXPECT_EQ(p.getTool(), -1);
  // The tool can be changed on a system path, unlike the type, vertices and attributes, whose
  // setters raise Fatal in PluginMistakesRaiseFatal.
  p.setTool(2);
  EXPECT_EQ(p.getTool(), 2);
  EXPECT_EQ(p.getType(), 0x1008);
  EXPECT_FALSE(p.isPluginPath());
  EXPECT_FALSE(p.isCyclic());
  EXPECT_FALSE(p.isPerimeter());
  EXPECT_EQ(p.m_RegionId, 4);
  EXPECT_FALSE(p.m_Reversed);
  EXPECT_FALSE(p.m_HasRatios);
  // Vertices come back with z = 0, sign-extended.
  EXPECT_EQ(p.vertex(0), V(-5, 3, 0));
  EXPECT_EQ(p.vertex(1), V(2147483647, -2147483648LL, 0));
}

TEST(Path, BuiltInPerVertexArraysAreListedWhenFilled)
{
  Path p = square();
  // One value for each of the five outline points: the square repeats its first point at the end,
  // so the last value belongs to the same corner as the first.
  p.flow() = {1.0f, 0.5f, 0.25f, 0.125f, 1.0f};
  p.slopeB() = {0, 1, 2, 3, 0};
  EXPECT_EQ(vertexNames(p), std::vector<std::string>({"flow_multiplier", "slopeB"}));
  EXPECT_EQ(p.perVertexAttributeIndex("flow_multiplier"), 0);
  // An index is a fixed slot, not a position in the list of names: slopeB is listed second yet
  // keeps index 3, because the empty zoffset and slopeA still hold slots 1 and 2.
  EXPECT_EQ(p.perVertexAttributeIndex("slopeB"), 3);
  EXPECT_EQ(p.perVertexAttributeIndex("zoffset"), -1);
  EXPECT_EQ(vertexValues(p, 0), std::vector<double>({1.0, 0.5, 0.25, 0.125, 1.0}));
  EXPECT_EQ(vertexValues(p, 3), std::vector<double>({0, 1, 2, 3, 0}));
  EXPECT_TRUE(p.isPerimeter());
  EXPECT_FALSE(p.hasFreeZipper());
}

// What plugins (and scripts) can get wrong raises Fatal instead of ending the process.
TEST(Path, PluginMistakesRaiseFatal)
{
  Path p = square();
  double value = 0.0;
  // Each row pairs the condition text expected in the message with the call that must fail. All
  // rows share one path, so a refused call must leave it as it was for the rows that follow.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
    {"false", [&] { p.setType(1); }},
    {"false", [&] { p.setVertices({V(0, 0, 0), V(1, 1, 0)}, false); }},
    {"false", [&] { p.addPathAttribute("w"); }},
    {"false", [&] { p.addPerVertexAttribute("w"); }},
    {"false", [&] { p.setPathAttributeValue(0, 2.0); }},
    {"false", [&] { p.setPerVertexAttributeValue(0, 0, 2.0); }},
    {"vidx >= 0 && vidx < (int)m_Outline.size()", [&] { p.vertex(5); }},
    {"vidx >= 0 && vidx < (int)m_Outline.size()", [&] { p.vertex(-1); }},
    {"vertex_idx >= 0 && vertex_idx < (int)m_Outline.size()", [&] { p.perVertexAttributeValue(0, 5, value); }},
    {"!m_Flow.empty()", [&] { p.perVertexAttributeValue(0, 0, value); }},
    {"!m_ZOffset.empty()", [&] { p.perVertexAttributeValue(1, 0, value); }},
    {"!m_SlopeA.empty()", [&] { p.perVertexAttributeValue(2, 0, value); }},
    {"!m_SlopeB.empty()", [&] { p.perVertexAttributeValue(3, 0, value); }},
    {"!m_SlopeC.empty()", [&] { p.perVertexAttributeValue(4, 0, value); }},
  };
  for (const auto &c : cases) {
    const std::string message = fatalOf(c.second);
    EXPECT_TRUE(carries(message, c.first)) << c.first << " / " << message;
  }
  // 0 to 4 are the built-in slots, whose empty arrays raise Fatal above. Indexes outside them, on
  // a path without custom attributes, raise out_of_range instead.
  EXPECT_THROW(p.perVertexAttributeValue(5, 0, value), std::out_of_range);
  EXPECT_THROW(p.perVertexAttributeValue(-1, 0, value), std::out_of_range);
  // The refused setType(1) and the two-point setVertices left no trace: the type and all five
  // points are unchanged.
  EXPECT_EQ(p.getType(), PathType::e_Perimeter);
  EXPECT_EQ(p.vertexCount(), 5);
}

TEST(PathDeathTest, NegativeOrNaNMultiplierFailsItsAssertion)
{
  // EXPECT_EXIT runs the constructor in a child process and matches its error output, so the exit
  // with code 255 does not end the test run.
  EXPECT_EXIT(Path(points({{0, 0}}), 0, 0, -1, false, -1.0f, 1.0f), testing::ExitedWithCode(255),
              "flowMul >= 0.0f");
  // Every ordered comparison with NaN is false, so the check has to ask for `>= 0`; a test that
  // rejects `< 0` would let NaN through.
  EXPECT_EXIT(Path(points({{0, 0}}), 0, 0, -1, false, 1.0f, std::nanf("")), testing::ExitedWithCode(255),
              "speedMul >= 0.0f");
}

TEST(Path, FromClipperPathKeepsXAndY)
{
  ClipperLib::Path cp;
  // The z values 99 and 98 differ from the region argument 7, so a region id taken from the points
  // would show up below.
  cp.push_back(ClipperLib::IntPoint(1, 2, 99));
  cp.push_back(ClipperLib::IntPoint(-3, 4, 98));
  Path p(cp, PathType::e_Shell, 1, 7, false);
  EXPECT_EQ(p.outline(), points({{1, 2}, {-3, 4}}));
  EXPECT_EQ(p.m_RegionId, 7);
  EXPECT_EQ(p.getTool(), 1);
  EXPECT_EQ(p.m_FlowMultiplier, 1.0f);
  EXPECT_TRUE(p.flow().empty());
}

TEST(Path, CopyIsDeep)
{
  Path a = square();
  a.zOffset() = {0, 1, 2, 3, 0};
  Path b(a);
  // Writes go to the copy and the checks read the original, so storage shared between the two
  // would show (9, 9) and 5 there.
  b.outline()[1] = v2i(9, 9);
  b.zOffset()[1] = 5;
  EXPECT_EQ(a.outline()[1], v2i(1, 0));
  EXPECT_EQ(a.zOffset()[1], 1);
}

namespace {

// A plugin path: closed triangle at z 7, path attributes "flow_multiplier" 1.2
// and "w" 2.5, per-vertex "flow_multiplier" 0.7 and custom "h" (vertex * 10).
KorvanInterface::Path pluginTriangle()
{
  KorvanInterface::Path p;
  p.setVertices({V(0, 0, 7), V(100, 0, 7), V(0, 100, 7)}, true);
  p.setType(PathType::e_Infill);
  p.setTool(3);
  // Adding an attribute returns its index, which goes straight into the setter.
  p.setPathAttributeValue(p.addPathAttribute("flow_multiplier"), 1.2);
  p.setPathAttributeValue(p.addPathAttribute("w"), 2.5);
  const int flow = p.addPerVertexAttribute("flow_multiplier");
  const int h = p.addPerVertexAttribute("h");
  // The vertices must be set before this loop, since their count bounds it. It reaches 3 for the
  // closed triangle, as the repeated first point counts: "h" becomes 0, 10, 20, 30.
  for (int v = 0; v < p.vertexCount(); ++v) {
    p.setPerVertexAttributeValue(flow, v, 0.7);
    p.setPerVertexAttributeValue(h, v, 10.0 * v);
  }
  return p;
}

} // namespace

TEST(Path, FromPluginPathPicksBuiltInsAndIndexesCustomAttributes)
{
  const KorvanInterface::Path plugin = pluginTriangle();
  const Path p(static_cast<const KorvanInterface::IPath &>(plugin));

  EXPECT_TRUE(p.isPluginPath());
  EXPECT_TRUE(p.isCyclic());
  EXPECT_EQ(p.getType(), PathType::e_Infill);
  EXPECT_EQ(p.getTool(), 3);
  EXPECT_EQ(p.m_RegionId, -1);
  // An assertion rather than an expectation, because outline()[3] below would read past the end of
  // a shorter outline. The 4 is three corners plus the repeated first.
  ASSERT_EQ(p.vertexCount(), 4);
  EXPECT_EQ(p.vertex(1), V(100, 0, 0)); // z dropped
  EXPECT_EQ(p.outline()[3], p.outline()[0]);

  EXPECT_EQ(p.m_FlowMultiplier, 1.2f);
  // The plugin set no speed, so the neutral 1 stands in, and "speed_multiplier" is still listed
  // among the names.
  EXPECT_EQ(p.m_SpeedMultiplier, 1.0f);
  EXPECT_EQ(p.flow(), std::vector<float>(4, 0.7f));
  EXPECT_TRUE(p.zOffset().empty());

  EXPECT_EQ(pathNames(p), std::vector<std::string>({"flow_multiplier", "speed_multiplier", "w"}));
  EXPECT_EQ(p.pathAttributeIndex("w"), 2);
  EXPECT_EQ(pathValue(p, 2), 2.5);
  // The multiplier is held as a float: 1.2f read back as a double is about 1.20000005, some 5e-8
  // off, hence the tolerance.
  EXPECT_NEAR(pathValue(p, 0), 1.2, 1e-7);

  EXPECT_EQ(vertexNames(p), std::vector<std::string>({"flow_multiplier", "h"}));
  // Custom per-vertex attributes are numbered after the five built-in slots, so "h" has index 5
  // although it is listed second. Custom path attributes start at 2 in the same way.
  EXPECT_EQ(p.perVertexAttributeIndex("h"), 5);
  EXPECT_EQ(p.perVertexAttributeIndex("zoffset"), -1);
  EXPECT_EQ(vertexValues(p, 5), std::vector<double>({0, 10, 20, 30}));
}

TEST(Path, PluginCopyOfASystemPathListsTheMultipliers)
{
  Path system = square(10);
  system.m_SpeedMultiplier = 0.5f;
  system.zOffset() = {0, 0.1, 0.2, 0.3, 0};
  const KorvanInterface::Path copy(static_cast<const KorvanInterface::IPath &>(system));
  EXPECT_EQ(pathNames(copy), std::vector<std::string>({"flow_multiplier", "speed_multiplier"}));
  // The plugin copy's index is looked up by name, while the system path converted back below must
  // use the fixed enum slots.
  EXPECT_EQ(pathValue(copy, copy.pathAttributeIndex("speed_multiplier")), 0.5);
  EXPECT_EQ(vertexNames(copy), std::vector<std::string>({"zoffset"}));

  // And back: a system path again, equal in what it carries.
  const Path back(static_cast<const KorvanInterface::IPath &>(copy));
  // Equal outlines also show that closing is not applied twice: the five points of the square do
  // not become six.
  EXPECT_EQ(back.outline(), system.outline());
  EXPECT_EQ(back.zOffset(), system.zOffset());
  EXPECT_EQ(back.m_SpeedMultiplier, 0.5f);
  EXPECT_EQ(pathNames(back), std::vector<std::string>({"flow_multiplier", "speed_multiplier"}));
  EXPECT_EQ(vertexNames(back), std::vector<std::string>({"zoffset"}));
  EXPECT_EQ(back.perVertexAttributeIndex("zoffset"), Path::e_VertexZOffset);
  EXPECT_EQ(back.pathAttributeIndex("speed_multiplier"), Path::e_SpeedMultiplier);
  EXPECT_EQ(pathValue(back, Path::e_SpeedMultiplier), 0.5);
  EXPECT_THROW(pathValue(back, Path::e_FirstCustomPathAttribute), std::out_of_range);
  // Built-in attributes alone need no tables: the copy is as small as the
  // path it came from.
  EXPECT_TRUE(back.m_Attribs.empty() && back.m_AttribValues.empty());
  EXPECT_TRUE(back.m_PerVertexAttribs.empty() && back.m_PerVertexAttribValues.empty());
  const KorvanInterface::Path plugin = pluginTriangle();
  const Path custom(static_cast<const KorvanInterface::IPath &>(plugin));
  // The tables are sized to be indexed by attribute index directly: "w" at 2 makes three entries,
  // and "h" at 5 makes six, built-in slots included.
  EXPECT_EQ(custom.m_AttribValues.size(), 3u);
  EXPECT_EQ(custom.m_PerVertexAttribValues.size(), 6u);
}

TEST(Path, CopiesItsCustomTablesAndIsSmallWithout)
{
  const KorvanInterface::Path plugin = pluginTriangle();
  const Path custom(static_cast<const KorvanInterface::IPath &>(plugin));
  // Stops the test here if the table is empty, since front() on an empty vector is undefined.
  ASSERT_FALSE(custom.m_PerVertexAttribValues.empty());
  Path copy = custom;
  copy.m_PerVertexAttribValues.front().assign(copy.m_Outline.size(), 42.0);
  copy.m_Attribs["extra"] = 9;
  EXPECT_NE(copy.m_PerVertexAttribValues.front(), custom.m_PerVertexAttribValues.front());
  EXPECT_EQ(custom.m_Attribs.count("extra"), 0u);
  EXPECT_EQ(custom.m_AttribValues.size(), 3u);
  // A print holds every path of every layer until its G-code is written:
  // the four tables of a path without custom attributes take a pointer each.
  EXPECT_LE(sizeof(Path), 232u);
}

TEST(PathTypePreviewColors, LookupIterationAndWrites)
{
  PathTypePreviewColors &colors = PathTypePreviewColors::instance();
  EXPECT_EQ(colors.at("Seam"), v3f(1.0f, 0.0f, 1.0f));
  EXPECT_EQ(colors.at("Gapfill"), v3f(0.098f, 0.267f, 0.541f));
  // Keys are case-sensitive and differ from the PathType script names: the flag is "GapFill", the
  // colour "Gapfill". A script name therefore cannot be used as a key unchecked.
  EXPECT_THROW(colors.at("GapFill"), std::out_of_range);
  EXPECT_THROW(colors.at("seam"), std::out_of_range);
  EXPECT_THROW(colors.index("Nozzle"), std::out_of_range);

  std::vector<std::string> order;
  for (const auto &entry : colors) {
    order.push_back(entry.first);
  }
  EXPECT_EQ(order, std::vector<std::string>({"Cover", "Shell", "Infill", "Gapfill", "Travel", "Retract", "Brim",
                                             "Raft", "Spiral", "Seam", "Bridge", "Support", "Ironing", "Perimeter",
                                             "Tower", "Shield"}));
  // index() gives the position in iteration order, so a reordered table changes both this number
  // and the list above.
  EXPECT_EQ(colors.index("Perimeter"), 13);
  EXPECT_EQ(order[13], "Perimeter");

  // The table is one instance shared by the whole process, so the colour is saved by value and put
  // back for later tests. The check in between is an expectation, not an assertion, so the restore
  // runs even when it fails.
  const v3f saved = colors.at("Tower");
  colors.at("Tower") = v3f(0.1f, 0.2f, 0.3f);
  EXPECT_EQ(PathTypePreviewColors::instance().at("Tower"), v3f(0.1f, 0.2f, 0.3f));
  colors.at("Tower") = saved;
}
