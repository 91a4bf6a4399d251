// SlicerThreads: the data-parallel loops of the polygon slicers, on plain
// std::thread (the caller's thread takes part). Items are handed out in
// increasing order; the work must only touch what its item owns.
#pragma once

#include <cstddef>
#include <functional>

namespace SlicerThreads {

// The threads a loop runs on when 'requested' is 0: one per processor the
// process may run on (its CPU affinity), else one per hardware thread.
unsigned resolve(unsigned requested);

// The threads of a loop over 'work' units: 'requested' when not 0, else as
// many as give each thread at least 'minimum' units (starting a thread costs
// tens of microseconds), from 1 to one per hardware thread.
unsigned forWork(unsigned requested, size_t work, size_t minimum);

// Calls work(i) for every i in [0, count) on up to 'threads' threads (0: one
// per hardware thread). When calls throw, the items above the lowest failing
// one are skipped and, once every thread has stopped, the exception of the
// lowest failing item is rethrown: the same one a plain loop would give.
void parallelFor(size_t count, unsigned threads, const std::function<void(size_t)> &work);

} // namespace SlicerThreads
