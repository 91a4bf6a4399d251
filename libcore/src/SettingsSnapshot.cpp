#include "SettingsSnapshot.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EnumerableSettings.h"

// The parts of a record a file seldom touches: kept apart, and only when they
// differ from a new record's, so that a snapshot of every setting stays small.
struct SettingsSnapshot::Extras
{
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
};

struct SettingsSnapshot::State
{
  // The value variable's bytes by type (texts apart).
  float number[5] = {0, 0, 0, 0, 0};
  int32_t integer = 0;
  bool flag = false;
  bool modified = false;
  std::string text;
  std::string unoffered_choice;
  int32_t unoffered_index = -1;
  // Null when the record's other parts were those of a new record.
  std::unique_ptr<Extras> extras;
};

namespace {

// Bit for bit, so that -0 and NaN count as set.
template <class T> bool sameBits(const T &a, const T &b)
{
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace

// Passes each part of a record's value that a settings file may change, with
// its kept copy: pass(kept, live). Keeping and restoring share this one list.
template <class Pass>
void SettingsSnapshot::eachValuePart(State &state, ParameterNfo &nfo, Pass pass)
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
  pass(state.unoffered_choice, nfo.unoffered_choice);
  pass(state.unoffered_index, nfo.unoffered_index);
  pass(state.modified, nfo.modified);
}

// The same for the parts kept apart.
template <class Pass>
void SettingsSnapshot::eachExtraPart(Extras &extras, ParameterNfo &nfo, Pass pass)
{
  pass(extras.key_values, nfo.key_values);
  pass(extras.key_ratios, nfo.key_ratios);
  pass(extras.key_values_display_only, nfo.key_values_display_only);
  pass(extras.field, nfo.field);
  pass(extras.field_box, nfo.field_box);
  pass(extras.overhang_points, nfo.overhang_points);
  pass(extras.overhang_slices, nfo.overhang_slices);
  pass(extras.overhang_world_corner_mm_x, nfo.overhang_world_corner_mm_x);
  pass(extras.overhang_world_corner_mm_y, nfo.overhang_world_corner_mm_y);
  pass(extras.overhang_xy_mm_per_int, nfo.overhang_xy_mm_per_int);
  pass(extras.overhang_edited, nfo.overhang_edited);
}

bool SettingsSnapshot::hasExtras(const ParameterNfo &nfo)
{
  static const Extras blank;
  return !nfo.key_values.empty() || !nfo.key_ratios.empty() || nfo.key_values_display_only ||
         nfo.field.xsize != 0 || nfo.field.ysize != 0 || nfo.field.zsize != 0 || !nfo.field.voxels.empty() ||
         !sameBits(nfo.field_box.mins, blank.field_box.mins) || !sameBits(nfo.field_box.maxs, blank.field_box.maxs) ||
         !nfo.overhang_points.empty() || !nfo.overhang_slices.empty() ||
         !sameBits(nfo.overhang_world_corner_mm_x, blank.overhang_world_corner_mm_x) ||
         !sameBits(nfo.overhang_world_corner_mm_y, blank.overhang_world_corner_mm_y) ||
         !sameBits(nfo.overhang_xy_mm_per_int, blank.overhang_xy_mm_per_int) || nfo.overhang_edited;
}

SettingsSnapshot::SettingsSnapshot() = default;
SettingsSnapshot::~SettingsSnapshot() = default;

bool SettingsSnapshot::empty() const { return m_Kept.empty(); }

void SettingsSnapshot::keep(ParameterNfo &nfo)
{
  State &state = m_Kept.emplace_back(&nfo, State()).second;
  eachValuePart(state, nfo, [](auto &kept, const auto &live) { kept = live; });
  if (hasExtras(nfo)) {
    state.extras = std::make_unique<Extras>();
    eachExtraPart(*state.extras, nfo, [](auto &kept, const auto &live) { kept = live; });
  }
}

void SettingsSnapshot::restore()
{
  // Backwards: a record's first entry, the state it was kept in, goes last.
  for (auto it = m_Kept.rbegin(); it != m_Kept.rend(); ++it) {
    auto &[record, state] = *it;
    eachValuePart(state, *record, [](auto &kept, auto &live) { live = std::move(kept); });
    Extras blank;
    eachExtraPart(state.extras ? *state.extras : blank, *record, [](auto &kept, auto &live) { live = std::move(kept); });
  }
  m_Kept.clear();
}

void SettingsSnapshot::dropRepeats()
{
  std::vector<size_t> order(m_Kept.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return std::less<ParameterNfo *>()(m_Kept[a].first, m_Kept[b].first); });
  std::vector<bool> repeat(m_Kept.size(), false);
  bool any = false;
  for (size_t i = 1; i < order.size(); ++i) {
    if (m_Kept[order[i]].first == m_Kept[order[i - 1]].first) {
      repeat[order[i]] = true;
      any = true;
    }
  }
  if (!any) {
    return;
  }
  size_t out = 0;
  for (size_t i = 0; i < m_Kept.size(); ++i) {
    if (!repeat[i]) {
      if (out != i) {
        m_Kept[out] = std::move(m_Kept[i]);
      }
      ++out;
    }
  }
  m_Kept.erase(m_Kept.begin() + std::ptrdiff_t(out), m_Kept.end());
}

void SettingsSnapshot::swap()
{
  dropRepeats();
  for (auto &[record, state] : m_Kept) {
    eachValuePart(state, *record, [](auto &kept, auto &live) { std::swap(kept, live); });
    if (!state.extras) {
      // Kept as a new record's: those go live, the live ones are kept.
      state.extras = std::make_unique<Extras>();
    }
    eachExtraPart(*state.extras, *record, [](auto &kept, auto &live) { std::swap(kept, live); });
  }
}
