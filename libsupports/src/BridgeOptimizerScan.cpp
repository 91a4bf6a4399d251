// The scan of one sweep line of the bridge search.
//
// For a height h only two kinds of crossing matter: the eligible ones (not a
// full bridge, floor <= h <= top), which a bridge at h may carry, and the
// blocking ones (a full bridge just below h), which end every stretch that
// reaches them. They are bucketed by height once per line. A start j then
// walks only the crossings of its height's bucket from the first one at or
// after j; the others would be passed over without effect.
//
// A stretch's score is at least its length + 2h + the sum over its carried
// crossings of (cost + top - 2h), because its largest carried top is at
// least every carried top; its gain is at least its length + 2h + the sum
// of (cost - h). Over the eligible crossings from the start's first bucket
// entry to an end, the negative terms alone bound what any stretch to that
// end can reach. A start is walked only when some end could give a score
// strictly below the best one and a negative gain; the others could not
// replace the best stretch. Every start j whose first bucket entry is the
// same entry e reaches no further than e itself, with longer stretches, so
// when e cannot win no such start is tried. The bounds are taken with a
// margin far above the rounding of the sums; lengths are computed as the
// scoring computes them. The lowest of the bounds and scores that excluded
// stretches is kept, so that a scan that finds nothing also tells below
// which score nothing on its line qualifies.
#include "BridgeOptimizerScan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace BridgeOptimizerScan {

namespace {
const float kEps = FLT_EPSILON;
}

bool LineScanner::scan(const std::vector<Crossing> &crossings, const Limits &limits, double &bestScore, Stretch &best)
{
  const size_t n = crossings.size();
  const float L = limits.maxBridgeLength;
  m_Lowest = DBL_MAX;

  // The candidate heights: the distinct tops above the lowest bridge height.
  m_Heights.clear();
  for (const Crossing &c : crossings) {
    if (c.top > limits.minBridgeHeight) {
      m_Heights.push_back(c.top);
    }
  }
  if (m_Heights.empty()) {
    return false;
  }
  std::sort(m_Heights.begin(), m_Heights.end());
  m_Heights.erase(std::unique(m_Heights.begin(), m_Heights.end()), m_Heights.end());
  const size_t heightCount = m_Heights.size();

  // The heights at which each crossing is eligible or blocking form one run
  // of the sorted heights (the tests are monotone in h).
  auto range = [&](const Crossing &c, size_t &lo, size_t &hi) {
    const auto begin = m_Heights.begin(), end = m_Heights.end();
    if (c.fullBridge) {
      const auto a = std::partition_point(begin, end, [&](float h) { return !(h - c.top >= kEps); });
      const auto b = std::partition_point(
          a, end, [&](float h) { return 2.0f * limits.minBridgeHeight + c.top - h >= kEps; });
      lo = size_t(a - begin);
      hi = size_t(b - begin);
    } else {
      lo = size_t(std::lower_bound(begin, end, c.floor) - begin);
      hi = size_t(std::upper_bound(begin, end, c.top) - begin);
    }
  };
  // Per height, the number of eligible crossings and of bucket entries;
  // heights with fewer than three eligible crossings score nothing and
  // get no bucket.
  m_Ranges.resize(n);
  m_Eligible.assign(heightCount + 1, 0);
  m_Offsets.assign(heightCount + 1, 0);
  double magnitude = double(L);
  double topMax = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const Crossing &c = crossings[k];
    size_t lo = 0, hi = 0;
    range(c, lo, hi);
    m_Ranges[k] = {uint32_t(lo), uint32_t(hi)};
    if (lo < hi) {
      ++m_Offsets[lo];
      --m_Offsets[hi];
      if (!c.fullBridge) {
        ++m_Eligible[lo];
        --m_Eligible[hi];
      }
    }
    magnitude += std::fabs(double(c.cost)) + std::fabs(double(c.top));
    topMax = std::max(topMax, std::fabs(double(c.top)));
  }
  // Every term of a score on this line is below this in magnitude, so is
  // the rounding of any of the sums below far below the margin.
  magnitude += 2.0 * double(m_Heights.back()) * double(n + 1) + double(n) * topMax;
  const double margin = 1e-9 * magnitude;
  {
    int32_t eligible = 0, entries = 0;
    uint32_t offset = 0;
    for (size_t i = 0; i < heightCount; ++i) {
      eligible += m_Eligible[i];
      entries += int32_t(m_Offsets[i]);
      m_Eligible[i] = eligible;
      m_Offsets[i] = offset;
      if (eligible >= 3) {
        offset += uint32_t(entries);
      }
    }
    m_Offsets[heightCount] = offset;
  }
  m_Items.resize(m_Offsets[heightCount]);
  m_Blocking.resize(m_Offsets[heightCount]);
  {
    std::vector<uint32_t> &fill = m_Count;
    fill.assign(m_Offsets.begin(), m_Offsets.end() - 1);
    for (size_t k = 0; k < n; ++k) {
      const uint8_t block = crossings[k].fullBridge ? 1 : 0;
      for (size_t i = m_Ranges[k].first; i < m_Ranges[k].second; ++i) {
        if (m_Eligible[i] >= 3) {
          m_Items[fill[i]] = uint32_t(k);
          m_Blocking[fill[i]] = block;
          ++fill[i];
        }
      }
    }
  }
  if (m_Active.size() < n) {
    m_Active.assign(n, 0);
    m_Stamp = 0;
  }

  bool found = false;
  for (size_t hi = 0; hi < heightCount; ++hi) {
    const float h = m_Heights[hi];
    const double hd = double(h);
    m_E = m_Items.data() + m_Offsets[hi];
    m_EBlocking = m_Blocking.data() + m_Offsets[hi];
    m_ECount = m_Offsets[hi + 1] - m_Offsets[hi];
    const size_t m = m_ECount;
    if (m_Eligible[hi] < 3) {
      continue;
    }

    // Prefix sums over the bucket: the negative score terms and the number
    // of eligible crossings; the next blocking entry from each position.
    m_Sum.resize(m + 1);
    m_GainSum.resize(m + 1);
    m_NextBlock.resize(m + 1);
    std::vector<uint32_t> &count = m_Count;
    count.resize(m + 1);
    m_Sum[0] = 0.0;
    m_GainSum[0] = 0.0;
    count[0] = 0;
    for (size_t q = 0; q < m; ++q) {
      const Crossing &c = crossings[m_E[q]];
      if (m_EBlocking[q]) {
        m_Sum[q + 1] = m_Sum[q];
        m_GainSum[q + 1] = m_GainSum[q];
        count[q + 1] = count[q];
      } else {
        const double a = double(c.cost) + double(c.top) - 2.0 * hd;
        m_Sum[q + 1] = m_Sum[q] + std::min(a, 0.0);
        m_GainSum[q + 1] = m_GainSum[q] + std::min(double(c.cost) - hd, 0.0);
        count[q + 1] = count[q] + 1;
      }
    }
    if (count[m] < 3) {
      continue;
    }
    m_NextBlock[m] = uint32_t(m);
    for (size_t q = m; q-- > 0;) {
      m_NextBlock[q] = m_EBlocking[q] ? uint32_t(q) : m_NextBlock[q + 1];
    }

    size_t reach = 0;
    size_t nextStart = 0;
    for (size_t g = 0; g < m; ++g) {
      const size_t e = m_E[g];
      const size_t firstStart = nextStart;
      nextStart = e + 1;
      if (m_EBlocking[g]) {
        continue;
      }
      const float ve = crossings[e].v;
      reach = std::max(reach, g);
      while (reach < m && !(crossings[m_E[reach]].v - ve > L)) {
        ++reach;
      }
      const size_t stop = std::min<size_t>(reach, m_NextBlock[g]);
      if (count[stop] - count[g] < 3) {
        continue;
      }
      // The same bounds with no length, over everything in reach.
      {
        const double scoreBound = 2.0 * hd + (m_Sum[stop] - m_Sum[g]) - margin;
        if (2.0 * hd + (m_GainSum[stop] - m_GainSum[g]) - margin >= 0.0) {
          continue;
        }
        if (scoreBound >= bestScore) {
          m_Lowest = std::min(m_Lowest, scoreBound);
          continue;
        }
      }
      // Whether a stretch from ordinate vj could be kept: for every end, its
      // length (as the scoring computes it) plus the bounds of the score
      // and of the gain over what it may carry.
      // With scoredOnly, an end is passed over when the stretch to it is too
      // short to be scored; without, its length only bounds those of the
      // earlier starts, which may be scored.
      auto promising = [&](float vj, bool scoredOnly) {
        for (size_t q = g; q < stop; ++q) {
          if (count[q + 1] - count[g] < 3) {
            continue;
          }
          const float length = crossings[m_E[q]].v - vj;
          if (length > L) {
            break;
          }
          if (scoredOnly && !(kEps < length)) {
            continue;
          }
          const double base = double(length) + 2.0 * hd;
          if (base + (m_GainSum[q + 1] - m_GainSum[g]) - margin >= 0.0) {
            continue;
          }
          const double scoreBound = base + (m_Sum[q + 1] - m_Sum[g]) - margin;
          if (scoreBound < bestScore) {
            return true;
          }
          m_Lowest = std::min(m_Lowest, scoreBound);
        }
        return false;
      };
      // The start e itself reaches furthest with the shortest lengths: when
      // it cannot win, no start before it can.
      if (!promising(ve, false)) {
        continue;
      }
      for (size_t j = firstStart; j <= e; ++j) {
        if (promising(crossings[j].v, true)) {
          runStretches(crossings, limits, j, g, h, bestScore, best, found);
        }
      }
    }
  }
  return found;
}

// Every stretch from start j at height h, its end walking the bucket from
// position first (the first entry at or after j), exactly as a walk over
// every crossing would score them.
void LineScanner::runStretches(const std::vector<Crossing> &crossings, const Limits &limits, size_t j, size_t first,
                               float h, double &bestScore, Stretch &best, bool &found)
{
  const float L = limits.maxBridgeLength;
  const double hd = double(h);
  const float vj = crossings[j].v;
  const uint64_t stamp = ++m_Stamp;
  double costSum = 0.0;
  size_t carried = 0;
  float topMax = -std::numeric_limits<float>::infinity();
  auto carry = [&](size_t k) {
    m_Active[k] = stamp;
    costSum += double(crossings[k].cost);
    ++carried;
    topMax = std::max(topMax, crossings[k].top);
  };
  for (size_t q = first; q < m_ECount; ++q) {
    const size_t k = m_E[q];
    const Crossing &ck = crossings[k];
    if (ck.v - vj > L) {
      break;
    }
    if (m_EBlocking[q]) {
      break;
    }
    const int32_t pi = ck.partner;
    if (pi < int32_t(j) || m_Active[size_t(pi)] != stamp) {
      carry(k);
    } else {
      const Crossing &cp = crossings[size_t(pi)];
      if (cp.top + cp.cost > ck.top + ck.cost) {
        m_Active[size_t(pi)] = 0;
        costSum -= double(cp.cost);
        --carried;
        if (cp.top == topMax) {
          topMax = -std::numeric_limits<float>::infinity();
          for (size_t r = first; r < q; ++r) {
            if (m_Active[m_E[r]] == stamp) {
              topMax = std::max(topMax, crossings[m_E[r]].top);
            }
          }
        }
        carry(k);
      }
    }
    const float length = ck.v - vj;
    if (carried >= 3 && kEps < length && length <= L) {
      const double gain = double(length) + 2.0 * hd + costSum - double(carried) * hd;
      const double score = gain + double(carried) * std::max(double(topMax) - hd, 0.0);
      if (gain < 0.0 && !(score < bestScore)) {
        m_Lowest = std::min(m_Lowest, score);
      }
      if (gain < 0.0 && score < bestScore) {
        bestScore = score;
        found = true;
        best.height = h;
        best.start = j;
        best.end = k;
        best.score = score;
        best.gain = gain;
        best.carried.clear();
        for (size_t r = first; r <= q; ++r) {
          if (m_Active[m_E[r]] == stamp) {
            best.carried.push_back(m_E[r]);
          }
        }
      }
    }
  }
}

} // namespace BridgeOptimizerScan
