// The colour maps that colour per-layer setting values: name -> colour points,
// each (red, green, blue) in [0, 1]. "viridis" (256 points) and
// "twilight_shifted" (510 points) are the published maps of those names;
// "black_red" has two points, dark grey then red.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ColorPoint = std::array<double, 3>;
using ColorMapTable = std::map<std::string, std::vector<ColorPoint>>;

// Built at load time, never changed. A missing name is std::out_of_range through at().
extern const ColorMapTable g_ColorMaps;

// The colour of x (already clamped to [0, 1]) in the named map, as bytes
// (red, green, blue). Nearest: entry floor(n x) in single precision, at most
// n - 1. Otherwise linear between the two bracketing entries, in double
// precision. Channels are truncated toward zero. An unknown name throws
// std::out_of_range "invalid map<K, T> key".
std::array<uint8_t, 3> colorMapLookup(const std::string &name, float x, bool nearest);

// The identifier-safe Base64 alphabet: the 62 letters and digits of standard
// Base64, then "_" for 62, 63 and the padding, so an encoded text is made only
// of letters, digits and underscores (the internal names of script tweaks).
extern const char g_Base64IdentifierAlphabet[66];
