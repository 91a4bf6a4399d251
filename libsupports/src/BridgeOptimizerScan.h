// The scan of one sweep line of the bridge search: over the crossings of the
// line (ordinates v along the bridge direction, heights and connector costs
// in mm), every candidate height, start and end of a bridge on that line is
// scored, and the first stretch with a score strictly below the best one so
// far is kept. Candidates that cannot win are skipped without changing which
// one is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace BridgeOptimizerScan {

// One element crossed by the line, in the order of the line (v ascending).
struct Crossing
{
  float v = 0.0f;
  // The lowest and highest height at which a bridge may carry it.
  float floor = 0.0f;
  float top = 0.0f;
  // The length of the connector down to a bridge under the line.
  float cost = 0.0f;
  // -1, or the index of the earlier crossing standing for the same thing.
  int32_t partner = -1;
  // A full bridge is never carried; it blocks bridges just above it.
  bool fullBridge = false;
};

struct Limits
{
  float maxBridgeLength = 30.0f;
  float minBridgeHeight = 0.4f;
};

// The stretch start..end (crossing indices) at a height, and the crossings
// it carries, in order.
struct Stretch
{
  float height = 0.0f;
  size_t start = 0;
  size_t end = 0;
  double score = 0.0;
  double gain = 0.0;
  std::vector<size_t> carried;
};

// Holds the scratch buffers of one thread's scans; not shared between
// threads.
class LineScanner
{
public:
  // Scans the line. bestScore is the score to beat (strictly); when a
  // better stretch is found it is lowered to that stretch's score, best is
  // set to the first stretch with the lowest score (in the order heights
  // ascending, then start, then end) and true is returned.
  bool scan(const std::vector<Crossing> &crossings, const Limits &limits, double &bestScore, Stretch &best);
  // After a scan that found nothing: no stretch of that line with a negative
  // gain scores below this (DBL_MAX when none has a negative gain); at least
  // the score that was to beat.
  double lowerBound() const { return m_Lowest; }

private:
  void runStretches(const std::vector<Crossing> &crossings, const Limits &limits, size_t j, size_t first, float h,
                    double &bestScore, Stretch &best, bool &found);

  std::vector<float> m_Heights;
  std::vector<std::pair<uint32_t, uint32_t>> m_Ranges;
  std::vector<uint32_t> m_Offsets;
  std::vector<int32_t> m_Eligible;
  std::vector<uint32_t> m_Items;
  std::vector<uint8_t> m_Blocking;
  std::vector<double> m_Sum;
  std::vector<double> m_GainSum;
  std::vector<uint32_t> m_Count;
  std::vector<uint32_t> m_NextBlock;
  std::vector<uint64_t> m_Active;
  uint64_t m_Stamp = 0;
  double m_Lowest = 0.0;
  // The crossings of the current height (indices into the line), and which
  // of them block.
  const uint32_t *m_E = nullptr;
  const uint8_t *m_EBlocking = nullptr;
  size_t m_ECount = 0;
};

} // namespace BridgeOptimizerScan
