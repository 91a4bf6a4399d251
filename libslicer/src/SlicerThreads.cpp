#include "SlicerThreads.h"

#include "Cadmo/System/ThreadSignals.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace SlicerThreads {

unsigned resolve(unsigned requested)
{
  if (requested > 0) {
    return requested;
  }
  // The processors this process may run on (a process limited to some of
  // them, by taskset for instance, gets no more threads than it can use).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) {
      return unsigned(allowed);
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned forWork(unsigned requested, size_t work, size_t minimum)
{
  if (requested > 0) {
    return requested;
  }
  const size_t worth = minimum > 0 ? work / minimum : work;
  return unsigned(std::clamp<size_t>(worth, 1, resolve(requested)));
}

void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &work)
{
  const size_t n = std::min<size_t>(resolve(threads), count);
  if (n <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i);
    }
    return;
  }
  std::atomic<size_t> next{0};
  // The lowest failing item so far, and its exception.
  std::atomic<size_t> failedAt{count};
  std::exception_ptr failure;
  std::mutex failureMutex;
  const auto run = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count || i > failedAt.load()) {
        return;
      }
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (i < failedAt.load()) {
          failedAt.store(i);
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(n - 1);
  {
    const Cadmo::System::ThreadSignals workers;
    for (size_t k = 0; k + 1 < n; ++k) {
      try {
        pool.emplace_back(run);
      } catch (...) {
        // Fewer threads than asked for: the others share the items.
        break;
      }
    }
  }
  run();
  for (std::thread &t : pool) {
    t.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

} // namespace SlicerThreads
