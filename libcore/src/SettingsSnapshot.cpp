#include "SettingsSnapshot.h"

#include <string>
#include <vector>

#include "EnumerableSettings.h"

struct SettingsSnapshot::State
{
  // The value variable's bytes by type (texts apart).
  float number[5] = {0, 0, 0, 0, 0};
  int32_t integer = 0;
  bool flag = false;
  std::string text;

  std::vector<ParameterNfo::KeyValue> key_values;
  std::vector<ParameterNfo::KeyRatio> key_ratios;
  bool key_values_display_only = false;
  SettingFieldGrid field;
  Cadmo::Geometry::AAB<3, float> field_box;
  std::vector<Cadmo::Math::Tuple<unsigned char, 28>> overhang_points;
  std::vector<Cadmo::Math::Tuple<unsigned char, 16>> overhang_slices;
  float overhang_world_corner_mm_x = 0.0f;
  float overhang_world_corner_mm_y = 0.0f;
  float overhang_xy_mm_per_int = 0.0f;
  bool overhang_edited = false;
  std::string unoffered_choice;
  int32_t unoffered_index = -1;
  bool modified = false;
};

// Passes each part of a record that a settings file may change, with its
// kept copy: pass(kept, live). Keeping and restoring share this one list.
template <class Pass>
void SettingsSnapshot::eachPart(State &state, ParameterNfo &nfo, Pass pass)
{
  if (nfo.rawptr != nullptr) {
    switch (nfo.type) {
    case EnumerableSettings::e_Float:
      pass(state.number[0], *static_cast<float *>(nfo.rawptr));
      break;
    case EnumerableSettings::e_Int:
    case EnumerableSettings::e_Select:
      pass(state.integer, *static_cast<int32_t *>(nfo.rawptr));
      break;
    case EnumerableSettings::e_Bool:
      pass(state.flag, *static_cast<bool *>(nfo.rawptr));
      break;
    case EnumerableSettings::e_String:
      pass(state.text, *static_cast<std::string *>(nfo.rawptr));
      break;
    case EnumerableSettings::e_Tuple:
      for (int k = 0; k < 5; ++k) {
        pass(state.number[k], static_cast<float *>(nfo.rawptr)[k]);
      }
      break;
    default:
      break;
    }
  }
  pass(state.key_values, nfo.key_values);
  pass(state.key_ratios, nfo.key_ratios);
  pass(state.key_values_display_only, nfo.key_values_display_only);
  pass(state.field, nfo.field);
  pass(state.field_box, nfo.field_box);
  pass(state.overhang_points, nfo.overhang_points);
  pass(state.overhang_slices, nfo.overhang_slices);
  pass(state.overhang_world_corner_mm_x, nfo.overhang_world_corner_mm_x);
  pass(state.overhang_world_corner_mm_y, nfo.overhang_world_corner_mm_y);
  pass(state.overhang_xy_mm_per_int, nfo.overhang_xy_mm_per_int);
  pass(state.overhang_edited, nfo.overhang_edited);
  pass(state.unoffered_choice, nfo.unoffered_choice);
  pass(state.unoffered_index, nfo.unoffered_index);
  pass(state.modified, nfo.modified);
}

SettingsSnapshot::SettingsSnapshot() = default;
SettingsSnapshot::~SettingsSnapshot() = default;

void SettingsSnapshot::keep(ParameterNfo &nfo)
{
  auto [at, added] = m_Kept.try_emplace(&nfo);
  if (!added) {
    return;
  }
  auto state = std::make_unique<State>();
  eachPart(*state, nfo, [](auto &kept, const auto &live) { kept = live; });
  at->second = std::move(state);
}

void SettingsSnapshot::restore()
{
  for (auto &[record, state] : m_Kept) {
    eachPart(*state, *record, [](auto &kept, auto &live) { live = std::move(kept); });
  }
  m_Kept.clear();
}
