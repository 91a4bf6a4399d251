// The native side of the Python `Brush`: one numbered brush of the print (0 to
// 255), the union of the shapes emitted into it and the setting values
// recorded for it, and getUnionBrushes, which turns a script's brushes into
// the scene a slicer takes.
#pragma once

#include "PyExport.h"
#include "PyShape.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace PyBindings {

using FloatArray = pybind11::array_t<float, pybind11::array::forcecast>;

// A recorded field: the voxels as a float32 array (form 7), or a packed text
// with its float32 sizes (form 8); both with the field's bounding-box tuple.
struct ZZ_PY_LOCAL BrushField
{
  std::optional<std::string> packed;
  FloatArray values;
  pybind11::tuple bbox;
};

// A recorded setting value, its kinds in the order of the set_setting_value
// forms: bool, 32-bit integer, real number, text, float32 array (held, not
// copied), dict (held), field.
using BrushSettingValue = std::variant<bool, int32_t, double, std::string, FloatArray, pybind11::dict, BrushField>;

} // namespace PyBindings

// Python `Brush`. The brush node is null while the brush is empty, otherwise a
// brush node over the left-deep union of the emitted shapes.
class ZZ_PY_LOCAL PyBrush
{
public:
  static constexpr int MAX_NUMBER_OF_BRUSHES = 256;

  // Throws std::invalid_argument ("[Brush] ...") for an index above 255.
  explicit PyBrush(uint32_t brushIndex);

  // Adds the shape by union; the shape's node is shared.
  void emit(const PyShape &shape);
  // Drops the emitted shapes; the index and the recorded settings stay.
  void clear();

  // Records the value under "<setting>_<brush index>", replacing any earlier one.
  void record(const std::string &setting, PyBindings::BrushSettingValue value);

  int32_t brushIndex() const { return m_BrushIndex; }
  const CSGTree::Holder &node() const { return m_Node; }
  const std::unordered_map<std::string, PyBindings::BrushSettingValue> &settings() const { return m_Settings; }

private:
  int32_t m_BrushIndex;
  CSGTree::Holder m_Node;
  std::unordered_map<std::string, PyBindings::BrushSettingValue> m_Settings;
};

namespace PyBindings {

// Applies one recorded value to the calling slicer under its full setting
// name, as the matching set_setting_value form of the slicer does.
using BrushSettingApplier = std::function<void(const std::string &fullName, const BrushSettingValue &value)>;

// The scene of a script's brushes: `brushes` must be a sequence (not a text)
// of Brush objects, else a TypeError "[getUnionBrushes] brushes must be a
// list of Brush objects" before anything is applied. For each brush in order:
// an empty brush throws std::invalid_argument "[getUnionBrushes] brushes
// can't be empty (no emitted shapes)"; its recorded
// values go to `apply`; its node joins the scene. Returns the balanced union of
// the brush nodes (a new empty node for no brush, the node itself for one).
CSGTree::Holder getUnionBrushes(const pybind11::handle &brushes, const BrushSettingApplier &apply);

// The scene a long call works from: getUnionBrushes, then copied node by node
// (the volumes of implicit shapes too; leaves share their meshes and voxel
// grids, which nothing changes). The call holds no node of the brushes and
// shapes of Python, which other threads may change, combine or let go while
// it works: what they do applies to the next call.
CSGTree::Holder sceneOfBrushes(const pybind11::handle &brushes, const BrushSettingApplier &apply);

} // namespace PyBindings
