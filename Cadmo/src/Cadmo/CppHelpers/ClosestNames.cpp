/*
 * Ranks candidate names by edit distance and formats a list of names for a message. closestNames
 * gives editDistance a limit one above what it accepts, so hopeless candidates are dropped early.
 */
#include "Cadmo/CppHelpers/ClosestNames.h"

#include <algorithm>
#include <utility>

namespace Cadmo {
namespace CppHelpers {

size_t editDistance(std::string_view a, std::string_view b, size_t limit)
{
  const size_t n = a.size(), m = b.size();
  // Each insertion or deletion changes the length by one, so the length difference is a lower
  // bound of the distance.
  if ((n > m ? n - m : m - n) >= limit) {
    return limit;
  }
  // Three rows of the optimal-string-alignment table.
  std::vector<size_t> before(m + 1), previous(m + 1), current(m + 1);
  for (size_t j = 0; j <= m; ++j) {
    previous[j] = j;
  }
  for (size_t i = 1; i <= n; ++i) {
    current[0] = i;
    size_t rowBest = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      size_t d = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      // A swap of neighbours costs one edit from two rows back: "ab" to "ba" gives before[0] + 1 =
      // 1, where the other edits give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, before[j - 2] + 1);
      }
      current[j] = d;
      rowBest = std::min(rowBest, d);
    }
    // Later rows cannot fall below this row's minimum, not even through a swap, so the result is
    // already settled.
    if (rowBest >= limit) {
      return limit;
    }
    // Rotates the rows; the oldest one becomes 'current' and is overwritten.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[m], limit);
}

std::vector<std::string> closestNames(std::string_view name, const std::vector<std::string_view> &candidates,
                                      size_t count)
{
  // A name of 5 characters allows 2 edits, one of 12 allows 4.
  const size_t allowed = std::max<size_t>(2, name.size() / 3);
  std::vector<std::pair<size_t, size_t>> ranked; // (distance, position)
  for (size_t k = 0; k < candidates.size(); ++k) {
    const size_t d = editDistance(name, candidates[k], allowed + 1);
    if (d <= allowed) {
      ranked.emplace_back(d, k);
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto &x, const auto &y) { return x.first < y.first; });
  std::vector<std::string> names;
  for (size_t k = 0; k < ranked.size() && names.size() < count; ++k) {
    names.emplace_back(candidates[ranked[k].second]);
  }
  return names;
}

std::string quotedAlternatives(const std::vector<std::string> &names)
{
  std::string text;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) {
      text += k + 1 == names.size() ? " or " : ", ";
    }
    text += "'" + names[k] + "'";
  }
  return text;
}

} // namespace CppHelpers
} // namespace Cadmo
