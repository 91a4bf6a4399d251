// KorvanInterface::IPath: one toolpath as host and plugins exchange it: integer
// vertices (units of the print's "xy_mm_per_int" millimetres), a closed flag,
// the tool, the path-kind flags, named path attributes and named per-vertex
// attributes (doubles). The order of the virtual operations is part of the
// plugin binary interface: never reorder, insert or remove one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Cadmo/Math/Tuple.h"

namespace KorvanInterface {

class IPath
{
public:
  // A vertex: x, y, z in integer units.
  using t_Vertex = Cadmo::Math::Tuple<int64_t, 3>;

  virtual ~IPath() {} // 0

  virtual bool isCyclic() const = 0;     // 1: closed path (last vertex repeats the first)
  virtual bool isPluginPath() const = 0; // 2: built by a plugin
  virtual int getTool() const = 0;       // 3: tool (extruder) index
  virtual void setTool(int tool) = 0;    // 4
  virtual int getType() const = 0;       // 5: path-kind flags (PathType)
  virtual void setType(int flags) = 0;   // 6
  // 7: replaces the vertices; a closed path gets its closing vertex appended.
  virtual void setVertices(const std::vector<t_Vertex> &vertices, bool cyclic) = 0;
  // 8, 9: register an attribute, answer its index.
  virtual int addPathAttribute(const std::string &name) = 0;
  virtual int addPerVertexAttribute(const std::string &name) = 0;
  virtual int vertexCount() const = 0;          // 10: closing vertex included
  virtual t_Vertex vertex(int i) const = 0;     // 11
  // 12 to 15: path attributes. The names are listed into a cleared 'names';
  // an unknown name has the index -1.
  virtual void pathAttributeNames(std::vector<std::string> &names) const = 0;
  virtual int pathAttributeIndex(const std::string &name) const = 0;
  virtual void pathAttributeValue(int index, double &value) const = 0;
  virtual void setPathAttributeValue(int index, double value) = 0;
  // 16 to 19: per-vertex attributes, likewise.
  virtual void perVertexAttributeNames(std::vector<std::string> &names) const = 0;
  virtual int perVertexAttributeIndex(const std::string &name) const = 0;
  virtual void perVertexAttributeValue(int attribute, int vertex, double &value) const = 0;
  virtual void setPerVertexAttributeValue(int attribute, int vertex, double value) = 0;
};

} // namespace KorvanInterface
