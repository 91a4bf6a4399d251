// Binary parts of the settings files (field grids, overhang records): bytes in
// memory order, zlib-packed, as base64 text. Shared by the Lua and XML forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ParameterNfo.h"

namespace SettingsPayload {

// Largest numbers of overhang records a file may announce. Slices: one a
// layer of the plan the points were made for; the tallest part the slicer
// takes (1,000 mm) at the thinnest layer (0.005 mm) has 200,000, and 2^20
// (16 MiB of records) leaves five times that. Points: the overhanging
// outlines of every slice sampled a bridge length apart, then thinned; a
// real job has thousands to a few hundred thousand, and 2^22 (112 MiB) is
// four a slice of that largest plan. Larger counts are refused before any
// record is made, and a payload is unpacked no further than its count.
constexpr uint64_t MaxOverhangPoints = uint64_t(1) << 22;
constexpr uint64_t MaxOverhangSlices = uint64_t(1) << 20;

// Largest voxel count a field may announce: painting grids are 64 per side;
// files keep fields of up to 256 per side (64 MiB of voxels). A larger count is
// refused before anything is allocated.
constexpr uint64_t MaxFieldVoxels = uint64_t(256) * 256 * 256;

std::string pack(const void *bytes, size_t n);

// A refusal of the functions below appends its warning to 'notices', for the
// reader to show with the file and line: "<what>: payload does not match its
// size; ignored" and the like.

// Decodes 'text' into exactly n bytes at 'destination'. A payload that does not
// decode to n bytes is refused with a warning naming 'what'.
bool unpack(const std::string &text, void *destination, size_t n, const std::string &what,
            std::vector<std::string> &notices);

// Replaces the field of 'nfo' by a grid of sx*sy*sz voxels decoded from
// 'payload' over 'box'. Refuses, with a warning and the field unchanged, sizes
// beyond the unsigned 32-bit range or MaxFieldVoxels, an inverted box, and a payload
// that does not match the sizes.
bool setField(ParameterNfo &nfo, double sx, double sy, double sz, const Cadmo::Geometry::AAB<3, float> &box,
              const std::string &payload, std::vector<std::string> &notices);

// Replaces the overhang records of 'nfo' (28 and 16 bytes each) when both
// counts are within their bounds and both payloads match them; otherwise
// warns and leaves them.
bool setOverhangRecords(ParameterNfo &nfo, int64_t numPoints, const std::string &points, int64_t numSlices,
                        const std::string &slices, std::vector<std::string> &notices);

// Drops key values, key ratios and field data (a plain value in a file).
void clearPerLayerData(ParameterNfo &nfo);

} // namespace SettingsPayload
