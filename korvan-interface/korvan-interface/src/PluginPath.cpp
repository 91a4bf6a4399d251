/*
 * Stores plugin-built paths and copies foreign ones through their interface. Names map to indices
 * into value arrays, so a caller looks an index up once and then reads or writes by it. The
 * per-vertex arrays run parallel to the stored vertices, closing vertex included. Vertices
 * therefore come first: a new per-vertex attribute takes its length from them, and a later vertex
 * change resizes the arrays already there.
 */
#include "PluginPath.h"

#include <algorithm>
#include <utility>

#include "InterfaceChecks.h"

namespace KorvanInterface {

std::vector<std::string> namesByIndex(const std::unordered_map<std::string, int32_t> &map)
{
  // Pointers to the keys avoid copying strings during the sort; they stay valid because the map is
  // not changed meanwhile.
  std::vector<std::pair<int32_t, const std::string *>> entries;
  entries.reserve(map.size());
  for (const auto &entry : map) {
    entries.emplace_back(entry.second, &entry.first);
  }
  // Equal indices fall back to the name, so the hash order of the map never shows in the result.
  std::sort(entries.begin(), entries.end(),
            [](const auto &a, const auto &b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto &entry : entries) {
    names.push_back(*entry.second);
  }
  return names;
}

Path::Path(const IPath &source)
{
  m_Cyclic = source.isCyclic();
  m_Type = source.getType();
  m_Tool = source.getTool();

  // A negative count becomes 0 here; reserve would otherwise turn it into a huge unsigned size.
  const int count = std::max(0, source.vertexCount());
  m_Path.reserve(count);
  for (int i = 0; i < count; ++i) {
    m_Path.push_back(source.vertex(i));
  }

  std::vector<std::string> names;
  source.pathAttributeNames(names);
  for (const std::string &name : names) {
    // The copy numbers attributes afresh. If the source registered "w" twice, its values sit at 0
    // and 1, but "w" is listed once and leads to 0, so the copy holds only that value.
    const int32_t idx = static_cast<int32_t>(m_AttribValues.size());
    m_Attribs.emplace(name, idx);
    m_AttribValues.push_back(0.0);
    source.pathAttributeValue(source.pathAttributeIndex(name), m_AttribValues[idx]);
  }

  source.perVertexAttributeNames(names);
  for (const std::string &name : names) {
    const int sourceIdx = source.perVertexAttributeIndex(name);
    // Skipped before an array is appended, so a listed name without an index leaves no trace in
    // the copy.
    if (sourceIdx < 0) {
      continue;
    }
    m_PerVertexAttribs.emplace(name, static_cast<int32_t>(m_PerVertexAttribValues.size()));
    std::vector<double> &values = m_PerVertexAttribValues.emplace_back(count, 0.0);
    for (int v = 0; v < count; ++v) {
      source.perVertexAttributeValue(sourceIdx, v, values[v]);
    }
  }
}

void Path::setVertices(const std::vector<t_Vertex> &path, bool cyclic)
{
  KORVAN_REQUIRE(path.size() > 1);
  const size_t count = path.size();
  // Must run before m_Cyclic is overwritten, because the old flag tells whether the last value is
  // a closing one. Going from a closed path with values {5, 6, 5} to three open vertices gives {5,
  // 6}, then {5, 6, 0}.
  for (std::vector<double> &values : m_PerVertexAttribValues) {
    if (m_Cyclic && !values.empty()) {
      values.pop_back();
    }
    values.resize(count, 0.0);
    if (cyclic) {
      values.push_back(values.front());
    }
  }
  m_Cyclic = cyclic;
  m_Path.assign(path.begin(), path.end());
  if (cyclic) {
    m_Path.push_back(path.front());
  }
}

int Path::addPathAttribute(const std::string &name)
{
  const int32_t idx = static_cast<int32_t>(m_AttribValues.size());
  m_AttribValues.push_back(0.0);
  m_Attribs.emplace(name, idx);
  return idx;
}

int Path::addPerVertexAttribute(const std::string &name)
{
  KORVAN_REQUIRE(!m_Path.empty());
  const int32_t idx = static_cast<int32_t>(m_PerVertexAttribValues.size());
  // m_Path already includes the closing vertex, so a closed triangle gets four values.
  m_PerVertexAttribValues.emplace_back(m_Path.size(), 0.0);
  m_PerVertexAttribs.emplace(name, idx);
  return idx;
}

IPath::t_Vertex Path::vertex(int idx) const
{
  KORVAN_REQUIRE(idx >= 0 && idx < (int)m_Path.size());
  return m_Path[idx];
}

void Path::pathAttributeNames(std::vector<std::string> &names) const
{
  names = namesByIndex(m_Attribs);
}

int Path::pathAttributeIndex(const std::string &name) const
{
  const auto found = m_Attribs.find(name);
  return found == m_Attribs.end() ? -1 : found->second;
}

void Path::pathAttributeValue(int idx, double &value) const
{
  KORVAN_REQUIRE(idx >= 0 && idx < (int)m_AttribValues.size());
  value = m_AttribValues[idx];
}

void Path::setPathAttributeValue(int idx, double value)
{
  KORVAN_REQUIRE(idx >= 0 && idx < (int)m_AttribValues.size());
  m_AttribValues[idx] = value;
}

void Path::perVertexAttributeNames(std::vector<std::string> &names) const
{
  names = namesByIndex(m_PerVertexAttribs);
}

int Path::perVertexAttributeIndex(const std::string &name) const
{
  const auto found = m_PerVertexAttribs.find(name);
  return found == m_PerVertexAttribs.end() ? -1 : found->second;
}

void Path::checkPerVertex(int attrib_idx, int vertex_idx) const
{
  KORVAN_REQUIRE(attrib_idx >= 0 && attrib_idx < (int)m_PerVertexAttribValues.size());
  KORVAN_REQUIRE(vertex_idx >= 0 && vertex_idx < (int)m_Path.size());
  // Indexes the outer array, so it relies on the attribute check two steps earlier.
  KORVAN_REQUIRE(vertex_idx < (int)m_PerVertexAttribValues[attrib_idx].size());
}

void Path::perVertexAttributeValue(int attrib_idx, int vertex_idx, double &value) const
{
  checkPerVertex(attrib_idx, vertex_idx);
  value = m_PerVertexAttribValues[attrib_idx][vertex_idx];
}

void Path::setPerVertexAttributeValue(int attrib_idx, int vertex_idx, double value)
{
  checkPerVertex(attrib_idx, vertex_idx);
  m_PerVertexAttribValues[attrib_idx][vertex_idx] = value;
}

} // namespace KorvanInterface
