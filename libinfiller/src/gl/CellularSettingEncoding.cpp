/*
 * Turns one setting into what the cellular program samples: a kind of encoding, the uniforms that
 * decode it and 8-bit texture data. encodingOf picks the kind, and uniformsOf and perLayerBytes
 * both take their range from byteRange, so a byte decodes to the value it was made from only while
 * the two share that function. fieldMosaic copies voxels without any range. No state is kept
 * between calls, and unsuitable settings end in Fatal.
 */
#include "gl/CellularSettingEncoding.h"

#include "Cadmo/Errors/Fatal.h"

#include <cfloat>
#include <cmath>

using Cadmo::Errors::Fatal;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4b;

namespace CellularSettingEncoding {

namespace {

// Compared with ParameterNfo::quantity in byteRange, so they must match the numbering used where
// settings are registered.
constexpr int QuantityPercentage = 4;
constexpr int QuantityAngle = 6;

// The heights of the first and the last per-layer key.
void keyHeights(const ParameterNfo &s, double &h0, double &h1)
{
  // Key values win over key ratios. Taking front and back as the lowest and highest height relies
  // on keys sorted by ascending height.
  if (!s.key_values.empty()) {
    h0 = s.key_values.front().first;
    h1 = s.key_values.back().first;
  } else if (!s.key_ratios.empty()) {
    h0 = s.key_ratios.front().first;
    h1 = s.key_ratios.back().first;
  } else {
    h0 = h1 = 0.0;
  }
}

double plainValue(const ParameterNfo &s)
{
  // A setting without storage counts as 0, so callers need no null check of their own.
  if (s.rawptr == nullptr) {
    return 0.0;
  }
  switch (s.type) {
  case EnumerableSettings::e_Float:
    return *static_cast<const float *>(s.rawptr);
  case EnumerableSettings::e_Int:
    return *static_cast<const int32_t *>(s.rawptr);
  case EnumerableSettings::e_Bool:
    return *static_cast<const bool *>(s.rawptr) ? 1.0 : 0.0;
  default:
    return 0.0;
  }
}

// Maps the range linearly onto 0..255 and truncates: 50 in 0..100 gives 127.5, stored as 127. A
// range of zero width gives 0 instead of a division by zero.
uint8_t toByte(double value, const v2f &range)
{
  const double span = double(range[1]) - double(range[0]);
  const double b = span != 0.0 ? (value - double(range[0])) * 255.0 / span : 0.0;
  // Written as a negation so that NaN lands here too; converting NaN to an integer would be
  // undefined.
  if (!(b > 0.0)) {
    return 0;
  }
  return b >= 255.0 ? 255 : uint8_t(int(b));
}

} // namespace

Encoding encodingOf(const ParameterNfo &setting)
{
  // The field is tested first, so a painted setting that also has keys is treated as a field.
  if (setting.isField()) {
    return e_Field;
  }
  return setting.isPerLayer() ? e_PerLayer : e_Constant;
}

v2f byteRange(const ParameterNfo &s)
{
  // The quantity is tested before the type, so a percentage or an angle ignores its own bounds.
  if (s.quantity == QuantityPercentage) {
    return v2f(0.0f, 100.0f);
  }
  if (s.quantity == QuantityAngle) {
    return v2f(0.0f, 360.0f);
  }
  switch (s.type) {
  case EnumerableSettings::e_Float:
    return v2f(s.rawptr_min ? *static_cast<const float *>(s.rawptr_min) : 0.0f,
               s.rawptr_max ? *static_cast<const float *>(s.rawptr_max) : 1.0f);
  case EnumerableSettings::e_Int:
    return v2f(s.rawptr_min ? float(*static_cast<const int32_t *>(s.rawptr_min)) : 0.0f,
               s.rawptr_max ? float(*static_cast<const int32_t *>(s.rawptr_max)) : 1.0f);
  case EnumerableSettings::e_Bool:
  case EnumerableSettings::e_Tuple:
  case EnumerableSettings::e_Field:
    return v2f(0.0f, 1.0f);
  default:
    throw Fatal("[CellularInfiller] setting '%s' (type %s) cannot be sampled for the cellular infill program",
                s.name.c_str(), EnumerableSettings::typeName(s.type));
  }
}

Uniforms uniformsOf(const ParameterNfo &s)
{
  if (s.type != EnumerableSettings::e_Float) {
    throw Fatal("[CellularInfiller] setting '%s' (type %s) is not a float setting; the cellular infill program "
                "takes float settings only",
                s.name.c_str(), EnumerableSettings::typeName(s.type));
  }
  Uniforms u;
  u.type = encodingOf(s);
  // With both ends equal to v, any sample decodes to v. The translation and scale keep their
  // defaults of 0 and 1.
  if (u.type == e_Constant) {
    const float v = float(plainValue(s));
    u.minMax = v2f(v, v);
    return u;
  }
  u.minMax = byteRange(s);
  if (u.type == e_PerLayer) {
    double h0, h1;
    keyHeights(s, h0, h1);
    // Subtracting trl and multiplying by scl takes the key heights to 0..1: with keys from 2 to 12
    // mm the scale is 0.1, and a height of 7 mm maps to 0.5.
    u.trl = v3f(0.0f, 0.0f, float(h0));
    // One key (or keys at one height): every sample holds the same value.
    u.scl = v3f(1.0f, 1.0f, h1 > h0 ? float(1.0 / (h1 - h0)) : 0.0f);
  } else {
    // Each scale is the reciprocal of a side of the box, so the box needs a positive extent along
    // all three axes.
    const v3f lo = s.field_box.mins, hi = s.field_box.maxs;
    u.trl = lo;
    u.scl = v3f(1.0f / (hi[0] - lo[0]), 1.0f / (hi[1] - lo[1]), 1.0f / (hi[2] - lo[2]));
  }
  return u;
}

std::vector<uint8_t> perLayerBytes(const ParameterNfo &s)
{
  const v2f range = byteRange(s);
  // The row starts filled with the plain value, which is the whole result when there are no key
  // values.
  std::vector<uint8_t> bytes(PerLayerSamples, toByte(plainValue(s), range));
  const auto &keys = s.key_values;
  if (keys.empty()) {
    return bytes;
  }
  const double h0 = keys.front().first, h1 = keys.back().first;
  size_t next = 0; // the first key above the previous sample
  for (int k = 0; k < PerLayerSamples; ++k) {
    const double e = h0 + double(k) / double(PerLayerSamples - 1) * (h1 - h0);
    // Heights rise with k, so the cursor only moves forward and the keys are walked once. Because
    // of the <=, the last of several keys at one height wins.
    while (next < keys.size() && keys[next].first <= e) {
      ++next;
    }
    double value;
    if (next == 0) {
      value = keys.front().second;
    } else if (next == keys.size()) {
      value = keys.back().second;
    } else {
      const auto &a = keys[next - 1], &b = keys[next];
      // With keys (0 mm, 10) and (10 mm, 30), a sample at 2.5 mm has t = 0.25 and the value 15.
      const double t = b.first > a.first ? (e - a.first) / (b.first - a.first) : 0.0;
      value = a.second + t * (b.second - a.second);
    }
    bytes[size_t(k)] = toByte(value, range);
  }
  return bytes;
}

void fieldMosaic(const ParameterNfo &s, Cadmo::Memory::Array::Array2D<v4b> &mosaic)
{
  const SettingFieldGrid &f = s.field;
  // Checked before the allocation, so a rejected field leaves the caller's mosaic as it was.
  if (f.xsize != FieldSide || f.ysize != FieldSide || f.zsize != FieldSide || f.empty()) {
    throw Fatal("[CellularInfiller] the field of setting '%s' has %u x %u x %u voxels; the cellular infill "
                "program takes 64 x 64 x 64",
                s.name.c_str(), unsigned(f.xsize), unsigned(f.ysize), unsigned(f.zsize));
  }
  mosaic.allocate(MosaicSide, MosaicSide);
  for (uint32_t z = 0; z < FieldSide; ++z) {
    // Slices lie eight to a row, and 8 x 64 = 512 fills the mosaic exactly. Voxel (5, 3, 10) has
    // the offset (128, 64) and goes to texel (133, 67).
    const uint32_t ox = FieldSide * (z % 8), oy = FieldSide * (z / 8);
    for (uint32_t y = 0; y < FieldSide; ++y) {
      for (uint32_t x = 0; x < FieldSide; ++x) {
        mosaic.at(ox + x, oy + y) = f.at(x, y, z);
      }
    }
  }
}

} // namespace CellularSettingEncoding
