// KorvanInterface::Path: the path object of the plugin side. Plugins (and
// Python scripts) build their paths with it and hand them to a layer, which
// copies them. Every attribute is named: flow and speed multipliers, z offsets
// and slopes are ordinary attributes ("flow_multiplier", "speed_multiplier";
// per vertex "flow_multiplier", "zoffset", "slopeA", "slopeB", "slopeC") that a
// layer's copy picks out by name. Coordinates in integer units of the print.
//
// Every per-vertex attribute holds one value per stored vertex; a closed path
// stores its closing vertex (and value) as the last one. Indices and counts
// that callers get wrong throw Cadmo::Errors::Fatal.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "IPath.h"

namespace KorvanInterface {

class Path : public IPath
{
public:
  // No vertices, open, type 0, tool 0, no attributes.
  Path() = default;
  // A copy of any path through its interface: vertices with their z, every
  // listed path attribute and every listed per-vertex attribute with its values.
  explicit Path(const IPath &source);
  Path(const Path &) = default;
  Path &operator=(const Path &) = default;
  ~Path() override = default;

  bool isCyclic() const override { return m_Cyclic; }
  bool isPluginPath() const override { return true; }
  int getTool() const override { return m_Tool; }
  void setTool(int tool) override { m_Tool = tool; }
  int getType() const override { return m_Type; }
  void setType(int flags) override { m_Type = flags; }
  // At least two vertices. Existing per-vertex attributes follow: the old
  // closing value is dropped, the values are cut or padded with 0.0 to the new
  // vertices, and a closed path repeats its first value.
  void setVertices(const std::vector<t_Vertex> &vertices, bool cyclic) override;
  // Appends a value 0.0 and answers its index; a name already registered stays
  // bound to its first index (the new entry is reachable by the answer only).
  int addPathAttribute(const std::string &name) override;
  // The same with one 0.0 per vertex; the vertices must be set first.
  int addPerVertexAttribute(const std::string &name) override;
  int vertexCount() const override { return static_cast<int>(m_Path.size()); }
  t_Vertex vertex(int idx) const override;
  // Names are listed in the order of their indices.
  void pathAttributeNames(std::vector<std::string> &names) const override;
  int pathAttributeIndex(const std::string &name) const override;
  void pathAttributeValue(int idx, double &value) const override;
  void setPathAttributeValue(int idx, double value) override;
  void perVertexAttributeNames(std::vector<std::string> &names) const override;
  int perVertexAttributeIndex(const std::string &name) const override;
  void perVertexAttributeValue(int attrib_idx, int vertex_idx, double &value) const override;
  void setPerVertexAttributeValue(int attrib_idx, int vertex_idx, double value) override;

private:
  void checkPerVertex(int attrib_idx, int vertex_idx) const;

  bool m_Cyclic = false;
  int32_t m_Type = 0;
  int32_t m_Tool = 0;
  std::vector<t_Vertex> m_Path;
  std::unordered_map<std::string, int32_t> m_Attribs;
  std::vector<double> m_AttribValues;
  std::unordered_map<std::string, int32_t> m_PerVertexAttribs;
  std::vector<std::vector<double>> m_PerVertexAttribValues;
};

// The keys of an attribute map in the order of their indices.
std::vector<std::string> namesByIndex(const std::unordered_map<std::string, int32_t> &map);

} // namespace KorvanInterface
