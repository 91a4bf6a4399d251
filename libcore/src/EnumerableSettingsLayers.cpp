// Per-layer values, per-layer mixing ratios and painted fields of settings.
// The lookups run many times per layer: no allocation, O(log n) searches.
#include "EnumerableSettings.h"

#include <algorithm>
#include <cmath>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Errors/Fatal.h"

using Cadmo::Errors::Fatal;

namespace {

// Finds lo, hi with z[lo] <= z <= z[hi], hi - lo <= 1, for keys in ascending z
// (z strictly inside the key range). 'zOf' gives the height of key i.
template <class ZOf>
void bracket(size_t n, double z, ZOf zOf, size_t &lo, size_t &hi)
{
  lo = 0;
  hi = n - 1;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    if (zOf(mid) <= z) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
}

} // namespace

double EnumerableSettings::valueAtHeight(double z, const NfoPtr &ptr)
{
  const ParameterNfo &nfo = *ptr.operator->();
  const auto &kv = nfo.key_values;
  if (kv.empty()) {
    if (nfo.rawptr != nullptr) {
      switch (nfo.type) {
      case e_Int:
        return double(float(*static_cast<const int32_t *>(nfo.rawptr)));
      case e_Float:
        return double(*static_cast<const float *>(nfo.rawptr));
      case e_Bool:
        return *static_cast<const bool *>(nfo.rawptr) ? 1.0 : 0.0;
      default:
        break;
      }
    }
    throw Fatal("[EnumerableSettings::valueAtHeight] setting '%s' (type %s) has no numeric value",
                nfo.name.c_str(), typeName(nfo.type));
  }
  if (nfo.isField()) {
    throw Fatal("[EnumerableSettings::valueAtHeight] setting '%s' is driven by a field",
                nfo.name.c_str());
  }
  const size_t last = kv.size() - 1;
  if (z >= kv[last].first) {
    return kv[last].second;
  }
  if (z <= kv[0].first) {
    return kv[0].second;
  }
  size_t l, r;
  bracket(kv.size(), z, [&kv](size_t i) { return kv[i].first; }, l, r);
  // Keys out of height order (from a file) may not bracket z: answer one of
  // the key values rather than extrapolating.
  if (!(z >= kv[l].first && z <= kv[r].first)) {
    return kv[l].second;
  }
  if (kv[l].first == kv[r].first) {
    return kv[l].second;
  }
  const double t = (z - kv[l].first) / (kv[r].first - kv[l].first);
  return (1.0 - t) * kv[l].second + t * kv[r].second;
}

void EnumerableSettings::ratiosAtHeight(Cadmo::Math::Tuple<float, 5> &ratios, double z,
                                        const NfoPtr &ptr)
{
  const ParameterNfo &nfo = *ptr.operator->();
  const auto &kr = nfo.key_ratios;
  if (kr.empty()) {
    if (nfo.type != e_Tuple || nfo.rawptr == nullptr) {
      throw Fatal("[EnumerableSettings::ratiosAtHeight] setting '%s' (type %s) holds no ratios",
                  nfo.name.c_str(), typeName(nfo.type));
    }
    const float *v = static_cast<const float *>(nfo.rawptr);
    for (int i = 0; i < 5; ++i) {
      ratios[i] = v[i];
    }
    return;
  }
  if (nfo.isField()) {
    throw Fatal("[EnumerableSettings::ratiosAtHeight] setting '%s' is driven by a field",
                nfo.name.c_str());
  }
  const size_t last = kr.size() - 1;
  if (z >= double(kr[last].first)) {
    ratios = kr[last].second;
    return;
  }
  if (z <= double(kr[0].first)) {
    ratios = kr[0].second;
    return;
  }
  size_t l, r;
  bracket(kr.size(), z, [&kr](size_t i) { return double(kr[i].first); }, l, r);
  if (!(z >= double(kr[l].first) && z <= double(kr[r].first)) || kr[l].first == kr[r].first) {
    ratios = kr[l].second;
    return;
  }
  const float t = (float(z) - kr[l].first) / (kr[r].first - kr[l].first);
  for (int i = 0; i < 5; ++i) {
    ratios[i] = (1.0f - t) * kr[l].second[i] + t * kr[r].second[i];
  }
}

double EnumerableSettings::fieldValueAt(const Cadmo::Math::v3f &p, const NfoPtr &ptr)
{
  const ParameterNfo &nfo = *ptr.operator->();
  if (!nfo.isField()) {
    throw Fatal("[EnumerableSettings::fieldValueAt] setting '%s' has no field", nfo.name.c_str());
  }
  const auto &box = nfo.field_box;
  const float u = (p[0] - box.mins[0]) / (box.maxs[0] - box.mins[0]);
  const float v = (p[1] - box.mins[1]) / (box.maxs[1] - box.mins[1]);
  const float w = (p[2] - box.mins[2]) / (box.maxs[2] - box.mins[2]);
  const float s = SettingFieldGrid::sampleTrilinear(nfo.field, u, v, w);
  return double(1.0f - s / 255.0f);
}

// ---------------------------------------------------------------------------

void SettingFieldGrid::allocate(uint32_t x, uint32_t y, uint32_t z)
{
  xsize = x;
  ysize = y;
  zsize = z;
  voxels.assign(size_t(x) * y * z, Cadmo::Math::v4b((unsigned char)0));
}

void SettingFieldGrid::clear()
{
  xsize = ysize = zsize = 0;
  voxels.clear();
  voxels.shrink_to_fit();
}

namespace {

// Index of a grid coordinate clamped to [0, size-1]; a coordinate that is not
// finite (a flat field box) counts as 0.
inline uint32_t clampIndex(float g, int offset, uint32_t size)
{
  if (!(g >= -1.0f)) { // below the grid, or NaN
    g = std::isnan(g) ? 0.0f : -1.0f;
  } else if (g > float(size)) {
    g = float(size);
  }
  const int i = int(g) + offset;
  if (i >= int(size)) {
    return size - 1;
  }
  return i < 0 ? 0 : uint32_t(i);
}

inline float fraction(float x, float g)
{
  const float f = x - g;
  return std::isfinite(f) ? f : 0.0f;
}

} // namespace

float SettingFieldGrid::sampleTrilinear(const SettingFieldGrid &grid, float u, float v, float w)
{
  const float x = u * float(grid.xsize), y = v * float(grid.ysize), z = w * float(grid.zsize);
  const float gx = std::floor(x), gy = std::floor(y), gz = std::floor(z);
  const float fx = fraction(x, gx), fy = fraction(y, gy), fz = fraction(z, gz);
  const uint32_t x0 = clampIndex(gx, 0, grid.xsize), x1 = clampIndex(gx, 1, grid.xsize);
  const uint32_t y0 = clampIndex(gy, 0, grid.ysize), y1 = clampIndex(gy, 1, grid.ysize);
  const uint32_t z0 = clampIndex(gz, 0, grid.zsize), z1 = clampIndex(gz, 1, grid.zsize);
  auto b = [&grid](uint32_t i, uint32_t j, uint32_t k) { return float(grid.at(i, j, k)[0]); };
  return b(x0, y0, z0) * (1 - fx) * (1 - fy) * (1 - fz) + b(x1, y0, z0) * fx * (1 - fy) * (1 - fz) +
         b(x0, y1, z0) * (1 - fx) * fy * (1 - fz) + b(x1, y1, z0) * fx * fy * (1 - fz) +
         b(x0, y0, z1) * (1 - fx) * (1 - fy) * fz + b(x1, y0, z1) * fx * (1 - fy) * fz +
         b(x0, y1, z1) * (1 - fx) * fy * fz + b(x1, y1, z1) * fx * fy * fz;
}

// ---------------------------------------------------------------------------

namespace {

// The packed bytes of a payload for n bytes.
std::vector<unsigned char> decodeSettingBytes(const std::string &text, size_t n)
{
  // The packed form of a small or incompressible payload is longer than the
  // payload itself: decode into what the text holds, up to zlib's bound.
  const size_t decoded = ArrayHelpers::base64_decodedSize(text.c_str());
  if (decoded > ArrayHelpers::packBound(n)) {
    throw Fatal("[ArrayHelpers::base64_decode] output buffer is not large enough");
  }
  std::vector<unsigned char> packed(decoded);
  packed.resize(ArrayHelpers::base64_decodeRaw(text.c_str(), packed.data(), packed.size()));
  return packed;
}

} // namespace

void unpackSettingBytes(const std::string &text, void *destination, size_t n)
{
  const std::vector<unsigned char> packed = decodeSettingBytes(text, n);
  ArrayHelpers::unpackRaw(packed.data(), packed.size(), destination, n);
}

void checkSettingBytes(const std::string &text, size_t n)
{
  const std::vector<unsigned char> packed = decodeSettingBytes(text, n);
  // More than n bytes are cut off when unpacked; fewer are an error.
  if (ArrayHelpers::unpackedSize(packed.data(), packed.size(), n) < n) {
    throw Fatal("[ArrayHelpers::unpack] error");
  }
}
