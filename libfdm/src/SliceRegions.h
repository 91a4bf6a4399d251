// SliceRegions: the regions of one slice, the input of the toolpath stages:
// per brush index (ascending) the brush's closed contours as Clipper polygons
// in integer units of "xy_mm_per_int" millimetres (z 0).
#pragma once

#include <cstdint>
#include <map>

#include <clipper.hpp>

using SliceRegions = std::map<int32_t, ClipperLib::Paths>;
