// AdaptiveSlicingOptimizer: chooses the layer boundaries of an object so that,
// for a given number of layers, the printed staircase deviates least from the
// true shape. Thicknesses are whole multiples of a base height (mm) between a
// minimum and a maximum number of steps. The object is sampled once on the
// GPU (caller's thread), then a worker thread computes the error table (on
// one thread per hardware thread) and the dynamic programme that gives the
// best layering for every layer count.
#pragma once

#include "AdaptiveSlicingTables.h"

#include "CSGTree.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Math/Tuple.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class AdaptiveSlicingOptimizer
{
public:
  // One layer of a solution: middle height, thickness, bottom height (mm).
  typedef Cadmo::Math::Tuple<double, 3> t_Layer;

  AdaptiveSlicingOptimizer();
  // Waits for a run still under way.
  ~AdaptiveSlicingOptimizer();
  AdaptiveSlicingOptimizer(const AdaptiveSlicingOptimizer &) = delete;
  AdaptiveSlicingOptimizer &operator=(const AdaptiveSlicingOptimizer &) = delete;

  // Samples the tree at samplingVoxelSize (needs the caller's OpenGL context)
  // and starts the worker; false (running 0, no table, no solution) when
  // nothing was sampled. maxStepChange < 0: no limit between consecutive
  // layers. Fatal when the previous run has not been cleared.
  bool start(const CSGTree::Holder &tree, float samplingVoxelSize, float baseLayerHeightInMM, int minSteps,
             int maxSteps, int maxStepChange);
  // The same from fragment records already on the CPU (copied).
  bool startWithSamples(const std::vector<uint32_t> &frags, int32_t resolution,
                        const Cadmo::Geometry::AAB<3, float> &objectBox,
                        const Cadmo::Geometry::AAB<3, float> &bufferBox, float baseLayerHeightInMM, int minSteps,
                        int maxSteps, int maxStepChange);
  // False while a run is under way or before any run finished; otherwise
  // joins the worker, frees the samples and returns true.
  bool clear();
  // The smallest and largest layer count with a solution; (K, 0) with none.
  std::pair<int, int> solutionRange() const;
  // The best layering of the smallest count >= k that has one (k = -1: from
  // 0), bottom layer first. Nothing for k > K; "<no solution>" on the error
  // stream when no count from k on has one.
  void printSolution(int k, std::vector<t_Layer> &layers) const;

  float progress() const { return m_Progress.load(); }
  // -1 before the first run, 1 while one runs, 0 when it has finished.
  int running() const { return m_Running.load(); }
  // The message of the fatal condition that ended the last run, or empty.
  std::string errorMessage() const;
  const ErrorTable *errorTable() const { return m_Table.get(); }
  const LayerSolution *solution() const { return m_Solution.get(); }

  // The error threads for a machine reporting 'hardware' threads: at least
  // one, so that every error is computed.
  static unsigned errorThreadsFor(unsigned hardware);
  // Test and benchmark seams: the hardware thread count the next runs see
  // (the machine's when never set), and a call made first on the worker.
  void setHardwareThreads(unsigned n) { m_HardwareThreads = n; m_HardwareThreadsSet = true; }
  std::function<void()> m_OnWorkerStart;

private:
  bool launch(float baseLayerHeightInMM, int minSteps, int maxSteps, int maxStepChange);
  void run(float baseLayerHeightInMM, int minSteps, int maxSteps, int maxStepChange);
  bool sampleObject(const CSGTree::Holder &tree, float samplingVoxelSize);

  std::unique_ptr<std::vector<uint32_t>> m_RawFrags;
  Cadmo::Geometry::AAB<3, float> m_ObjectBox;
  Cadmo::Geometry::AAB<3, float> m_BufferBox;
  int32_t m_Resolution = 0;
  std::unique_ptr<ErrorTable> m_Table;
  std::unique_ptr<LayerSolution> m_Solution;
  std::atomic<float> m_Progress{0.0f};
  std::atomic<int> m_Running{-1};
  std::thread m_Worker;

  mutable std::mutex m_ErrorMutex;
  std::string m_ErrorMessage;
  unsigned m_HardwareThreads = 0;
  bool m_HardwareThreadsSet = false;
};
