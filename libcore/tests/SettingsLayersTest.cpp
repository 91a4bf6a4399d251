// Per-layer values, mixing ratios and painted fields.
#include <gtest/gtest.h>

#include <memory>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"

using Cadmo::Errors::Fatal;

// Checks how a setting is read at a height or a position, through EnumerableSettings and through
// the handles getSetting gives out. The tests register a setting, change the returned record
// (key_values, key_ratios, field, field_box) and read it back, so what the record holds at that
// moment decides the result. Reading a setting as a kind it does not have is expected to throw
// Fatal. The last test covers the packed text form of setting bytes.
TEST(SettingsLayers, KeyValuesInterpolate)
{
  EnumerableSettings s;
  float f = 0.0f;
  auto nfo = s.addFloatSetting(&f, "h", "", "C", "", 0);
  nfo->key_values = {{0.0, 1.0}, {10.0, 3.0}};
  EXPECT_TRUE(s.isPerLayer("h"));
  // Between two keys the value is linear: 2.5 lies a quarter of the way from 0 to 10, so 1 + 0.25
  // * 2 = 1.5. Outside the keys the nearest end value holds, so -1 gives 1 and 20 gives 3.
  struct Case
  {
    double z, expected;
  } cases[] = {{5, 2}, {-1, 1}, {20, 3}, {10, 3}, {0, 1}, {2.5, 1.5}};
  for (const Case &c : cases) {
    EXPECT_DOUBLE_EQ(s.getFloatAt("h", c.z), c.expected) << c.z;
  }
  // The caller owns the handle, so the unique_ptr frees it.
  std::unique_ptr<EnumerableSettings::SettingInterface> handle(s.getSetting("h"));
  EXPECT_DOUBLE_EQ(handle->valueAtHeight(5.0), 2.0);
  EXPECT_TRUE(handle->isPerLayer());

  nfo->key_values = {{4.0, 7.0}};
  EXPECT_DOUBLE_EQ(s.getFloatAt("h", -100.0), 7.0);
  EXPECT_DOUBLE_EQ(s.getFloatAt("h", 100.0), 7.0);

  // Two keys at height 5 make a step: below it the curve runs towards 2, and at 5 itself the later
  // entry, 8, counts.
  nfo->key_values = {{0, 1}, {5, 2}, {5, 8}, {10, 0}};
  EXPECT_DOUBLE_EQ(s.getFloatAt("h", 5.0), 8.0);
  EXPECT_DOUBLE_EQ(s.getFloatAt("h", 2.5), 1.5);
}

TEST(SettingsLayers, PlainValuesAndWrongKinds)
{
  EnumerableSettings s;
  // 2^24 + 1 has no exact float, so the number read back is 16777216.
  int32_t big = 16777217;
  bool on = true;
  std::string text;
  s.addIntSetting(&big, nullptr, nullptr, "i", "", "C", "", 0);
  s.addBoolSetting(&on, "b", "", "C", "", 0);
  s.addStringSetting(&text, "t", "", "C", "", 0);
  EXPECT_EQ(s.getFloatAt("i", 0.0), 16777216.0);
  EXPECT_EQ(s.getFloatAt("b", 0.0), 1.0);
  try {
    s.getFloatAt("t", 0.0);
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "[EnumerableSettings::valueAtHeight] setting 't' (type e_Unknown) has no numeric value");
  }
  // A field setting has no single number for a height, even with key_values filled in and voxels
  // allocated.
  auto field = s.addFieldSetting("fld", "", "C", "", 0);
  field->key_values = {{0, 1}};
  field->field.allocate(1, 1, 1);
  EXPECT_THROW(s.getFloatAt("fld", 0.0), Fatal);
  Cadmo::Math::Tuple<float, 5> ratios;
  EXPECT_THROW(s.getRatiosAt("i", 0.0, ratios), Fatal);
}

TEST(SettingsLayers, KeysOutOfOrderNeverEndTheProcess)
{
  EnumerableSettings s;
  float f = 0.0f;
  auto nfo = s.addFloatSetting(&f, "h", "", "C", "", 0);
  // For unsorted keys no exact curve is expected, only results between the smallest value, 1, and
  // the largest, 9.
  nfo->key_values = {{0, 1}, {8, 4}, {2, 9}, {6, 3}, {3, 5}, {10, 2}};
  for (double z = -1.0; z <= 11.0; z += 0.25) {
    const double v = s.getFloatAt("h", z);
    EXPECT_GE(v, 1.0) << z;
    EXPECT_LE(v, 9.0) << z;
  }
  nfo->key_values = {{0, 1}, {std::nan(""), 4}, {10, 2}};
  const double v = s.getFloatAt("h", 5.0);
  // A NaN result would fail both comparisons, so this also demands a real number.
  EXPECT_TRUE(v >= 1.0 && v <= 4.0);
  EXPECT_DOUBLE_EQ(s.getFloatAt("h", std::nan("")), 1.0);
}

TEST(SettingsLayers, Ratios)
{
  EnumerableSettings s;
  Cadmo::Math::Tuple<float, 5> mix(0.0f);
  mix[0] = 0.2f;
  mix[4] = 0.8f;
  auto nfo = s.addTupleSetting(&mix, nullptr, nullptr, "mix", "", "C", "", 0);
  Cadmo::Math::Tuple<float, 5> r;
  s.getRatiosAt("mix", 3.0, r);
  EXPECT_FLOAT_EQ(r[0], 0.2f);
  EXPECT_FLOAT_EQ(r[4], 0.8f);
  Cadmo::Math::Tuple<float, 5> a(0.0f), b(0.0f);
  a[0] = 1.0f;
  b[1] = 1.0f;
  // Once key_ratios exist they replace the tuple's own value: height 5 is halfway from a to b, so
  // components 0 and 1 are 0.5 each. r still holds 0.8 in its last component, so the 0 expected
  // there shows it is overwritten.
  nfo->key_ratios = {{0.0f, a}, {10.0f, b}};
  EnumerableSettings::ratiosAtHeight(r, 5.0, nfo);
  const float expected[5] = {0.5f, 0.5f, 0, 0, 0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(r[k], expected[k]) << k;
  }
  EnumerableSettings::ratiosAtHeight(r, 50.0, nfo);
  EXPECT_FLOAT_EQ(r[1], 1.0f);
}

TEST(SettingsLayers, FieldValues)
{
  EnumerableSettings s;
  auto nfo = s.addFieldSetting("fld", "", "C", "", 0);
  EXPECT_FALSE(s.isField("fld"));
  nfo->field.allocate(2, 1, 1);
  nfo->field.at(1, 0, 0)[0] = 255;
  nfo->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(2, 1, 1));
  EXPECT_TRUE(s.isField("fld"));
  EXPECT_DOUBLE_EQ(EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(0.5f, 0.5f, 0.5f), nfo), 0.5);
  EXPECT_DOUBLE_EQ(EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(1.5f, 0.5f, 0.5f), nfo), 0.0);
  std::unique_ptr<EnumerableSettings::SettingInterface> handle(s.getSetting("fld"));
  EXPECT_DOUBLE_EQ(handle->fieldValueAt(Cadmo::Math::v3f(0.5f, 0.5f, 0.5f)), 0.5);
  // Far outside and on a flat box: finite border values, never a crash.
  const double outside = EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(-1e30f, 1e30f, 0.5f), nfo);
  EXPECT_FALSE(std::isnan(outside));
  // Equal corners leave no extent to divide by; the call only has to return, its value is not
  // checked.
  nfo->field_box = Cadmo::Geometry::AAB<3, float>(Cadmo::Math::v3f(0, 0, 0), Cadmo::Math::v3f(0, 0, 0));
  EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(0, 0, 0), nfo);

  // Voxels that do not fill the sizes are no field: never sampled past them.
  nfo->field.xsize = 0;
  EXPECT_FALSE(s.isField("fld"));
  EXPECT_THROW(EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(0, 0, 0), nfo), Fatal);
  nfo->field.allocate(2, 1, 1);
  // The sizes now call for one voxel more than the vector holds.
  nfo->field.voxels.pop_back();
  EXPECT_FALSE(s.isField("fld"));

  float f = 0.0f;
  auto plain = s.addFloatSetting(&f, "plain", "", "C", "", 0);
  EXPECT_THROW(EnumerableSettings::fieldValueAt(Cadmo::Math::v3f(0, 0, 0), plain), Fatal);
  std::unique_ptr<EnumerableSettings::SettingInterface> plainHandle(s.getSetting("plain"));
  EXPECT_THROW(plainHandle->fieldValueAt(Cadmo::Math::v3f(0, 0, 0)), Fatal);
}

TEST(SettingsLayers, PayloadBytesRoundTrip)
{
  for (size_t n : {size_t(4), size_t(28), size_t(4096)}) {
    std::vector<unsigned char> bytes(n);
    for (size_t k = 0; k < n; ++k) {
      bytes[k] = (unsigned char)(k * 7 + 3);
    }
    std::vector<unsigned char> packed(ArrayHelpers::packBound(n));
    const size_t len = ArrayHelpers::packRaw(bytes.data(), n, packed.data(), packed.size());
    // Only the len bytes really written are encoded, not the whole worst-case buffer.
    const std::string text = ArrayHelpers::base64_encode(packed.data(), len);
    std::vector<unsigned char> back(n);
    unpackSettingBytes(text, back.data(), n);
    EXPECT_EQ(back, bytes) << n;
  }
  std::vector<unsigned char> out(4);
  EXPECT_THROW(unpackSettingBytes("bm90IHpsaWI=", out.data(), 4), Fatal);
}
