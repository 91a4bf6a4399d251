// The line scan of the bridge search against a reference that walks every
// height, start and end in turn, on random lines made to tie: few distinct
// ordinates, heights and costs, ordinates near zero where float lengths
// round alike, partners, full bridges that block, and scores to beat from
// none to tight. Both must keep the same stretch, score and carried list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <vector>

#include "BridgeOptimizerScan.h"

using namespace BridgeOptimizerScan;

namespace {

// Every stretch scored in order; the first strictly better one is kept.
bool referenceScan(const std::vector<Crossing> &crossings, const Limits &limits, double &bestScore, Stretch &best)
{
  const float kEps = FLT_EPSILON;
  const float L = limits.maxBridgeLength;
  std::set<float> heights;
  for (const Crossing &c : crossings) {
    if (c.top > limits.minBridgeHeight) {
      heights.insert(c.top);
    }
  }
  std::vector<bool> active(crossings.size(), false);
  bool found = false;
  const size_t n = crossings.size();
  for (float h : heights) {
    for (size_t j = 0; j < n; ++j) {
      double costSum = 0.0;
      std::multiset<float> tops;
      for (size_t k = j; k < n; ++k) {
        const Crossing &ck = crossings[k];
        active[k] = false;
        if (ck.v - crossings[j].v > L) {
          break;
        }
        if (ck.fullBridge && h - ck.top >= kEps && 2.0f * limits.minBridgeHeight + ck.top - h >= kEps) {
          break;
        }
        if (!(ck.top >= h && h >= ck.floor && !ck.fullBridge)) {
          continue;
        }
        auto carry = [&](size_t c) {
          active[c] = true;
          costSum += double(crossings[c].cost);
          tops.insert(crossings[c].top);
        };
        const int32_t pi = ck.partner;
        if (pi < int32_t(j) || !active[size_t(pi)]) {
          carry(k);
        } else {
          const Crossing &cp = crossings[size_t(pi)];
          if (cp.top + cp.cost > ck.top + ck.cost) {
            active[size_t(pi)] = false;
            costSum -= double(cp.cost);
            tops.erase(tops.find(cp.top));
            carry(k);
          }
        }
        const size_t c = tops.size();
        const float length = ck.v - crossings[j].v;
        if (c >= 3 && kEps < length && length <= L) {
          const double hd = double(h);
          const double gain = double(length) + 2.0 * hd + costSum - double(c) * hd;
          const double score = gain + double(c) * std::max(double(*tops.rbegin()) - hd, 0.0);
          if (gain < 0.0 && score < bestScore) {
            bestScore = score;
            found = true;
            best.height = h;
            best.start = j;
            best.end = k;
            best.score = score;
            best.gain = gain;
            best.carried.clear();
            for (size_t q = j; q <= k; ++q) {
              if (active[q]) {
                best.carried.push_back(q);
              }
            }
          }
        }
      }
      active[j] = false;
    }
  }
  return found;
}

// A random line, sorted by ordinate then top as the search sorts it, with
// partners pointing at the first crossing of their id.
std::vector<Crossing> randomLine(std::mt19937 &random, int variant)
{
  std::uniform_int_distribution<int> count(0, 36);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  const int n = count(random);
  const float tops[] = {6.0f, 7.5f, 8.0f, 9.25f, 10.0f, 12.0f};
  const float costs[] = {0.0f, 0.5f, 1.0f, 1.4142135f, 2.0f};
  std::vector<Crossing> line;
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    Crossing c;
    switch (variant % 3) {
    case 0: // few ordinates: equal ordinates and lengths
      c.v = 2.5f * float(pick(random) % 16);
      break;
    case 1: // near zero, far from zero: float lengths round alike
      c.v = (pick(random) % 2) ? float(pick(random) % 64) * 1e-7f : 20.0f + float(pick(random) % 8) * 1e-6f;
      break;
    default: // spread over more than the longest bridge
      c.v = float(pick(random) % 4000) * 0.01f;
      break;
    }
    c.top = tops[pick(random) % 6] - ((pick(random) % 4) ? 0.0f : float(pick(random) % 100) * 0.01f);
    c.floor = (pick(random) % 3) ? c.top - 3.5f : 0.0f;
    c.cost = costs[pick(random) % 5];
    c.fullBridge = pick(random) % 9 == 0;
    line.push_back(c);
    ids.push_back(c.fullBridge ? 1000 + i : pick(random) % std::max(1, n - n / 4));
  }
  std::vector<size_t> order(line.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return line[a].v < line[b].v || (line[a].v == line[b].v && line[a].top < line[b].top);
  });
  std::vector<Crossing> sorted;
  std::vector<int> firstOfId(2000, -1);
  for (size_t i = 0; i < order.size(); ++i) {
    Crossing c = line[order[i]];
    int &first = firstOfId[size_t(ids[order[i]])];
    c.partner = first;
    if (first < 0) {
      first = int(i);
    }
    sorted.push_back(c);
  }
  return sorted;
}

} // namespace

TEST(BridgeOptimizerScan, SameStretchAsEveryStretchInTurn)
{
  std::mt19937 random(20261213);
  LineScanner scanner;
  int found = 0;
  for (int round = 0; round < 8000; ++round) {
    SCOPED_TRACE(round);
    // Lines longer and shorter than the longest bridge.
    const Limits limits{round % 2 ? 30.0f : 10.0f, 0.4f};
    const std::vector<Crossing> line = randomLine(random, round);
    // The score to beat: none, or one some stretches beat and others tie.
    const double scores[] = {DBL_MAX, 0.0, -4.0, -9.0, -20.0};
    double expectedScore = scores[round % 5];
    double actualScore = expectedScore;
    Stretch expected, actual;
    const bool expectedFound = referenceScan(line, limits, expectedScore, expected);
    const bool actualFound = scanner.scan(line, limits, actualScore, actual);
    ASSERT_EQ(actualFound, expectedFound);
    ASSERT_EQ(actualScore, expectedScore);
    if (!expectedFound) {
      // No stretch with a negative gain scores below the scan's lower bound.
      double lowest = DBL_MAX;
      Stretch any;
      referenceScan(line, limits, lowest, any);
      EXPECT_GE(scanner.lowerBound(), scores[round % 5]);
      EXPECT_LE(scanner.lowerBound(), lowest);
      continue;
    }
    ++found;
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.start, expected.start);
    EXPECT_EQ(actual.end, expected.end);
    EXPECT_EQ(actual.score, expected.score);
    EXPECT_EQ(actual.gain, expected.gain);
    EXPECT_EQ(actual.carried, expected.carried);
  }
  // The lines must give the scan something to find, often.
  EXPECT_GT(found, 2000);
}
