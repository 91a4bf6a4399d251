// A snapshot puts back every part of a record a file may change: the value,
// and the parts it keeps apart only when a record has them (per-layer values,
// ratios, the painted field and its box, overhang data), also when the record
// had none of them when it was kept and a file gave them afterwards; swapped
// twice, it leaves the changes in place.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "EnumerableSettings.h"
#include "SettingsSnapshot.h"

namespace {

// Every part a snapshot covers, bit for bit where it is a number.
std::string parts(const ParameterNfo &n)
{
  std::string s;
  const auto bits = [&](const void *p, size_t size) {
    s.append(static_cast<const char *>(p), size);
    s += '|';
  };
  bits(n.rawptr, sizeof(float));
  for (const auto &[z, v] : n.key_values) {
    bits(&z, sizeof z);
    bits(&v, sizeof v);
  }
  s += "r" + std::to_string(n.key_ratios.size()) + (n.key_values_display_only ? "d" : "-");
  s += "f" + std::to_string(n.field.xsize) + "x" + std::to_string(n.field.voxels.size());
  bits(&n.field_box.mins, sizeof n.field_box.mins);
  bits(&n.field_box.maxs, sizeof n.field_box.maxs);
  s += "o" + std::to_string(n.overhang_points.size()) + "," + std::to_string(n.overhang_slices.size());
  bits(&n.overhang_world_corner_mm_x, sizeof(float));
  bits(&n.overhang_world_corner_mm_y, sizeof(float));
  bits(&n.overhang_xy_mm_per_int, sizeof(float));
  s += std::string(n.overhang_edited ? "e" : "-") + (n.modified ? "m" : "-") + n.unoffered_choice + "#" +
       std::to_string(n.unoffered_index);
  return s;
}

// Gives a record per-layer values, a field and overhang data.
void enrich(ParameterNfo &n)
{
  n.key_values = {{0.0, 0.3}};
  n.field.allocate(1, 1, 1);
  n.field_box.maxs = Cadmo::Math::Tuple<float, 3>(1.0f);
  n.overhang_world_corner_mm_x = 3.0f;
}

} // namespace

TEST(SettingsSnapshot, PutsBackEveryPartAFileChanged)
{
  // Each change a file may make, applied to a plain record and to one that
  // already has per-layer values and a field.
  const std::function<void(ParameterNfo &)> changes[] = {
    [](ParameterNfo &n) { *static_cast<float *>(n.rawptr) = 7.5f; },
    [](ParameterNfo &n) { n.key_values = {{0.0, 1.0}, {5.0, 2.0}}; },
    [](ParameterNfo &n) { n.key_values.clear(); },
    [](ParameterNfo &n) { n.key_ratios.push_back({1.0f, Cadmo::Math::Tuple<float, 5>(0.2f)}); },
    [](ParameterNfo &n) { n.key_values_display_only = true; },
    [](ParameterNfo &n) { n.field.allocate(2, 2, 2); },
    [](ParameterNfo &n) { n.field.clear(); },
    [](ParameterNfo &n) { n.field_box.mins = Cadmo::Math::Tuple<float, 3>(0.0f); },
    [](ParameterNfo &n) { n.overhang_points.resize(3); },
    [](ParameterNfo &n) { n.overhang_slices.resize(1); },
    // A negative zero and a NaN are changes too.
    [](ParameterNfo &n) { n.overhang_world_corner_mm_x = -0.0f; },
    [](ParameterNfo &n) { n.overhang_world_corner_mm_y = std::numeric_limits<float>::quiet_NaN(); },
    [](ParameterNfo &n) { n.overhang_xy_mm_per_int = 0.5f; },
    [](ParameterNfo &n) { n.overhang_edited = true; },
    [](ParameterNfo &n) { n.modified = !n.modified; },
    [](ParameterNfo &n) {
      n.unoffered_choice = "a choice another run offers";
      n.unoffered_index = 2;
    },
  };
  for (bool rich : {false, true}) {
    for (size_t k = 0; k < std::size(changes); ++k) {
      EnumerableSettings s;
      float value = 0.25f;
      ParameterNfo &n = *s.addFloatSetting(&value, "speed", "", "Speed", "", 0).raw();
      if (rich) {
        enrich(n);
      }
      const std::string before = parts(n);
      SettingsSnapshot kept;
      EXPECT_TRUE(kept.empty());
      kept.keep(n);
      EXPECT_FALSE(kept.empty());
      changes[k](n);
      // Kept once: a second keep after the change does not replace it.
      kept.keep(n);
      changes[(k + 1) % std::size(changes)](n);
      // Swapped, the kept state is live (what a launch saves while a call's
      // brushes have given their values); swapped again, the changes.
      const std::string changed = parts(n);
      kept.swap();
      EXPECT_EQ(parts(n), before) << "swapped, change " << k << (rich ? " of a rich record" : "");
      kept.swap();
      EXPECT_EQ(parts(n), changed) << "swapped back, change " << k << (rich ? " of a rich record" : "");
      kept.restore();
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(parts(n), before) << "change " << k << (rich ? " of a record with per-layer values" : "");
    }
  }
}

TEST(SettingsSnapshot, ARecordKeptAgainKeepsItsFirstState)
{
  // A file's group line and a member's own line keep the member twice; a
  // brush's values may keep a record again between two swaps. Whatever the
  // order, what comes back is the state each record had when first kept.
  EnumerableSettings s;
  float a = 1.0f;
  float b = 2.0f;
  ParameterNfo &na = *s.addFloatSetting(&a, "a", "", "Speed", "", 0).raw();
  ParameterNfo &nb = *s.addFloatSetting(&b, "b", "", "Speed", "", 1).raw();
  SettingsSnapshot kept;
  kept.keep(na);
  a = 10.0f;
  kept.keep(nb);
  kept.keep(na);
  enrich(na);
  a = 20.0f;
  b = 30.0f;
  kept.keep(nb);
  kept.keep(na);
  kept.restore();
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(na.key_values.size(), 0u);
  EXPECT_EQ(na.field.voxels.size(), 0u);

  // Swapped, kept again while the kept state is live, swapped back.
  kept.keep(na);
  a = 5.0f;
  kept.keep(na);
  kept.swap();
  EXPECT_EQ(a, 1.0f);
  kept.keep(na);
  kept.keep(nb);
  kept.swap();
  EXPECT_EQ(a, 5.0f);
  b = 6.0f;
  kept.restore();
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 2.0f) << "kept (between the swaps) while its value was 2";
}
