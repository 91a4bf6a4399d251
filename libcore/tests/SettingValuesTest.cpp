// The forms of set_setting_value that Lua and Python share: what each stores,
// warns about and refuses (a refusal changes nothing), where the two callers
// differ by design, and packed fields of every size from 0 on.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cadmo/Errors/Fatal.h"
#include "EnumerableSettings.h"
#include "SettingValues.h"
#include "LoadBoundedRun.h"

using SettingValues::Caller;
using SettingValues::Notice;
using SettingValues::Problem;

namespace {

using KI = KorvanInterface::EnumerableSettingsInterface;

// Keeps warnings; throws the problem of a refusal as the thrown value.
class RecordingReporter : public SettingValues::Reporter
{
public:
  void warn(const Notice &n) override { warnings.push_back(n); }
  void refuse(const Notice &n) override { throw n.problem; }
  std::vector<Notice> warnings;
};

struct ValuesRegistry
{
  EnumerableSettings s;
  int32_t i = 3, iMin = 0, iMax = 10;
  float f = 1.0f, layer = 0.2f, nozzle = 0.4f, nozzleMin = 0.001f;
  int32_t sel = 0;
  bool b = false;
  std::string text = "start";
  Cadmo::Math::Tuple<float, 5> t = Cadmo::Math::Tuple<float, 5>(0.0f);
  ValuesRegistry()
  {
    s.addIntSetting(&i, &iMin, &iMax, "i", "", "C", "", 0);
    s.addFloatSetting(&f, "f", "", "C", "", 1);
    s.addFloatSetting(&nozzle, &nozzleMin, nullptr, "nozzle", "", "C", "", 2)->must_be_positive = true;
    s.addSelectSetting(&sel, {"a", "b", "c"}, nullptr, nullptr, "sel", "", "C", "", 3);
    s.addBoolSetting(&b, "b", "", "C", "", 4);
    s.addStringSetting(&text, "text", "", "C", "", 5, {}, 0, KI::e_CanBePerLayer);
    s.addFloatSetting(&layer, "layer", "", "C", "", 6, {}, 0, KI::e_CanBePerLayer);
    s.addTupleSetting(&t, nullptr, nullptr, "t", "", "C", "", 7, {}, 0, KI::e_CanBePerLayer)->num_values = 4;
    s.addFieldSetting("fld", "", "C", "", 8);
  }
  ParameterNfo &nfo(const char *name) { return *s.findSettingData(name); }
};

// The problem a call refused with; "stored" when it went through.
template <class F> std::string outcome(F &&call)
{
  try {
    call();
    return "stored";
  } catch (Problem p) {
    return "refused " + std::to_string(int(p));
  }
}

std::string refused(Problem p) { return "refused " + std::to_string(int(p)); }

} // namespace

TEST(SettingValues, NumbersAreCheckedTruncatedAndClampedBeforeTheyAreStored)
{
  ValuesRegistry r;
  RecordingReporter rep;
  SettingValues::setNumber(r.nfo("i"), "i", 12.7f, Caller::Lua, rep);
  EXPECT_EQ(r.i, 10);
  ASSERT_EQ(rep.warnings.size(), 1u);
  EXPECT_EQ(rep.warnings[0].problem, Problem::Clamped);
  SettingValues::setNumber(r.nfo("i"), "i", -2.9f, Caller::Lua, rep);
  EXPECT_EQ(r.i, 0);
  // From Python an integer setting takes whole numbers only.
  EXPECT_EQ(outcome([&] { SettingValues::setNumber(r.nfo("i"), "i", 2.5f, Caller::Python, rep); }),
            refused(Problem::BadNumber));
  EXPECT_EQ(r.i, 0);
  SettingValues::setNumber(r.nfo("i"), "i", 4.0f, Caller::Python, rep);
  EXPECT_EQ(r.i, 4);
  SettingValues::setInteger(r.nfo("f"), "f", 7, rep);
  EXPECT_EQ(r.f, 7.0f);
  EXPECT_TRUE(r.nfo("f").modified);

  // Refused: nothing stored, not marked changed.
  r.nfo("nozzle").modified = false;
  const float big = 1e30f;
  for (float v : {0.0f, -1.0f, big * big}) {
    EXPECT_EQ(outcome([&] { SettingValues::setNumber(r.nfo("nozzle"), "nozzle", v, Caller::Lua, rep); }),
              refused(Problem::BadNumber))
        << v;
  }
  EXPECT_EQ(r.nozzle, 0.4f);
  EXPECT_FALSE(r.nfo("nozzle").modified);
}

TEST(SettingValues, SelectionsAndTextsByCaller)
{
  ValuesRegistry r;
  RecordingReporter rep;
  // A whole Lua number selects a choice; a Python float is the wrong kind there.
  SettingValues::setNumber(r.nfo("sel"), "sel", 1.0f, Caller::Lua, rep);
  EXPECT_EQ(r.sel, 1);
  SettingValues::setNumber(r.nfo("sel"), "sel", 2.0f, Caller::Python, rep);
  EXPECT_EQ(r.sel, 1);
  ASSERT_EQ(rep.warnings.size(), 1u);
  EXPECT_EQ(rep.warnings[0].problem, Problem::WrongKind);
  SettingValues::setInteger(r.nfo("sel"), "sel", 2, rep);
  EXPECT_EQ(r.sel, 2);

  // A number or a text that names no choice is refused from both callers:
  // the index stays, the setting is not marked changed.
  r.nfo("sel").modified = false;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float v : {-1.0f, 3.0f, 99.0f, 1.9f, nan}) {
    EXPECT_EQ(outcome([&] { SettingValues::setNumber(r.nfo("sel"), "sel", v, Caller::Lua, rep); }),
              refused(Problem::NotAChoice))
        << v;
  }
  for (int32_t v : {-1, 3, 99}) {
    EXPECT_EQ(outcome([&] { SettingValues::setInteger(r.nfo("sel"), "sel", v, rep); }), refused(Problem::NotAChoice))
        << v;
  }
  for (const char *text : {"zz", "", "A", " a"}) {
    EXPECT_EQ(outcome([&] { SettingValues::setText(r.nfo("sel"), "sel", text, &r.s, rep); }),
              refused(Problem::NotAChoice))
        << text;
  }
  EXPECT_EQ(r.sel, 2);
  EXPECT_FALSE(r.nfo("sel").modified);
  SettingValues::setText(r.nfo("sel"), "sel", "a", &r.s, rep);
  EXPECT_EQ(r.sel, 0);
  SettingValues::setText(r.nfo("text"), "text", "hello", nullptr, rep);
  EXPECT_EQ(r.text, "hello");
}

TEST(SettingValues, TuplesTakeLuaElementsOrPythonRatios)
{
  ValuesRegistry r;
  RecordingReporter rep;
  ParameterNfo &t = r.nfo("t");
  r.t = Cadmo::Math::Tuple<float, 5>(9.0f);
  SettingValues::setTupleElements(t, "t", {1, 2, 3}, Caller::Lua, rep);
  EXPECT_EQ(r.t[2], 3.0f);
  EXPECT_EQ(r.t[3], 9.0f);
  SettingValues::setTupleElements(t, "t", {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, Caller::Python, rep);
  EXPECT_EQ(r.t[4], 0.2f);

  const struct
  {
    std::vector<float> values;
    Caller caller;
    Problem problem;
  } refusals[] = {
    {{1, 2}, Caller::Lua, Problem::ChannelCount},
    {{0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, Caller::Lua, Problem::ChannelCount},
    {{0.5f, 0.5f}, Caller::Python, Problem::NotFiveRatios},
    {{0.5f, 0.5f, 0.5f, 0, 0}, Caller::Python, Problem::RatioSum},
  };
  t.field.allocate(1, 1, 1);
  for (const auto &c : refusals) {
    EXPECT_EQ(outcome([&] { SettingValues::setTupleElements(t, "t", c.values, c.caller, rep); }), refused(c.problem));
    // After a good record, in the caller's form.
    const std::vector<float> good = c.caller == Caller::Lua ? std::vector<float>{0, 1, 0}
                                                              : std::vector<float>{0, 1, 0, 0, 0};
    EXPECT_EQ(outcome([&] {
                SettingValues::setKeyRatios(t, "t", {{5.0, good}, {0.0, c.values}}, 0.0, c.caller, rep);
              }),
              refused(c.problem));
    EXPECT_EQ(r.t[4], 0.2f);
    EXPECT_TRUE(t.key_ratios.empty());
    EXPECT_FALSE(t.field.empty());
  }
  // Per-layer ratios: sorted by height plus the offset; the field is cleared.
  SettingValues::setKeyRatios(t, "t", {{10.0, {0, 1, 0}}, {0.0, {1, 0, 0}}, {5.0, {0, 0, 1}}}, 1.0, Caller::Lua, rep);
  ASSERT_EQ(t.key_ratios.size(), 3u);
  EXPECT_EQ(t.key_ratios[0].first, 1.0f);
  EXPECT_EQ(t.key_ratios[1].first, 6.0f);
  EXPECT_EQ(t.key_ratios[2].second[1], 1.0f);
  EXPECT_TRUE(t.field.empty());
}

TEST(SettingValues, PerLayerValuesAreSortedAndCheckedFirst)
{
  ValuesRegistry r;
  RecordingReporter rep;
  ParameterNfo &layer = r.nfo("layer");
  layer.field.allocate(1, 1, 1);
  SettingValues::setKeyValues(layer, "layer", [] { return SettingValues::KeyValues{{5, 1}, {0, 2}, {2.5, 3}}; }, 1.0,
                              rep);
  EXPECT_EQ(layer.key_values, (SettingValues::KeyValues{{1, 2}, {3.5, 3}, {6, 1}}));
  EXPECT_TRUE(layer.field.empty());

  const double inf = std::numeric_limits<double>::infinity();
  for (const SettingValues::KeyValues &bad : {SettingValues::KeyValues{{0, 1}, {inf, 2}},
                                              SettingValues::KeyValues{{0, 1}, {1, inf}}}) {
    EXPECT_EQ(outcome([&] { SettingValues::setKeyValues(layer, "layer", [&] { return bad; }, 0.0, rep); }),
              refused(Problem::BadNumber));
    EXPECT_EQ(layer.key_values.size(), 3u);
  }
  // Settings that take no per-layer values are never read.
  bool read = false;
  const auto reader = [&] {
    read = true;
    return SettingValues::KeyValues{};
  };
  SettingValues::setKeyValues(r.nfo("f"), "f", reader, 0.0, rep);
  SettingValues::setKeyValues(r.nfo("text"), "text", reader, 0.0, rep);
  EXPECT_FALSE(read);
  ASSERT_EQ(rep.warnings.size(), 2u);
  EXPECT_EQ(rep.warnings[0].problem, Problem::WrongKind);
  EXPECT_EQ(rep.warnings[1].problem, Problem::NoPerLayer);
}

TEST(SettingValues, AFailingChangeCallbackKeepsTheValueUnmarked)
{
  ValuesRegistry r;
  RecordingReporter rep;
  r.nfo("i").on_change = [] { throw std::runtime_error("no"); };
  EXPECT_EQ(outcome([&] { SettingValues::setInteger(r.nfo("i"), "i", 6, rep); }), refused(Problem::CallbackFailed));
  EXPECT_EQ(r.i, 6);
  EXPECT_FALSE(r.nfo("i").modified);
}

TEST(SettingValues, PackedFieldsOfEverySizeFromZero)
{
  ValuesRegistry r;
  RecordingReporter rep;
  const float one[3] = {1, 1, 1};
  // zlib of the bytes 7, 8, 9, 10, and of no bytes.
  SettingFieldGrid grid = SettingValues::unpackField(one, "fld", "eJxj5+DkAgAAVAAj", rep);
  EXPECT_EQ(grid.voxels.at(0), Cadmo::Math::v4b(7, 8, 9, 10));
  const float none[3] = {4, 0, 2};
  grid = SettingValues::unpackField(none, "fld", "eJwDAAAAAAE=", rep);
  EXPECT_EQ(grid.xsize, 4u);
  EXPECT_EQ(grid.numVoxels(), 0u);
  // Every size is checked, and the data is for no voxels too.
  EXPECT_THROW(SettingValues::unpackField(none, "fld", "AAAA", rep), Cadmo::Errors::Fatal);
  const struct
  {
    float size[3];
    Problem problem;
  } refusals[] = {{{1.5f, 1, 1}, Problem::FieldSizeNotWhole},
                  {{-1, 1, 1}, Problem::FieldSizeNotWhole},
                  {{std::numeric_limits<float>::quiet_NaN(), 1, 1}, Problem::FieldSizeNotWhole},
                  {{65536, 65536, 1}, Problem::FieldTooLarge},
                  {{1024, 1024, 513}, Problem::FieldTooLarge}};
  for (const auto &c : refusals) {
    EXPECT_EQ(outcome([&] { SettingValues::unpackField(c.size, "fld", "AAAA", rep); }), refused(c.problem));
  }

  ParameterNfo &fld = SettingValues::fieldSetting(r.s.findSettingData("fld"), "fld", rep);
  fld.key_values = {{1.0, 2.0}};
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 2, 3}, flat[3] = {1, 0, 3};
  SettingValues::storeField(fld, std::move(grid), SettingValues::fieldBox(lo, hi, rep));
  EXPECT_TRUE(fld.key_values.empty());
  EXPECT_FALSE(fld.isField());
  EXPECT_TRUE(fld.modified);
  EXPECT_EQ(outcome([&] { SettingValues::fieldBox(lo, flat, rep); }), refused(Problem::EmptyFieldVolume));
  EXPECT_EQ(outcome([&] { SettingValues::fieldSetting(r.s.findSettingData("nope"), "nope", rep); }),
            refused(Problem::UnknownField));
  EXPECT_EQ(outcome([&] { SettingValues::fieldSetting(r.s.findSettingData("i"), "i", rep); }),
            refused(Problem::NotAField));
}

// A packed field whose text cannot fill its sizes is refused before its
// voxels are allocated: 2 GiB announced beside a few bytes, in a child whose
// memory may grow by 64 MB.
TEST(SettingValues, APackedFieldTooShortForItsSizesIsRefusedBeforeAllocating)
{
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        RecordingReporter rep;
        const float size[3] = {1024, 1024, 512};
        try {
          SettingValues::unpackField(size, "fld", "eJxj5+DkAgAAVAAj", rep);
        } catch (const Cadmo::Errors::Fatal &e) {
          return std::string(e.message());
        }
        return std::string("<no Fatal>");
      },
      64ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "[ArrayHelpers::unpack] error");
  EXPECT_LT(r.peakGrowth, 32ll << 20);
}
