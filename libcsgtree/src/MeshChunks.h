// Runs a pass over the triangles of a large mesh in chunks on several
// threads: work(from, to) for consecutive ranges of [0, count), each result
// returned in the order of its range.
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

template <class Result, class Work> std::vector<Result> inChunks(uint64_t count, const Work &work)
{
  const unsigned chunks = count < k_ForThreads ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<Result> results(chunks);
  const auto run = [&](unsigned i) { results[i] = work(count * i / chunks, count * (i + 1) / chunks); };
  std::vector<std::thread> pool;
  std::vector<unsigned> here{0};
  {
    const Cadmo::System::ThreadSignals workers;
    for (unsigned i = 1; i < chunks; ++i) {
      try {
        pool.emplace_back(run, i);
      } catch (const std::system_error &) {
        // No thread to be had: this one does that chunk too.
        here.push_back(i);
      }
    }
  }
  for (unsigned i : here) {
    run(i);
  }
  for (std::thread &t : pool) {
    t.join();
  }
  return results;
}

} // namespace MeshChunks
