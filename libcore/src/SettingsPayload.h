// Binary parts of the settings files (field grids, overhang records): bytes in
// memory order, zlib-packed, as base64 text. Shared by the Lua and XML forms.
#pragma once

#include <cstdint>
#include <string>

#include "ParameterNfo.h"

namespace SettingsPayload {

// Largest byte count a payload may announce (4 GiB).
constexpr uint64_t MaxBytes = uint64_t(1) << 32;

// Largest voxel count a field may announce: painting grids are 64 per side;
// files keep fields of up to 256 per side (64 MiB of voxels). A larger count is
// refused before anything is allocated.
constexpr uint64_t MaxFieldVoxels = uint64_t(256) * 256 * 256;

std::string pack(const void *bytes, size_t n);

// Decodes 'text' into exactly n bytes at 'destination'. A payload that does not
// decode to n bytes is refused with a "[settings] " warning naming 'what'.
bool unpack(const std::string &text, void *destination, size_t n, const std::string &what);

// Replaces the field of 'nfo' by a grid of sx*sy*sz voxels decoded from
// 'payload' over 'box'. Refuses, with a warning and the field unchanged, sizes
// beyond the unsigned 32-bit range or MaxFieldVoxels, an inverted box, and a payload
// that does not match the sizes.
bool setField(ParameterNfo &nfo, double sx, double sy, double sz,
              const Cadmo::Geometry::AAB<3, float> &box, const std::string &payload);

// Replaces the overhang records of 'nfo' (28 and 16 bytes each) when both
// payloads match their counts; otherwise warns and leaves them.
bool setOverhangRecords(ParameterNfo &nfo, int64_t numPoints, const std::string &points,
                        int64_t numSlices, const std::string &slices);

// Drops key values, key ratios and field data (a plain value in a file).
void clearPerLayerData(ParameterNfo &nfo);

} // namespace SettingsPayload
