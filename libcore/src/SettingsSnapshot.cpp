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
};

SettingsSnapshot::SettingsSnapshot() = default;
SettingsSnapshot::~SettingsSnapshot() = default;

void SettingsSnapshot::keep(ParameterNfo &nfo)
{
  auto [at, added] = m_Kept.try_emplace(&nfo);
  if (!added) {
    return;
  }
  auto state = std::make_unique<State>();
  if (nfo.rawptr != nullptr) {
    switch (nfo.type) {
    case EnumerableSettings::e_Float:
      state->number[0] = *static_cast<const float *>(nfo.rawptr);
      break;
    case EnumerableSettings::e_Int:
    case EnumerableSettings::e_Select:
      state->integer = *static_cast<const int32_t *>(nfo.rawptr);
      break;
    case EnumerableSettings::e_Bool:
      state->flag = *static_cast<const bool *>(nfo.rawptr);
      break;
    case EnumerableSettings::e_String:
      state->text = *static_cast<const std::string *>(nfo.rawptr);
      break;
    case EnumerableSettings::e_Tuple:
      for (int k = 0; k < 5; ++k) {
        state->number[k] = static_cast<const float *>(nfo.rawptr)[k];
      }
      break;
    default:
      break;
    }
  }
  state->key_values = nfo.key_values;
  state->key_ratios = nfo.key_ratios;
  state->key_values_display_only = nfo.key_values_display_only;
  state->field = nfo.field;
  state->field_box = nfo.field_box;
  state->overhang_points = nfo.overhang_points;
  state->overhang_slices = nfo.overhang_slices;
  state->overhang_world_corner_mm_x = nfo.overhang_world_corner_mm_x;
  state->overhang_world_corner_mm_y = nfo.overhang_world_corner_mm_y;
  state->overhang_xy_mm_per_int = nfo.overhang_xy_mm_per_int;
  state->overhang_edited = nfo.overhang_edited;
  state->unoffered_choice = nfo.unoffered_choice;
  state->unoffered_index = nfo.unoffered_index;
  at->second = std::move(state);
}

void SettingsSnapshot::restore()
{
  for (auto &[record, state] : m_Kept) {
    ParameterNfo &nfo = *record;
    if (nfo.rawptr != nullptr) {
      switch (nfo.type) {
      case EnumerableSettings::e_Float:
        *static_cast<float *>(nfo.rawptr) = state->number[0];
        break;
      case EnumerableSettings::e_Int:
      case EnumerableSettings::e_Select:
        *static_cast<int32_t *>(nfo.rawptr) = state->integer;
        break;
      case EnumerableSettings::e_Bool:
        *static_cast<bool *>(nfo.rawptr) = state->flag;
        break;
      case EnumerableSettings::e_String:
        *static_cast<std::string *>(nfo.rawptr) = std::move(state->text);
        break;
      case EnumerableSettings::e_Tuple:
        for (int k = 0; k < 5; ++k) {
          static_cast<float *>(nfo.rawptr)[k] = state->number[k];
        }
        break;
      default:
        break;
      }
    }
    nfo.key_values = std::move(state->key_values);
    nfo.key_ratios = std::move(state->key_ratios);
    nfo.key_values_display_only = state->key_values_display_only;
    nfo.field = std::move(state->field);
    nfo.field_box = state->field_box;
    nfo.overhang_points = std::move(state->overhang_points);
    nfo.overhang_slices = std::move(state->overhang_slices);
    nfo.overhang_world_corner_mm_x = state->overhang_world_corner_mm_x;
    nfo.overhang_world_corner_mm_y = state->overhang_world_corner_mm_y;
    nfo.overhang_xy_mm_per_int = state->overhang_xy_mm_per_int;
    nfo.overhang_edited = state->overhang_edited;
    nfo.unoffered_choice = std::move(state->unoffered_choice);
    nfo.unoffered_index = state->unoffered_index;
  }
  m_Kept.clear();
}
