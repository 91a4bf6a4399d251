// ParameterNfo: the shared record of one registered setting: its type, the
// variable holding its value (owned by the registrant), optional bounds, the
// texts and category the panels and files need, and the per-layer values, mixing
// ratios and painted field that make the value vary over the print (heights and
// boxes in mm).
#pragma once

#include <cfloat>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "CSGTreeForward.h"
#include "SettingFieldGrid.h"

struct ParameterNfo;

// An optimiser attached to a setting (the layer-thickness optimiser is one).
// The order of the virtual operations is fixed.
class SettingOptimizer
{
public:
  virtual ~SettingOptimizer() {}
  // Starts an optimisation of 'setting' over the scene.
  virtual void setParameter(const Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> &scene,
                            Cadmo::Memory::Pointer::AutoPtr<ParameterNfo> setting) = 0;
  virtual bool isActive() const { return m_Active; }
  // Draws the optimiser's controls; 'closed' is set when it is no longer
  // active, 'changed' when a solution was written into the setting. Returns 'closed'.
  virtual bool renderUI(bool &closed, bool &changed) = 0;
  // Makes the optimiser inactive.
  virtual void reset() = 0;

protected:
  bool m_Active = false;
};

struct ParameterNfo
{
  using KeyValue = std::pair<double, double>;                    // (z mm, value)
  using KeyRatio = std::pair<float, Cadmo::Math::Tuple<float, 5>>; // (z mm, five ratios)

  int32_t type = 0;
  uint32_t flags = 0;
  void *rawptr = nullptr;           // the value variable, typed by 'type'
  const void *rawptr_min = nullptr; // optional lower bound (same type)
  const void *rawptr_max = nullptr; // optional upper bound
  int32_t num_values = 0;           // 1, or 4 for tuples
  std::function<bool()> visibility; // empty when none was given
  std::string name;
  std::string label;
  std::string category;
  std::string description;
  int32_t order = 0;
  int32_t quantity = 0;
  std::vector<std::string> selections;
  void (*callback)(void *) = nullptr;
  void *callback_data = nullptr;
  bool is_custom = false;
  bool modified = false;
  std::function<void()> on_change;
  bool action_state = false;
  // Set when a script set the value.
  uint8_t set_by_script = 0;
  // Whether the settings views show the setting; set at registration, the
  // panels clear it for a setting they draw themselves or that does not apply.
  uint8_t display = 1;

  // Overhang points (opaque records of 28 and 16 bytes).
  std::vector<Cadmo::Math::Tuple<unsigned char, 28>> overhang_points;
  std::vector<Cadmo::Math::Tuple<unsigned char, 16>> overhang_slices;
  float overhang_world_corner_mm_x = 0.0f;
  float overhang_world_corner_mm_y = 0.0f;
  float overhang_xy_mm_per_int = 0.0f;
  bool overhang_edited = false;

  Cadmo::Memory::Pointer::AutoPtr<SettingOptimizer> optimizer;

  std::vector<KeyValue> key_values; // ascending z
  std::vector<KeyRatio> key_ratios; // ascending z
  bool key_values_display_only = false;

  SettingFieldGrid field;
  Cadmo::Geometry::AAB<3, float> field_box; // empty at creation
  uint8_t field_flag = 0;
  // Two sets of five component weights of the field; 0.5 each at registration.
  Cadmo::Math::Tuple<float, 5> field_weights[2] = {Cadmo::Math::Tuple<float, 5>(0.5f),
                                                   Cadmo::Math::Tuple<float, 5>(0.5f)};

  int32_t group_index = 0;
  bool group_written = true;
  // A length the work divides by (a nozzle, a layer, the grid's unit): a value
  // that is not above 0 is refused wherever a value comes in.
  bool must_be_positive = false;
  // A multiplier of the plastic laid (a flow): at 0 what it scales lays
  // nothing, and a run that prints with it is refused. The value is taken
  // (a settings file holding it keeps loading) with a notice saying so.
  bool zero_lays_nothing = false;
  // The selection whose choice stands in for a choice a settings file gives
  // that this run does not offer ("" for none), and that choice with the
  // index used in its place: the writers give the choice back while that
  // index stays selected, so a later run that offers it gets it again.
  std::string fallback_setting;
  std::string unoffered_choice;
  int32_t unoffered_index = -1;

  bool isPerLayer() const { return !key_values.empty() || !key_ratios.empty(); }
  // Stores 'value' (of the variable's type T) raised to the lower bound, then
  // lowered to the upper bound, so an upper bound below the lower one wins.
  // Nothing happens without a variable.
  template <class T> void storeClamped(const T &value) const
  {
    if (rawptr == nullptr) {
      return;
    }
    const T *v = &value;
    if (rawptr_min && !(*v > *static_cast<const T *>(rawptr_min))) {
      v = static_cast<const T *>(rawptr_min);
    }
    if (rawptr_max && !(*v < *static_cast<const T *>(rawptr_max))) {
      v = static_cast<const T *>(rawptr_max);
    }
    *static_cast<T *>(rawptr) = *v;
  }
  bool isField() const { return !field.empty(); }
  // Components of a tuple value that its cell (five floats) holds: the
  // component count, which a setting may change, kept within 0 to 5.
  int tupleComponents() const { return num_values < 0 ? 0 : num_values > 5 ? 5 : num_values; }
};
