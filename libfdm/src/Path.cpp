/*
 * Copies a path in from the plugin interface or from plain outlines, and answers the read half of
 * that interface. Built-in attributes live in their own members and custom ones in name-to-index
 * tables with value lists beside them. The interface constructor fills the members first, because
 * the tables then take copies of them to occupy the built-in indices. Later reads by index go to
 * the live members for built-in indices and to the tables for the others, so index numbering must
 * agree between the name lists, the enum and the tables. The editing calls of the interface are
 * refused.
 */
#include "Path.h"

#include <algorithm>
#include <array>

#include "clipper.hpp"

#include "Cadmo/Errors/Assert.h"

#include "InterfaceChecks.h"
#include "PluginPath.h"

namespace {

// The position in this list is the attribute's index, so the order must follow AttributeIndex:
// "speed_multiplier" stands at 1, which is e_SpeedMultiplier. The per-vertex list below is tied to
// the e_Vertex values in the same way.
const std::array<const char *, 2> c_PathAttributeNames = {"flow_multiplier", "speed_multiplier"};
const std::array<const char *, 5> c_PerVertexAttributeNames = {"flow_multiplier", "zoffset", "slopeA", "slopeB",
                                                               "slopeC"};

// Returns the position in the list, or -1 for a custom name; callers use the sign alone to tell
// the two kinds apart.
int builtinPathAttribute(const std::string &name)
{
  for (size_t i = 0; i < c_PathAttributeNames.size(); ++i) {
    if (name == c_PathAttributeNames[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int builtinPerVertexAttribute(const std::string &name)
{
  for (size_t i = 0; i < c_PerVertexAttributeNames.size(); ++i) {
    if (name == c_PerVertexAttributeNames[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

} // namespace

Path::Path(const KorvanInterface::IPath &source)
{
  m_Type = source.getType();
  m_Tool = source.getTool();
  m_FromPlugin = source.isPluginPath();
  m_RegionId = -1;

  // A negative count is taken as zero, since resize would turn it into a huge unsigned size.
  const int count = std::max(0, source.vertexCount());
  m_Outline.resize(count);
  for (int i = 0; i < count; ++i) {
    const t_Vertex v = source.vertex(i);
    m_Outline[i] = v2i(static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]));
  }

  // Built-in per-vertex arrays, picked out by name.
  auto readArray = [&](const char *name, auto &array) {
    const int idx = source.perVertexAttributeIndex(name);
    // An attribute the source lacks leaves the array empty, which is how a Path says it carries no
    // such values.
    if (idx < 0) {
      return;
    }
    array.resize(count);
    for (int v = 0; v < count; ++v) {
      double value = 0.0;
      source.perVertexAttributeValue(idx, v, value);
      // The target type comes from the array itself: flow values are narrowed to float, the others
      // stay double.
      array[v] = static_cast<typename std::decay_t<decltype(array)>::value_type>(value);
    }
  };
  readArray("flow_multiplier", m_Flow);
  readArray("zoffset", m_ZOffset);
  readArray("slopeA", m_SlopeA);
  readArray("slopeB", m_SlopeB);
  readArray("slopeC", m_SlopeC);

  m_Cyclic = source.isCyclic();

  auto readMultiplier = [&](const char *name) {
    const int idx = source.pathAttributeIndex(name);
    // A source without the multiplier gets 1.0, the value that scales nothing.
    double value = 1.0;
    if (idx >= 0) {
      source.pathAttributeValue(idx, value);
    }
    return static_cast<float>(value);
  };
  m_FlowMultiplier = readMultiplier("flow_multiplier");
  m_SpeedMultiplier = readMultiplier("speed_multiplier");

  m_Reversed = false;
  m_Ratios = t_Ratios(0.0f);
  m_HasRatios = false;

  // The tables hold custom attributes only: a path without any (every path
  // the toolpath stages make) keeps them empty, as a path built here does.
  std::vector<std::string> names;
  std::vector<std::string> vertexNames;
  source.pathAttributeNames(names);
  source.perVertexAttributeNames(vertexNames);
  const auto custom = [](const std::vector<std::string> &list, int (*builtin)(const std::string &)) {
    return std::any_of(list.begin(), list.end(), [&](const std::string &name) { return builtin(name) < 0; });
  };
  if (!custom(names, builtinPathAttribute) && !custom(vertexNames, builtinPerVertexAttribute)) {
    return;
  }

  // Path attributes: the built-in indices first, then the custom names.
  m_Attribs.emplace("flow_multiplier", e_FlowMultiplier);
  m_Attribs.emplace("speed_multiplier", e_SpeedMultiplier);
  // Slots 0 and 1 are taken here, so the first custom attribute gets index 2,
  // e_FirstCustomPathAttribute.
  m_AttribValues = {m_FlowMultiplier, m_SpeedMultiplier};
  for (const std::string &name : names) {
    // Skips the built-in names, registered above, and a name the source lists twice.
    if (m_Attribs.count(name) != 0) {
      continue;
    }
    double value = 0.0;
    source.pathAttributeValue(source.pathAttributeIndex(name), value);
    // The index is the table size before the value is appended, so this must come before the
    // push_back.
    m_Attribs.emplace(name, static_cast<int32_t>(m_AttribValues.size()));
    m_AttribValues.push_back(value);
  }

  // Per-vertex attributes likewise.
  for (size_t i = 0; i < c_PerVertexAttributeNames.size(); ++i) {
    m_PerVertexAttribs.emplace(c_PerVertexAttributeNames[i], static_cast<int32_t>(i));
  }
  // Built through iterators because the flow values are float and the table holds double. An empty
  // array still takes its slot; without it the custom indices would not start at 5.
  m_PerVertexAttribValues.emplace_back(m_Flow.begin(), m_Flow.end());
  m_PerVertexAttribValues.push_back(m_ZOffset);
  m_PerVertexAttribValues.push_back(m_SlopeA);
  m_PerVertexAttribValues.push_back(m_SlopeB);
  m_PerVertexAttribValues.push_back(m_SlopeC);
  for (const std::string &name : vertexNames) {
    if (m_PerVertexAttribs.count(name) != 0) {
      continue;
    }
    const int idx = source.perVertexAttributeIndex(name);
    m_PerVertexAttribs.emplace(name, static_cast<int32_t>(m_PerVertexAttribValues.size()));
    // The reference holds only until the outer vector grows again, so it is taken afresh for each
    // name.
    std::vector<double> &values = m_PerVertexAttribValues.emplace_back(count, 0.0);
    for (int v = 0; v < count; ++v) {
      source.perVertexAttributeValue(idx, v, values[v]);
    }
  }
}

Path::Path(const std::vector<v2i> &outline, int32_t type, int32_t tool, int32_t regionId, bool cyclic)
  : m_Outline(outline), m_Type(type), m_Tool(tool), m_RegionId(regionId), m_Cyclic(cyclic)
{
}

Path::Path(const std::vector<v2i> &outline, int32_t type, int32_t tool, int32_t regionId, bool cyclic, float flowMul,
           float speedMul)
  : Path(outline, type, tool, regionId, cyclic)
{
  // A NaN fails this check too, as it compares false with everything.
  CADMO_ASSERT(flowMul >= 0.0f);
  CADMO_ASSERT(speedMul >= 0.0f);
  m_FlowMultiplier = flowMul;
  m_SpeedMultiplier = speedMul;
}

Path::Path(const std::vector<ClipperLib::IntPoint> &outline, int32_t type, int32_t tool, int32_t regionId,
           bool cyclic)
  : m_Type(type), m_Tool(tool), m_RegionId(regionId), m_Cyclic(cyclic)
{
  m_Outline.reserve(outline.size());
  for (const ClipperLib::IntPoint &p : outline) {
    m_Outline.emplace_back(static_cast<int32_t>(p.X), static_cast<int32_t>(p.Y));
  }
}

KorvanInterface::IPath::t_Vertex Path::vertex(int vidx) const
{
  KORVAN_REQUIRE(vidx >= 0 && vidx < (int)m_Outline.size());
  return t_Vertex(m_Outline[vidx][0], m_Outline[vidx][1], 0);
}

void Path::pathAttributeNames(std::vector<std::string> &names) const
{
  // Both multipliers are listed even when the tables are empty, since each path has them as
  // members.
  names.assign(c_PathAttributeNames.begin(), c_PathAttributeNames.end());
  for (const std::string &name : KorvanInterface::namesByIndex(m_Attribs)) {
    // A filled table also holds the built-in names, which would otherwise appear twice.
    if (builtinPathAttribute(name) < 0) {
      names.push_back(name);
    }
  }
}

int Path::pathAttributeIndex(const std::string &name) const
{
  // Built-in names are resolved without the table, which is empty on paths that have no custom
  // attributes.
  const int builtin = builtinPathAttribute(name);
  if (builtin >= 0) {
    return builtin;
  }
  const auto found = m_Attribs.find(name);
  return found == m_Attribs.end() ? -1 : found->second;
}

void Path::pathAttributeValue(int index, double &value) const
{
  // Reads the member, not the copy in the table, so a multiplier changed after construction is
  // seen.
  if (index == e_FlowMultiplier) {
    value = m_FlowMultiplier;
  } else if (index == e_SpeedMultiplier) {
    value = m_SpeedMultiplier;
  } else {
    // A negative index such as -1, the answer for an unknown name, becomes a huge size_t and ends
    // up past the table as well.
    value = m_AttribValues.at(static_cast<size_t>(index)); // std::out_of_range past the table
  }
}

void Path::perVertexAttributeNames(std::vector<std::string> &names) const
{
  names.clear();
  // Same order as c_PerVertexAttributeNames, because the loop pairs the two by position.
  const std::array<size_t, 5> sizes = {m_Flow.size(), m_ZOffset.size(), m_SlopeA.size(), m_SlopeB.size(),
                                       m_SlopeC.size()};
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] != 0) {
      names.push_back(c_PerVertexAttributeNames[i]);
    }
  }
  // The table's entries for built-in names are copies: a built-in name is
  // listed only while its own array holds values.
  for (const std::string &name : KorvanInterface::namesByIndex(m_PerVertexAttribs)) {
    if (builtinPerVertexAttribute(name) < 0) {
      names.push_back(name);
    }
  }
}

int Path::perVertexAttributeIndex(const std::string &name) const
{
  // Each built-in case returns by itself, even with -1. Falling through to the table would find
  // the copy's index for an array that is now empty, and reading that index would then fail the
  // check in perVertexAttributeValue.
  switch (builtinPerVertexAttribute(name)) {
  case e_VertexFlow:
    return m_Flow.empty() ? -1 : e_VertexFlow;
  case e_VertexZOffset:
    return m_ZOffset.empty() ? -1 : e_VertexZOffset;
  case e_VertexSlopeA:
    return m_SlopeA.empty() ? -1 : e_VertexSlopeA;
  case e_VertexSlopeB:
    return m_SlopeB.empty() ? -1 : e_VertexSlopeB;
  case e_VertexSlopeC:
    return m_SlopeC.empty() ? -1 : e_VertexSlopeC;
  default:
    break;
  }
  const auto found = m_PerVertexAttribs.find(name);
  return found == m_PerVertexAttribs.end() ? -1 : found->second;
}

void Path::perVertexAttributeValue(int attribute, int vertex_idx, double &value) const
{
  // This one check covers the unchecked subscripts below, given that a non-empty array has one
  // value per vertex; the cases only test for emptiness.
  KORVAN_REQUIRE(vertex_idx >= 0 && vertex_idx < (int)m_Outline.size());
  switch (attribute) {
  case e_VertexFlow:
    KORVAN_REQUIRE(!m_Flow.empty());
    value = m_Flow[vertex_idx];
    return;
  case e_VertexZOffset:
    KORVAN_REQUIRE(!m_ZOffset.empty());
    value = m_ZOffset[vertex_idx];
    return;
  case e_VertexSlopeA:
    KORVAN_REQUIRE(!m_SlopeA.empty());
    value = m_SlopeA[vertex_idx];
    return;
  case e_VertexSlopeB:
    KORVAN_REQUIRE(!m_SlopeB.empty());
    value = m_SlopeB[vertex_idx];
    return;
  case e_VertexSlopeC:
    KORVAN_REQUIRE(!m_SlopeC.empty());
    value = m_SlopeC[vertex_idx];
    return;
  default:
    // std::out_of_range for an attribute or a vertex past the table.
    value = m_PerVertexAttribValues.at(static_cast<size_t>(attribute)).at(static_cast<size_t>(vertex_idx));
    return;
  }
}

void Path::setType(int flags)
{
  KORVAN_REQUIRE(false);
}

void Path::setVertices(const std::vector<t_Vertex> &vertices, bool cyclic)
{
  KORVAN_REQUIRE(false);
}

int Path::addPathAttribute(const std::string &name)
{
  KORVAN_REQUIRE(false);
  // Only satisfies the return type; the check above does not let the call succeed.
  return -1;
}

int Path::addPerVertexAttribute(const std::string &name)
{
  KORVAN_REQUIRE(false);
  return -1;
}

void Path::setPathAttributeValue(int index, double value)
{
  KORVAN_REQUIRE(false);
}

void Path::setPerVertexAttributeValue(int attribute, int vertex, double value)
{
  KORVAN_REQUIRE(false);
}
