// Path: one toolpath of one layer, the record the toolpath stages build and the
// G-code writer, the previewers and the plugins read. Vertices are integer xy
// points in units of the print's "xy_mm_per_int" millimetres; a closed path
// repeats its first vertex as its last one. Every per-vertex array (m_Flow,
// m_ZOffset, the three slopes and each inner vector of m_PerVertexAttribValues)
// is empty or holds one value per vertex. Paths are shared through counted
// pointers (Path::Ptr).
//
// Plugins read a Path through KorvanInterface::IPath, which it answers
// read-only (setTool aside): they build new paths as KorvanInterface::Path and
// hand them to a Layer, which converts them with the IPath constructor.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "IPath.h"
#include "LazyContainer.h"

#include "PathType.h"

namespace ClipperLib {
struct IntPoint;
}

class Path : public KorvanInterface::IPath
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<Path>;
  // Material-mixing ratios, one per mixing input.
  using t_Ratios = Cadmo::Math::Tuple<float, 5>;

  // Indices of the built-in attributes. Path attributes: the two multipliers,
  // custom ones from e_FirstCustomPathAttribute. Per-vertex attributes: the
  // five arrays, custom ones from e_FirstCustomPerVertexAttribute.
  enum AttributeIndex : int32_t
  {
    e_FlowMultiplier = 0,
    e_SpeedMultiplier = 1,
    e_FirstCustomPathAttribute = 2,

    e_VertexFlow = 0,
    e_VertexZOffset = 1,
    e_VertexSlopeA = 2,
    e_VertexSlopeB = 3,
    e_VertexSlopeC = 4,
    e_FirstCustomPerVertexAttribute = 5,
  };

  // A copy of any path through its interface (a plugin's path): vertices with
  // x and y narrowed to 32 bits (z dropped), the built-in attributes picked out
  // by name, every other attribute registered as a custom one after them (the
  // tables stay empty when there is none).
  explicit Path(const KorvanInterface::IPath &source);
  // Multipliers 1.0, no per-vertex values, no attributes.
  Path(const std::vector<v2i> &outline, int32_t type, int32_t tool, int32_t regionId, bool cyclic);
  // The same with the two multipliers, which must not be negative.
  Path(const std::vector<v2i> &outline, int32_t type, int32_t tool, int32_t regionId, bool cyclic, float flowMul,
       float speedMul);
  // From a Clipper path: x and y narrowed to 32 bits (z is a region id there).
  Path(const std::vector<ClipperLib::IntPoint> &outline, int32_t type, int32_t tool, int32_t regionId, bool cyclic);
  Path(const Path &) = default;
  Path &operator=(const Path &) = default;
  ~Path() override = default;

  // ---- record access ----
  std::vector<v2i> &outline() { return m_Outline; }
  const std::vector<v2i> &outline() const { return m_Outline; }
  std::vector<float> &flow() { return m_Flow; }
  const std::vector<float> &flow() const { return m_Flow; }
  std::vector<double> &zOffset() { return m_ZOffset; }
  const std::vector<double> &zOffset() const { return m_ZOffset; }
  std::vector<double> &slopeA() { return m_SlopeA; }
  const std::vector<double> &slopeA() const { return m_SlopeA; }
  std::vector<double> &slopeB() { return m_SlopeB; }
  const std::vector<double> &slopeB() const { return m_SlopeB; }
  std::vector<double> &slopeC() { return m_SlopeC; }
  const std::vector<double> &slopeC() const { return m_SlopeC; }
  bool isPerimeter() const { return (m_Type & PathType::e_Perimeter) != 0; }
  bool hasFreeZipper() const { return (m_Type & PathType::e_FreeZipper) != 0; }

  // ---- geometry operations; per-vertex values stay with their vertices ----
  // Appends the other path's vertices and per-vertex values; nothing else of
  // this path changes. Custom attributes must match (name, and value for path
  // attributes). A built-in array only one of the two paths carries is
  // completed with neutral values (flow 1, offsets and slopes 0).
  void append(const Path &other);
  // Cuts every segment of length L into floor(L / step) pieces, inserting
  // rounded, linearly interpolated vertices. A step that is not a positive
  // finite number, a path without vertices, or a piece count past 32 bits
  // leaves the path unchanged.
  void subdivide(double step);
  // On a closed path, makes vertex k (0 ... vertex count - 2) the first one;
  // the closing vertex (vertex count - 1) leaves the path unchanged.
  void rotateStart(int k);

  // ---- KorvanInterface::IPath ----
  bool isCyclic() const override { return m_Cyclic; }
  bool isPluginPath() const override { return m_FromPlugin; }
  int getTool() const override { return m_Tool; }
  void setTool(int tool) override { m_Tool = tool; }
  int getType() const override { return m_Type; }
  int vertexCount() const override { return static_cast<int>(m_Outline.size()); }
  // (x, y, 0).
  t_Vertex vertex(int vidx) const override;
  // "flow_multiplier", "speed_multiplier", then the custom names by index.
  void pathAttributeNames(std::vector<std::string> &names) const override;
  int pathAttributeIndex(const std::string &name) const override;
  void pathAttributeValue(int index, double &value) const override;
  // The built-in names whose array is not empty, then the custom names.
  void perVertexAttributeNames(std::vector<std::string> &names) const override;
  int perVertexAttributeIndex(const std::string &name) const override;
  void perVertexAttributeValue(int attribute, int vertex_idx, double &value) const override;
  // Not supported on a Path (plugins build KorvanInterface::Path objects):
  // each throws Cadmo::Errors::Fatal.
  void setType(int flags) override;
  void setVertices(const std::vector<t_Vertex> &vertices, bool cyclic) override;
  int addPathAttribute(const std::string &name) override;
  int addPerVertexAttribute(const std::string &name) override;
  void setPathAttributeValue(int index, double value) override;
  void setPerVertexAttributeValue(int attribute, int vertex, double value) override;

  // Calls f on every per-vertex array, the inner vectors of the table included.
  template <typename F>
  void forEachPerVertexArray(F &&f)
  {
    f(m_Flow);
    f(m_ZOffset);
    f(m_SlopeA);
    f(m_SlopeB);
    f(m_SlopeC);
    for (std::vector<double> &values : m_PerVertexAttribValues) {
      f(values);
    }
  }

  // ---- the record; the toolpath stages use the members directly ----
  std::vector<v2i> m_Outline;
  std::vector<float> m_Flow;       // "flow_multiplier" per vertex
  std::vector<double> m_ZOffset;   // "zoffset" per vertex
  std::vector<double> m_SlopeA;    // tool-direction angles per vertex
  std::vector<double> m_SlopeB;
  std::vector<double> m_SlopeC;
  int32_t m_Type = PathType::e_Undefined;
  int32_t m_Tool = -1;             // -1 while no extruder is assigned
  float m_FlowMultiplier = 1.0f;   // never negative
  float m_SpeedMultiplier = 1.0f;  // never negative
  int32_t m_RegionId = -1;         // the layer region the path comes from; -1 for none
  bool m_Reversed = false;         // toggled by every reversal of the direction
  bool m_Cyclic = false;
  bool m_FromPlugin = false;
  t_Ratios m_Ratios = t_Ratios(0.0f);
  bool m_HasRatios = false;
  // Custom attributes, only on paths copied from an interface path that has
  // some (the tables stay empty otherwise). The built-in indices hold copies
  // of the built-in values taken at construction, so that a custom
  // attribute's index is its position in the table. A print holds every
  // path of every layer until the G-code is written: the empty tables take a
  // pointer each.
  LazyContainer<std::unordered_map<std::string, int32_t>> m_Attribs;
  LazyContainer<std::vector<double>> m_AttribValues;
  LazyContainer<std::unordered_map<std::string, int32_t>> m_PerVertexAttribs;
  LazyContainer<std::vector<std::vector<double>>> m_PerVertexAttribValues;

private:
  // Internal invariant: every per-vertex array is empty or one per vertex.
  void checkPerVertexArrays();
};

// Reverses the order of the list and the direction of every path in it
// (toggling m_Reversed). A null entry throws "Invalid pointer !" before
// anything changes.
void reversePaths(std::vector<Path::Ptr> &paths);
