/*
 * Measures how badly candidate layers fit a sampled solid, then searches for the cheapest stack of
 * them. Pixels are spread over worker threads; each turns a pixel's fragment list into crossing
 * heights and adds its error for the layers those crossings cut. The summed table goes to the
 * solver, which builds layerings one layer at a time and keeps a run-length record of the
 * thickness chosen per end position. Table rows and solver positions share one scale, index
 * maxSteps lying at zmin, so the end of one layer is the row of the next. The table must therefore
 * be complete before solving starts.
 */
#include "AdaptiveSlicingTables.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/ThreadSignals.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

using Cadmo::Errors::Fatal;

namespace {

// Rounding allowance of the inside-length and thinner-is-better checks.
constexpr double k_Tolerance = 1e-9;

} // namespace

// A run of -1 at the front merges into the opening sentinel, because previous starts at -1. For
// example {-1, -1, 3, 3, -1} gives values {-1, 3, -1, -1} and starts {-1, 2, 4, 5}.
void LayerChoices::encode(const std::vector<int16_t> &choices)
{
  values.assign(1, int16_t(-1));
  starts.assign(1, -1);
  int16_t previous = -1;
  for (size_t p = 0; p < choices.size(); ++p) {
    if (choices[p] != previous) {
      values.push_back(choices[p]);
      starts.push_back(int32_t(p));
      previous = choices[p];
    }
  }
  size = int32_t(choices.size());
  values.push_back(-1);
  starts.push_back(size);
}

// Binary search over the run starts. With starts {-1, 2, 4, 5}, p = 3 finds the 4 and steps back
// to the run that began at 2. Positions past the end fall on the closing sentinel and give -1, as
// do those below -1 and a record that was never encoded.
int16_t LayerChoices::valueAt(int32_t p) const
{
  // The largest r with starts[r] <= p.
  const auto it = std::upper_bound(starts.begin(), starts.end(), p);
  if (it == starts.begin()) {
    return -1;
  }
  return values[size_t(it - starts.begin()) - 1u];
}

void accumulateAdaptivePixel(const AdaptiveSlicingSamples &samples, int32_t x, int32_t y, double base,
                             int32_t minSteps, int32_t maxSteps, int32_t rows, double *table,
                             AdaptiveSlicingCounts &counts)
{
  // Scratch vectors kept per thread, so that their capacity is reused from pixel to pixel without
  // sharing between workers.
  thread_local std::vector<double> c;      // crossing heights, lowest first
  thread_local std::vector<double> inside; // inside length from c0 up to c[k]
  const uint64_t v = uint64_t(samples.resolution);
  uint32_t r = samples.words[uint64_t(x) + v * uint64_t(y)];
  const double zminB = samples.bufferBox.mins[2], zmaxB = samples.bufferBox.maxs[2];
  const double scale = -(zmaxB - zminB) * std::ldexp(1.0, -24);
  c.clear();
  uint32_t previous = UINT32_MAX;
  // A record takes more than one word, so a list longer than this must be looping; the bound ends
  // the walk on a cyclic chain.
  const uint64_t maxRecords = samples.numWords / 3u + 1u;
  while (r != 0) {
    // A broken link or a depth going down the list: the pixel is skipped.
    if (uint64_t(r) + 2u >= samples.numWords || c.size() > maxRecords) {
      ++counts.inconsistent;
      return;
    }
    // The shift drops the facing bit. Solid and empty are told apart by the parity of the
    // crossing's index alone.
    const uint32_t d = samples.words[r + 1] >> 1;
    if (d > previous) {
      ++counts.inconsistent;
      return;
    }
    previous = d;
    c.push_back(zmaxB + double(d) * scale);
    r = samples.words[r];
  }
  // Reached only by lists that passed the checks: empty pixels count here, skipped ones do not.
  ++counts.total;
  const size_t m = c.size();
  if (m == 0) {
    return;
  }
  inside.assign(m, 0.0);
  // Even gaps are solid and odd ones empty. Crossings {0, 2, 5, 6} give inside lengths {0, 2, 2,
  // 3}.
  for (size_t k = 0; k + 1 < m; ++k) {
    inside[k + 1] = inside[k] + (k % 2 == 0 ? c[k + 1] - c[k] : 0.0);
  }
  // Inside length from c0 up to h.
  const auto insideAt = [&](double h) {
    if (h <= c[0]) {
      return 0.0;
    }
    const size_t k = size_t(std::upper_bound(c.begin(), c.end(), h) - c.begin()) - 1u;
    return inside[k] + (k % 2 == 0 ? h - c[k] : 0.0);
  };

  const int32_t cols = maxSteps - minSteps + 1;
  const double zmin = samples.objectBox.mins[2];
  // No crossing lies above zmaxB, so no layer that starts at or below a crossing can end above
  // this height. It closes the open gap over the last crossing.
  const double topBound = zmaxB + double(maxSteps) * base;
  // Each layer is charged at the highest crossing strictly below its top, so it is added at most
  // once per pixel. A layer with no crossing between its bottom and top is wholly solid or wholly
  // empty and has no error, so it is never visited.
  for (size_t k = 0; k < m; ++k) {
    const double zfrag = c[k];
    const double znext = k + 1 < m ? c[k + 1] : std::max(topBound, zfrag);
    const double u = (zfrag - zmin) / base;
    // The row range is widened by a step or more against rounding; the exact tests in the loops
    // decide. With u = 10.3 and maxSteps = 4 it spans rows 9 to 16, while only rows 11 to 14 can
    // qualify.
    const int32_t iLo = std::max<int32_t>(0, int32_t(std::floor(u - double(maxSteps))) + maxSteps - 1);
    const int32_t iHi = std::min<int32_t>(int32_t(std::ceil(u)) + maxSteps + 1, rows - 1);
    for (int32_t i = iLo; i <= iHi; ++i) {
      const double b = zmin + double(i - maxSteps) * base;
      // Bottoms rise with i, so no later row can start at or below this crossing either.
      if (b > zfrag) {
        break;
      }
      const int32_t tLo = std::max<int32_t>(minSteps, int32_t(std::floor((zfrag - b) / base)) - 1);
      const int32_t tHi = std::min<int32_t>(maxSteps, int32_t(std::ceil((znext - b) / base)) + 1);
      const double btm = insideAt(b);
      double *row = table + size_t(i) * size_t(cols);
      for (int32_t t = tLo; t <= tHi; ++t) {
        const double top = b + double(t) * base;
        // The gap is open below and closed above, so a top lying exactly on a crossing belongs to
        // the lower gap only. Coincident crossings leave an empty gap that matches nothing.
        if (!(zfrag < top && top <= znext)) {
          continue;
        }
        // The gap above c[k] holds the layer's top.
        const double topLen = inside[k] + (k % 2 == 0 ? top - c[k] : 0.0);
        const double len = std::clamp(topLen - btm, 0.0, top - b);
        // The error is the shorter of the solid and empty lengths within the layer. A 0.4 mm layer
        // with 0.1 mm of solid costs 0.1, and so does one with 0.3 mm.
        row[t - minSteps] += std::min(len, (top - b) - len);
      }
    }
  }
}

std::unique_ptr<ErrorTable> computeAdaptiveErrors(const AdaptiveSlicingSamples &samples, float x, int32_t minSteps,
                                                  int32_t maxSteps, unsigned threads, std::atomic<float> *progress)
{
  using Cadmo::System::Time::milliseconds;
  const int64_t t0 = milliseconds();
  // The negated comparison also rejects a NaN height. The limit on the step range keeps every
  // thickness index within the int16_t that the solver stores.
  if (!(x > 0.0f) || minSteps < 1 || maxSteps < minSteps || maxSteps - minSteps > 32766 ||
      samples.words == nullptr || samples.resolution <= 0) {
    throw Fatal("AdaptiveSlicingOptimizer: invalid layer steps (base %g mm, %d to %d steps)", double(x), minSteps,
                maxSteps);
  }
  const float zmin = samples.objectBox.mins[2], zmax = samples.objectBox.maxs[2];
  const float fz = std::ceil((zmax - zmin) / x) + 1.0f;
  // Tested as a float before the conversion, since casting an out-of-range value or NaN to int32_t
  // is undefined.
  if (!(fz < float(INT32_MAX / 4))) {
    throw Fatal("AdaptiveSlicingOptimizer: the object is too tall for a base height of %g mm", double(x));
  }
  const int32_t f = int32_t(fz);
  // The highest row has its bottom at zmin + (f - 1) x; even its thinnest layer has to reach zmax.
  if (zmax > (float(minSteps - 1) + fz) * x + zmin) {
    throw Fatal("ERROR : not enough slices to cover the object");
  }
  auto table = std::make_unique<ErrorTable>();
  table->baseLayerHeight = double(x);
  table->f = f;
  table->minSteps = minSteps;
  table->maxSteps = maxSteps;
  const int32_t rows = table->rows(), cols = table->cols();
  const size_t cells = size_t(rows) * size_t(cols);
  table->errors.assign(cells, 0.0);

  AdaptiveSlicingCounts counts;
  const uint64_t v = uint64_t(samples.resolution);
  const uint64_t pixels = v * v;
  if (samples.numWords < pixels) {
    throw Fatal("AdaptiveSlicingOptimizer: the fragment records are shorter than their heads");
  }
  std::atomic<uint64_t> next{0};
  std::mutex barMutex, tableMutex;
  std::exception_ptr failure;
  Cadmo::System::ProgressBar::start(int64_t(pixels));
  const auto work = [&] {
    try {
      // Each worker sums into a table of its own, so pixels need no lock, at the cost of one full
      // table of memory per thread. The tables are merged once, under tableMutex.
      std::vector<double> mine(cells, 0.0);
      for (;;) {
        const uint64_t q = next.fetch_add(1);
        if (q >= pixels) {
          break;
        }
        accumulateAdaptivePixel(samples, int32_t(q % v), int32_t(q / v), double(x), minSteps, maxSteps, rows,
                                mine.data(), counts);
        {
          std::lock_guard<std::mutex> lock(barMutex);
          Cadmo::System::ProgressBar::progress(int64_t(q));
        }
        if (progress != nullptr) {
          progress->store(float(double(q) / double(pixels) * 0.5));
        }
      }
      std::lock_guard<std::mutex> lock(tableMutex);
      for (size_t i = 0; i < cells; ++i) {
        table->errors[i] += mine[i];
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(tableMutex);
      // Only the first exception is kept. Other workers may still merge partial sums, but the
      // table is dropped when the exception is rethrown.
      if (!failure) {
        failure = std::current_exception();
      }
      next.store(pixels); // the others stop too
    }
  };
  std::vector<std::thread> pool;
  const unsigned n = std::max(1u, threads);
  try {
    const Cadmo::System::ThreadSignals workers;
    for (unsigned k = 0; k < n; ++k) {
      pool.emplace_back(work);
    }
  } catch (...) {
    next.store(pixels);
    // Threads already running must be joined before the pool is destroyed, as destroying a
    // joinable std::thread terminates the program.
    for (std::thread &t : pool) {
      t.join();
    }
    Cadmo::System::ProgressBar::end();
    throw Fatal("AdaptiveSlicingOptimizer: could not start the error threads");
  }
  for (std::thread &t : pool) {
    t.join();
  }
  Cadmo::System::ProgressBar::end();
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (counts.inconsistent > 0) {
    std::cerr << Cadmo::System::Console::red << counts.inconsistent.load()
              << " inconsistencie(s) during computation (total: " << counts.total.load() << ")"
              << Cadmo::System::Console::gray << std::endl;
  }

  table->objectBox = samples.objectBox;
  table->sizeBytes = uint64_t(cells) * sizeof(double);
  // Raising a layer's top can shrink neither its solid nor its empty length, so the first column
  // must be the lowest of its row. The allowance grows with the error: 1e-9 up to 1, then
  // relative, such as 5e-6 at 5000.
  for (int32_t i = 0; i < rows; ++i) {
    const double thinnest = table->at(i, 0);
    for (int32_t j = 1; j < cols; ++j) {
      const double e = table->at(i, j);
      if (thinnest > e + k_Tolerance * std::max(1.0, std::fabs(e))) {
        throw Fatal("Internal error: thinner is better property is not enforced.");
      }
    }
  }
  table->rowMinima.assign(cells, 0.0);
  for (int32_t i = 0; i < rows; ++i) {
    double lowest = 1000000.0;
    for (int32_t j = 0; j < cols; ++j) {
      lowest = std::min(lowest, table->at(i, j));
    }
    std::fill_n(table->rowMinima.begin() + ptrdiff_t(size_t(i) * size_t(cols)), cols, lowest);
  }
  table->timeMs = milliseconds() - t0;
  return table;
}

std::unique_ptr<LayerSolution> solveAdaptiveLayers(const ErrorTable &table, int32_t maxStepChange,
                                                   std::atomic<float> *progress)
{
  using Cadmo::System::Time::milliseconds;
  const int64_t t0 = milliseconds();
  const int32_t minSteps = table.minSteps, maxSteps = table.maxSteps, f = table.f;
  const int32_t n = maxSteps - minSteps;
  // Two thickness indices differ by at most n, so n + 1 lifts the limit.
  const int32_t h = maxStepChange >= 0 ? maxStepChange : n + 1;
  const double x = table.baseLayerHeight;
  const double zmin = table.objectBox.mins[2], zmax = table.objectBox.maxs[2];
  const int32_t K = int32_t(std::ceil((zmax - zmin) / (double(minSteps) * x))) + 2;
  // The highest end is row maxSteps + f - 1 plus maxSteps steps, which is position P - 1.
  const int32_t P = f + 2 * maxSteps;
  const auto z = [&](int32_t p) { return zmin + double(p - maxSteps) * x; };

  auto solution = std::make_unique<LayerSolution>();
  solution->bestEnd.assign(size_t(K), -1);
  solution->choices.resize(size_t(K));
  std::vector<double> previous(size_t(P), DBL_MAX), current(size_t(P), DBL_MAX);
  std::vector<int16_t> choice(size_t(P), int16_t(-1)), previousChoice;
  solution->choices[0].encode(choice);

  // The first layer covers zmin.
  for (int32_t i = 0; i <= maxSteps; ++i) {
    for (int32_t j = 0; j <= n; ++j) {
      const double b = z(i);
      if (!(b <= zmin && zmin < b + double(minSteps + j) * x)) {
        continue;
      }
      const int32_t e = i + minSteps + j;
      // The strict comparison keeps the first of equal costs. As i rises, j falls for the same
      // end, so ties go to the thicker layer.
      if (e < P && table.at(i, j) < previous[size_t(e)]) {
        previous[size_t(e)] = table.at(i, j);
        choice[size_t(e)] = int16_t(j);
      }
    }
  }
  if (K > 1) {
    solution->choices[1].encode(choice);
  }
  Cadmo::System::ProgressBar::start(std::max(1, K - 2));
  for (int32_t k = 2; k < K; ++k) {
    if (progress != nullptr) {
      progress->store(float(double(k - 2) / double(K - 2) * 0.5 + 0.5));
    }
    Cadmo::System::ProgressBar::progress(int64_t(k - 2));
    // Cost and choice are set together, so previousChoice holds a valid index wherever previous is
    // not DBL_MAX.
    previousChoice.swap(choice);
    choice.assign(size_t(P), int16_t(-1));
    std::fill(current.begin(), current.end(), DBL_MAX);
    // Ends from maxSteps + f upward have no table row and are not extended; they already lie above
    // zmax.
    for (int32_t i = 0; i < maxSteps + f; ++i) {
      const double before = previous[size_t(i)];
      if (before == DBL_MAX) {
        continue; // no layering ends here: it improves nothing
      }
      const int32_t c = previousChoice[size_t(i)];
      // The limit is measured against the single thickness kept for this position, that of its
      // cheapest layering. With c = 3, h = 2 and n = 8, indices 1 to 5 are tried.
      const int32_t jLo = std::max(0, c - h), jHi = std::min(n, c + h);
      const double *row = table.errors.data() + size_t(i) * size_t(n + 1);
      for (int32_t j = jLo; j <= jHi; ++j) {
        const int32_t e = minSteps + i + j;
        if (e < P && before + row[j] < current[size_t(e)]) {
          current[size_t(e)] = before + row[j];
          choice[size_t(e)] = int16_t(j);
        }
      }
    }
    double best = DBL_MAX;
    for (int32_t e = 0; e < P; ++e) {
      // A layering counts as finished once its end reaches zmax; if none does with k layers,
      // bestEnd stays -1.
      if (z(e) >= zmax && current[size_t(e)] < best) {
        best = current[size_t(e)];
        solution->bestEnd[size_t(k)] = e;
      }
    }
    previous.swap(current);
    // These records allow a layering to be walked back: index j at end e means the layer below
    // ended at e - minSteps - j, to be looked up under k - 1. With e = 20, minSteps = 2 and j = 3
    // that is position 15.
    solution->choices[size_t(k)].encode(choice);
  }
  Cadmo::System::ProgressBar::end();
  solution->rawBytes = uint64_t(P) * uint64_t(K) * 2u;
  for (const LayerChoices &r : solution->choices) {
    solution->encodedBytes += r.values.size() * sizeof(int16_t) + r.starts.size() * sizeof(int32_t);
  }
  solution->timeMs = milliseconds() - t0;
  return solution;
}
