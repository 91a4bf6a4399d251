// How a setting reaches the cellular infill program: its encoding (constant,
// per layer, field), the range its bytes stand for, the map from world
// millimetres to texture coordinates, and the bytes of its textures (a row of
// 1024 samples over the per-layer heights, or a 512 x 512 mosaic of the 64^3
// field). CPU side only; the context uploads and binds.
#pragma once

#include "EnumerableSettings.h"

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array2D.h"

#include <cstdint>
#include <vector>

namespace CellularSettingEncoding {

enum Encoding : int {
  e_Constant = 0,
  e_PerLayer = 1,
  e_Field = 2,
};

// The five values of NAME_type, NAME_min_max, NAME_trl and NAME_scl.
struct Uniforms
{
  int type = e_Constant;
  Cadmo::Math::v2f minMax = Cadmo::Math::v2f(0.0f, 0.0f);
  Cadmo::Math::v3f trl = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  Cadmo::Math::v3f scl = Cadmo::Math::v3f(1.0f, 1.0f, 1.0f);
};

// Per-layer samples and the side of the field.
constexpr int PerLayerSamples = 1024;
constexpr uint32_t FieldSide = 64;
constexpr uint32_t MosaicSide = 512;

// Field when the setting is painted, per layer when it has key values or
// ratios, constant otherwise.
Encoding encodingOf(const ParameterNfo &setting);

// The range [lo, hi] that bytes 0 and 255 stand for: 0-100 for percentages,
// 0-360 for angles, the bounds of a float or integer setting (0 and 1 for a
// missing one), 0-1 for booleans, tuples and fields. Fatal naming the setting
// for any other type.
Cadmo::Math::v2f byteRange(const ParameterNfo &setting);

// The uniforms of a float setting (Fatal naming the setting for another
// type). Per-layer values and fields decode with byteRange, the range their
// bytes were made with.
Uniforms uniformsOf(const ParameterNfo &setting);

// The 1024 per-layer bytes: sample k is the value at the height
// h0 + k / 1023 * (h1 - h0) between the first and the last key, mapped onto
// byteRange and clamped to 0..255.
std::vector<uint8_t> perLayerBytes(const ParameterNfo &setting);

// The 512 x 512 mosaic of a 64^3 field: voxel (x, y, z) at texel
// (x + 64 (z mod 8), y + 64 (z div 8)), its four bytes kept. Fatal naming the
// setting and the field's sizes when the field is not 64^3.
void fieldMosaic(const ParameterNfo &setting, Cadmo::Memory::Array::Array2D<Cadmo::Math::v4b> &mosaic);

} // namespace CellularSettingEncoding
