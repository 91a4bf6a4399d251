// The computation of the adaptive slicing optimiser, apart from its GPU
// sampling: the error table of every possible layer (by bottom position and
// thickness, summed over the pixels of sampled fragment lists), and the
// dynamic programme that finds the best layering for every layer count.
// Heights in millimetres; thicknesses in whole steps of a base height.
#pragma once

#include "Cadmo/Geometry/AAB.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The sampled fragment lists as the optimiser reads them: word x + y * V is
// the head of pixel (x, y) (0: empty); a record at word r holds the next
// record in word r (0 ends the list) and depth * 2 + facing in word r + 1.
// Lists run from the lowest crossing up (depths do not increase). A depth d
// stands for the height bufferBox.max.z - d * (its z extent) / 2^24.
struct AdaptiveSlicingSamples
{
  const uint32_t *words = nullptr;
  uint64_t numWords = 0;
  int32_t resolution = 0; // V
  Cadmo::Geometry::AAB<3, float> objectBox;
  Cadmo::Geometry::AAB<3, float> bufferBox;
};

// E[i][j]: the error of the layer with bottom z(i) = zmin + (i - maxSteps) x
// and thickness (minSteps + j) x, summed over every pixel.
struct ErrorTable
{
  double baseLayerHeight = 0.0; // x
  int32_t f = 0;                // positions over the object
  int32_t minSteps = 0;
  int32_t maxSteps = 0;
  std::vector<double> errors;    // rows() x cols(), row-major
  std::vector<double> rowMinima; // each entry of row i: min(1e6, the row's errors)
  Cadmo::Geometry::AAB<3, float> objectBox;
  uint64_t sizeBytes = 0;
  int64_t timeMs = 0;

  int32_t rows() const { return maxSteps + f; }
  int32_t cols() const { return maxSteps - minSteps + 1; }
  double at(int32_t i, int32_t j) const { return errors[size_t(i) * size_t(cols()) + size_t(j)]; }
};

// The thickness index chosen for a layer ending at each position, run-length
// encoded between the sentinels (-1, -1) and (-1, size).
struct LayerChoices
{
  std::vector<int16_t> values;
  std::vector<int32_t> starts;
  int32_t size = 0;

  void encode(const std::vector<int16_t> &choices);
  // The value at position p: values[r] for the largest r with starts[r] <= p.
  int16_t valueAt(int32_t p) const;
};

// The programme's result: one choice record per layer count k = 0 .. K - 1
// and the end position of the best layering with exactly k layers (or -1).
struct LayerSolution
{
  std::vector<LayerChoices> choices;
  std::vector<int32_t> bestEnd;
  uint64_t rawBytes = 0;     // P x K x 2
  uint64_t encodedBytes = 0; // the values and starts vectors
  int64_t timeMs = 0;
};

// Counters of one error computation.
struct AdaptiveSlicingCounts
{
  std::atomic<uint64_t> inconsistent{0}; // pixels whose depths increase
  std::atomic<uint64_t> total{0};        // pixels processed
};

// Adds one pixel's errors into 'table' (rows x cols, zeroed by the caller).
// A list whose depth increases adds nothing and counts as inconsistent.
void accumulateAdaptivePixel(const AdaptiveSlicingSamples &samples, int32_t x, int32_t y, double baseLayerHeight,
                             int32_t minSteps, int32_t maxSteps, int32_t rows, double *table,
                             AdaptiveSlicingCounts &counts);

// The error table over every pixel on 'threads' threads (at least one runs).
// progress goes from 0 to 0.5. Prints the inconsistency line to the error
// stream. Fatal "ERROR : not enough slices to cover the object", "Internal
// error: thinner is better property is not enforced.".
std::unique_ptr<ErrorTable> computeAdaptiveErrors(const AdaptiveSlicingSamples &samples, float baseLayerHeight,
                                                  int32_t minSteps, int32_t maxSteps, unsigned threads,
                                                  std::atomic<float> *progress);

// The dynamic programme over the table: consecutive layers differ by at most
// maxStepChange steps (no limit when negative). progress from 0.5 to 1.
std::unique_ptr<LayerSolution> solveAdaptiveLayers(const ErrorTable &table, int32_t maxStepChange,
                                                   std::atomic<float> *progress);
