// Names close to a mistyped one, for messages that suggest what was meant:
// ranked by edit distance (insertions, deletions, substitutions, and swaps
// of neighbouring characters), nearest first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Cadmo {
namespace CppHelpers {

// The edit distance between 'a' and 'b', stopping at 'limit' (any larger
// distance is reported as 'limit').
size_t editDistance(std::string_view a, std::string_view b, size_t limit);

// Up to 'count' of 'candidates' nearest to 'name', nearest first (equal
// distances in the candidates' order). A candidate further than a third of
// the name's length (at least 2 edits) is not offered.
std::vector<std::string> closestNames(std::string_view name, const std::vector<std::string_view> &candidates,
                                      size_t count = 3);

// "'a', 'b' or 'c'" from a list of names; "" for none.
std::string quotedAlternatives(const std::vector<std::string> &names);

} // namespace CppHelpers
} // namespace Cadmo
