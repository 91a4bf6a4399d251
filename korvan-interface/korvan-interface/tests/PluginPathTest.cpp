// KorvanInterface::Path, the plugin-side path: vertices, attributes, copies
// through IPath, and the checks that raise Fatal for a plugin's or a script's
// mistakes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"

#include "PluginPath.h"

using KorvanInterface::IPath;
using V = IPath::t_Vertex;

namespace {

std::vector<std::string> pathNames(const IPath &p)
{
  // The leftover entry shows whether the call replaces the list; if it appended, "stale" would
  // appear in the comparisons.
  std::vector<std::string> names = {"stale"};
  p.pathAttributeNames(names);
  return names;
}

// The per-vertex counterpart, with the same leftover entry.
std::vector<std::string> vertexNames(const IPath &p)
{
  std::vector<std::string> names = {"stale"};
  p.perVertexAttributeNames(names);
  return names;
}

std::vector<double> values(const IPath &p, int attribute)
{
  // The loop runs over vertexCount, so for a closed path the closing value is included.
  std::vector<double> out;
  for (int v = 0; v < p.vertexCount(); ++v) {
    // Differs from the default 0.0, so a call that left the output unwritten would be noticed.
    double value = -1.0;
    p.perVertexAttributeValue(attribute, v, value);
    out.push_back(value);
  }
  return out;
}

// The Fatal message of f, or "" when it throws none.
template <typename F>
std::string fatalOf(F &&f)
{
  // Only Fatal is caught; another exception type escapes and makes the test fail.
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  // The empty text cannot begin with an expected expression, so a call that does not throw fails
  // the check in the caller.
  return "";
}

// Gives distinct points, so a mixed-up order would show: corners(3) is (0, 0, 0), (10, 1, 0), (20,
// 0, 0).
std::vector<V> corners(int n)
{
  std::vector<V> out;
  for (int i = 0; i < n; ++i) {
    out.emplace_back(i * 10, i % 2, 0);
  }
  return out;
}

} // namespace

TEST(PluginPath, DefaultIsEmptyOpenPluginPath)
{
  KorvanInterface::Path p;
  EXPECT_EQ(p.vertexCount(), 0);
  EXPECT_FALSE(p.isCyclic());
  EXPECT_TRUE(p.isPluginPath());
  EXPECT_EQ(p.getType(), 0);
  EXPECT_EQ(p.getTool(), 0);
  EXPECT_TRUE(pathNames(p).empty());
  EXPECT_TRUE(vertexNames(p).empty());
  // This flag needs 20 bits and would be lost in a 16-bit field.
  p.setType(0x80000);
  p.setTool(3);
  EXPECT_EQ(p.getType(), 0x80000);
  EXPECT_EQ(p.getTool(), 3);
}

TEST(PluginPath, CyclicTriangleStoresItsClosingVertex)
{
  KorvanInterface::Path p;
  p.setVertices({V(0, 0, 1), V(10, 0, 2), V(0, 10, 3)}, true);
  ASSERT_EQ(p.vertexCount(), 4);
  EXPECT_TRUE(p.isCyclic());
  EXPECT_EQ(p.vertex(3), p.vertex(0));
  EXPECT_EQ(p.vertex(1), V(10, 0, 2)); // z is kept on the plugin side

  // A second call replaces the vertices; the closing vertex of the triangle must not survive in
  // the open path.
  p.setVertices({V(0, 0, 0), V(5, 5, 0)}, false);
  EXPECT_EQ(p.vertexCount(), 2);
  EXPECT_FALSE(p.isCyclic());
}

TEST(PluginPath, PerVertexAttributeStartsAtZeroForEveryVertex)
{
  KorvanInterface::Path p;
  p.setVertices(corners(5), false);
  const int a = p.addPerVertexAttribute("a");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(values(p, a), std::vector<double>(5, 0.0));
  // Index 4 is the last of the five vertices, the upper end of the valid range.
  p.setPerVertexAttributeValue(a, 4, 2.5);
  EXPECT_EQ(values(p, a).back(), 2.5);
  EXPECT_EQ(p.perVertexAttributeIndex("a"), 0);
  EXPECT_EQ(p.perVertexAttributeIndex("b"), -1);
  EXPECT_EQ(vertexNames(p), std::vector<std::string>({"a"}));
}

TEST(PluginPath, RepeatedNameKeepsItsFirstIndex)
{
  KorvanInterface::Path p;
  EXPECT_EQ(p.addPathAttribute("w"), 0);
  // The value array grows to two entries while the name stays bound to entry 0. The value 4.0
  // written below is therefore found at 1 only, and entry 0 remains 0.0.
  EXPECT_EQ(p.addPathAttribute("w"), 1);
  EXPECT_EQ(p.pathAttributeIndex("w"), 0);
  EXPECT_EQ(p.pathAttributeIndex("x"), -1);
  p.setPathAttributeValue(1, 4.0);
  double value = -1.0;
  p.pathAttributeValue(0, value);
  EXPECT_EQ(value, 0.0);
  p.pathAttributeValue(1, value);
  EXPECT_EQ(value, 4.0);
  // Listed once because the names come from the map, not from the value array.
  EXPECT_EQ(pathNames(p), std::vector<std::string>({"w"}));
}

TEST(PluginPath, NamesAreListedInIndexOrder)
{
  KorvanInterface::Path p;
  p.setVertices(corners(3), false);
  // Not in alphabetical order, so a listing sorted by name would fail.
  for (const char *name : {"zeta", "alpha", "mid", "beta"}) {
    p.addPathAttribute(name);
    p.addPerVertexAttribute(name);
  }
  const std::vector<std::string> expected = {"zeta", "alpha", "mid", "beta"};
  EXPECT_EQ(pathNames(p), expected);
  EXPECT_EQ(vertexNames(p), expected);
}

// setVertices carries existing per-vertex attributes to the new vertices.
TEST(PluginPath, SetVerticesResizesPerVertexAttributes)
{
  KorvanInterface::Path p;
  // Four corners of a closed path are five stored vertices, so "h" gets five values. The loop
  // fills 0 to 3, and the closing entry 4 has to be written separately.
  p.setVertices(corners(4), true);
  const int h = p.addPerVertexAttribute("h");
  for (int v = 0; v < 4; ++v) {
    p.setPerVertexAttributeValue(h, v, v + 1.0);
  }
  p.setPerVertexAttributeValue(h, 4, 1.0); // closing value

  p.setVertices(corners(6), true);
  EXPECT_EQ(p.vertexCount(), 7);
  // From {1, 2, 3, 4, 1} the closing 1 is dropped, two zeros pad the values to six, and the first
  // value is appended again.
  EXPECT_EQ(values(p, h), std::vector<double>({1, 2, 3, 4, 0, 0, 1}));

  // Closed to open and shorter: the closing value goes, the rest is cut.
  p.setVertices(corners(3), false);
  EXPECT_EQ(values(p, h), std::vector<double>({1, 2, 3}));
  // Open to closed: the first value closes the loop.
  p.setVertices(corners(4), true);
  // The open {1, 2, 3} has no closing value to drop: it is padded to {1, 2, 3, 0} and then closed
  // with 1.
  EXPECT_EQ(values(p, h), std::vector<double>({1, 2, 3, 0, 1}));
  // The last vertex is reachable for reading and writing.
  p.setPerVertexAttributeValue(h, 4, 9.0);
  EXPECT_EQ(values(p, h).back(), 9.0);
}

TEST(PluginPath, CopyThroughTheInterfaceKeepsEverything)
{
  KorvanInterface::Path src;
  src.setVertices({V(0, 0, 7), V(100, 0, -7), V(100, 100, 0)}, true);
  src.setType(0x24);
  src.setTool(2);
  // The inner call registers the name and returns the index that the outer call writes to.
  src.setPathAttributeValue(src.addPathAttribute("speed_multiplier"), 0.5);
  src.setPathAttributeValue(src.addPathAttribute("w"), 3.0);
  const int z = src.addPerVertexAttribute("zoffset");
  for (int v = 0; v < src.vertexCount(); ++v) {
    // The closing value is about 0.3 while the first is 0, so a copy that rebuilt the closing
    // value instead of reading it would be caught.
    src.setPerVertexAttributeValue(z, v, 0.1 * v);
  }

  // The cast selects the constructor that reads through IPath. Passing src as it is would pick the
  // defaulted copy constructor, and the interface route would go untested.
  const KorvanInterface::Path copy(static_cast<const IPath &>(src));
  EXPECT_TRUE(copy.isCyclic());
  EXPECT_EQ(copy.getType(), 0x24);
  EXPECT_EQ(copy.getTool(), 2);
  ASSERT_EQ(copy.vertexCount(), 4);
  EXPECT_EQ(copy.vertex(0), V(0, 0, 7));
  EXPECT_EQ(copy.vertex(1), V(100, 0, -7));
  EXPECT_EQ(pathNames(copy), std::vector<std::string>({"speed_multiplier", "w"}));
  double value = 0.0;
  copy.pathAttributeValue(copy.pathAttributeIndex("w"), value);
  EXPECT_EQ(value, 3.0);
  // The index is looked up by name in the copy, because a copy does its own numbering.
  EXPECT_EQ(values(copy, copy.perVertexAttributeIndex("zoffset")), values(src, z));
}

// A plugin's or a script's mistakes raise Fatal with the checked expression.
TEST(PluginPath, BrokenPreconditionsRaiseFatal)
{
  KorvanInterface::Path p;
  struct Case
  {
    const char *expression;
    std::function<void()> call;
  };
  // The lambdas hold p by reference and run only in the loop below, while p still has no vertices.
  const std::vector<Case> beforeVertices = {
    {"path.size() > 1", [&] { p.setVertices({V(1, 2, 3)}, true); }},
    {"path.size() > 1", [&] { p.setVertices({}, false); }},
    {"!m_Path.empty()", [&] { p.addPerVertexAttribute("a"); }},
    {"idx >= 0 && idx < (int)m_Path.size()", [&] { p.vertex(0); }},
  };
  for (const Case &c : beforeVertices) {
    const std::string message = fatalOf(c.call);
    // rfind with position 0 is a prefix test: it yields 0 only if the message begins with the
    // expression. The file and line that follow are left open.
    EXPECT_EQ(message.rfind(std::string(c.expression) + ", file ", 0), 0u) << message;
  }

  // Now vertices 0 to 2 and attribute 0 of each kind are valid, so the indices 3, 1 and -1 below
  // lie just outside the ranges.
  p.setVertices(corners(3), false);
  p.addPerVertexAttribute("a");
  p.addPathAttribute("w");
  double value = 0.0;
  // The attribute index is checked before the vertex index; each per-vertex case breaks only one
  // of them, so the message names the intended check.
  const std::vector<Case> outOfRange = {
    {"idx >= 0 && idx < (int)m_Path.size()", [&] { p.vertex(3); }},
    {"idx >= 0 && idx < (int)m_Path.size()", [&] { p.vertex(-1); }},
    {"idx >= 0 && idx < (int)m_AttribValues.size()", [&] { p.pathAttributeValue(1, value); }},
    {"idx >= 0 && idx < (int)m_AttribValues.size()", [&] { p.setPathAttributeValue(-1, 1.0); }},
    {"attrib_idx >= 0 && attrib_idx < (int)m_PerVertexAttribValues.size()",
     [&] { p.perVertexAttributeValue(1, 0, value); }},
    {"attrib_idx >= 0 && attrib_idx < (int)m_PerVertexAttribValues.size()",
     [&] { p.setPerVertexAttributeValue(-1, 0, 1.0); }},
    {"vertex_idx >= 0 && vertex_idx < (int)m_Path.size()", [&] { p.perVertexAttributeValue(0, 3, value); }},
    {"vertex_idx >= 0 && vertex_idx < (int)m_Path.size()", [&] { p.setPerVertexAttributeValue(0, -1, 1.0); }},
  };
  for (const Case &c : outOfRange) {
    const std::string message = fatalOf(c.call);
    EXPECT_EQ(message.rfind(std::string(c.expression) + ", file ", 0), 0u) << message;
  }
  EXPECT_EQ(p.vertexCount(), 3); // nothing changed
}
