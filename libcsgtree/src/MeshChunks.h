// Runs a pass over the triangles of a large mesh in chunks on several
// threads: work(from, to) for consecutive ranges of [0, count), each result
// returned in the order of its range (inChunks), or a pass in parts of its
// own (inParts).
#pragma once

#include "Cadmo/System/ThreadSignals.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace MeshChunks {

// Below this many items one thread does it all (starting a thread costs tens
// of microseconds).
constexpr uint64_t k_ForThreads = 200000;

// How many parts a pass over 'count' items is run in.
inline unsigned partsFor(uint64_t count)
{
  return count < k_ForThreads ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs work(i) for each part i of [0, parts) on several threads; each result
// returned in the order of its part.
template <class Result, class Work> std::vector<Result> inParts(unsigned parts, const Work &work)
{
  std::vector<Result> results(parts);
  const auto run = [&](unsigned i) { results[i] = work(i); };
  std::vector<std::thread> pool;
  std::vector<unsigned> here{0};
  {
    const Cadmo::System::ThreadSignals workers;
    for (unsigned i = 1; i < parts; ++i) {
      try {
        pool.emplace_back(run, i);
      } catch (const std::system_error &) {
        // No thread to be had: this one does that part too.
        here.push_back(i);
      }
    }
  }
  for (unsigned i : here) {
    if (i < parts) {
      run(i);
    }
  }
  for (std::thread &t : pool) {
    t.join();
  }
  return results;
}

template <class Result, class Work> std::vector<Result> inChunks(uint64_t count, const Work &work)
{
  const unsigned chunks = partsFor(count);
  return inParts<Result>(chunks, [&](unsigned i) { return work(count * i / chunks, count * (i + 1) / chunks); });
}

} // namespace MeshChunks
