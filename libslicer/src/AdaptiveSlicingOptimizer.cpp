/*
 * Turns an object into fragment words and, on a worker thread, into an error table and a layering
 * for it. Both start methods store the samples in members and go through launch to run, which
 * fills m_Table and m_Solution. Those two have no lock: m_Running set to 0 is the sign that they
 * can be read. A finished run still holds its thread and samples until clear, which must come
 * before the next start.
 */
#include "AdaptiveSlicingOptimizer.h"

#include "DexelBuffer.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/ThreadSignals.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>

using Cadmo::Errors::Fatal;

AdaptiveSlicingOptimizer::AdaptiveSlicingOptimizer() = default;

AdaptiveSlicingOptimizer::~AdaptiveSlicingOptimizer()
{
  // The thread stays joinable after run has returned, until someone joins it. Destroying a
  // joinable std::thread ends the program, and the worker also uses this object's members.
  if (m_Worker.joinable()) {
    m_Worker.join();
  }
}

unsigned AdaptiveSlicingOptimizer::errorThreadsFor(unsigned hardware)
{
  // hardware_concurrency may report 0 when the count is unknown: 0 becomes 1, and 8 stays 8.
  return std::max(1u, hardware);
}

bool AdaptiveSlicingOptimizer::sampleObject(const CSGTree::Holder &tree, float samplingVoxelSize)
{
  m_RawFrags.reset();
  Cadmo::Geometry::AAB<3, float> box;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer = rasterizeSceneAtVoxelSize(tree, samplingVoxelSize, box);
  if (buffer.isNull()) {
    return false;
  }
  m_ObjectBox = box;
  m_BufferBox = buffer->viewBox();
  m_Resolution = int32_t(buffer->getStaxelRes());
  buffer->resolveInPlace(0.001f);
  const uint32_t *words = buffer->mapRecordsToCPU();
  try {
    // The division by 4 turns the table's size into 32-bit words: 4096 gives 1024.
    const uint64_t numWords = uint64_t(buffer->recordTable().size()) / 4u;
    m_RawFrags = std::make_unique<std::vector<uint32_t>>(words, words + numWords);
  } catch (...) {
    // The copy can run out of memory, so the records are unmapped on this path too before the
    // exception goes on.
    buffer->unmapRecordsFromCPU();
    throw;
  }
  buffer->unmapRecordsFromCPU();
  return true;
}

bool AdaptiveSlicingOptimizer::start(const CSGTree::Holder &tree, float samplingVoxelSize, float base, int minSteps,
                                     int maxSteps, int maxStepChange)
{
  // This also holds for a run that has finished but was not cleared. Assigning to a joinable
  // std::thread would end the program.
  if (m_Worker.joinable()) {
    throw Fatal("AdaptiveSlicingOptimizer: a run is still held; call clear before starting another");
  }
  // Set before the sampling, so that clear refuses from here on.
  m_Running.store(1);
  m_Progress.store(0.0f);
  bool sampled = false;
  try {
    sampled = sampleObject(tree, samplingVoxelSize);
  } catch (...) {
    m_Running.store(0);
    throw;
  }
  if (!sampled) {
    m_Table.reset();
    m_Solution.reset();
    m_Running.store(0);
    return false;
  }
  return launch(base, minSteps, maxSteps, maxStepChange);
}

bool AdaptiveSlicingOptimizer::startWithSamples(const std::vector<uint32_t> &frags, int32_t resolution,
                                                const Cadmo::Geometry::AAB<3, float> &objectBox,
                                                const Cadmo::Geometry::AAB<3, float> &bufferBox, float base,
                                                int minSteps, int maxSteps, int maxStepChange)
{
  if (m_Worker.joinable()) {
    throw Fatal("AdaptiveSlicingOptimizer: a run is still held; call clear before starting another");
  }
  m_Running.store(1);
  m_Progress.store(0.0f);
  // At least one word per cell of the square grid is required: a resolution of 16 needs 256. The
  // 64-bit product cannot overflow.
  if (frags.empty() || resolution <= 0 || uint64_t(frags.size()) < uint64_t(resolution) * uint64_t(resolution)) {
    m_RawFrags.reset();
    m_Table.reset();
    m_Solution.reset();
    m_Running.store(0);
    return false;
  }
  m_RawFrags = std::make_unique<std::vector<uint32_t>>(frags);
  m_ObjectBox = objectBox;
  m_BufferBox = bufferBox;
  m_Resolution = resolution;
  return launch(base, minSteps, maxSteps, maxStepChange);
}

bool AdaptiveSlicingOptimizer::launch(float base, int minSteps, int maxSteps, int maxStepChange)
{
  {
    // Cleared before the thread exists, so a message from the new run cannot be wiped.
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    m_ErrorMessage.clear();
  }
  try {
    const Cadmo::System::ThreadSignals worker;
    // The parameters are captured by value because launch returns while the worker still needs
    // them.
    m_Worker = std::thread([this, base, minSteps, maxSteps, maxStepChange] {
      run(base, minSteps, maxSteps, maxStepChange);
    });
  } catch (const std::exception &) {
    m_RawFrags.reset();
    m_Running.store(0);
    throw Fatal("AdaptiveSlicingOptimizer: could not start its worker thread");
  }
  return true;
}

void AdaptiveSlicingOptimizer::run(float base, int minSteps, int maxSteps, int maxStepChange)
{
  // Nothing thrown here may leave the thread: the message is kept instead.
  std::string failure;
  try {
    // Called inside the try block, so an exception from the hook ends the run with a message like
    // any other.
    if (m_OnWorkerStart) {
      m_OnWorkerStart();
    }
    AdaptiveSlicingSamples samples;
    // Only a pointer is passed on. The words stay valid because clear does not free them while
    // m_Running is 1.
    samples.words = m_RawFrags->data();
    samples.numWords = m_RawFrags->size();
    samples.resolution = m_Resolution;
    samples.objectBox = m_ObjectBox;
    samples.bufferBox = m_BufferBox;
    // The flag tells a count set to 0 from one never set; a set 0 ends up as one error thread.
    const unsigned hardware = m_HardwareThreadsSet ? m_HardwareThreads : std::thread::hardware_concurrency();
    std::unique_ptr<ErrorTable> table =
        computeAdaptiveErrors(samples, base, minSteps, maxSteps, errorThreadsFor(hardware), &m_Progress);
    // The old solution goes before the table is replaced, so a solution is not paired with another
    // run's table if the solver throws.
    m_Solution.reset();
    m_Table = std::move(table);
    m_Solution = solveAdaptiveLayers(*m_Table, maxStepChange, &m_Progress);
  } catch (const Fatal &e) {
    failure = e.message();
  } catch (const std::bad_alloc &) {
    failure = "AdaptiveSlicingOptimizer: out of memory";
  } catch (const std::exception &e) {
    failure = std::string("AdaptiveSlicingOptimizer: ") + e.what();
  } catch (...) {
    failure = "AdaptiveSlicingOptimizer: unknown failure";
  }
  if (!failure.empty()) {
    m_Solution.reset();
    std::cerr << failure << std::endl;
    std::lock_guard<std::mutex> lock(m_ErrorMutex);
    m_ErrorMessage = failure;
  }
  m_Progress.store(1.0f);
  // Stored last: once a reader sees 0, the table, solution and message are complete.
  m_Running.store(0);
}

bool AdaptiveSlicingOptimizer::clear()
{
  if (m_Running.load() != 0) {
    return false;
  }
  if (m_RawFrags) {
    if (m_Worker.joinable()) {
      // Joined before the samples are freed. The table and the solution stay available afterwards.
      m_Worker.join();
    }
    m_RawFrags.reset();
  }
  return true;
}

std::string AdaptiveSlicingOptimizer::errorMessage() const
{
  std::lock_guard<std::mutex> lock(m_ErrorMutex);
  return m_ErrorMessage;
}

std::pair<int, int> AdaptiveSlicingOptimizer::solutionRange() const
{
  const int K = m_Solution ? int(m_Solution->bestEnd.size()) : 0;
  // Starts inverted, so the first hit sets both ends. With bestEnd = {-1, -1, 7, 9, -1} the result
  // is (2, 3).
  std::pair<int, int> range(K, 0);
  for (int k = 0; k < K; ++k) {
    if (m_Solution->bestEnd[size_t(k)] >= 0) {
      range.first = std::min(range.first, k);
      range.second = std::max(range.second, k);
    }
  }
  return range;
}

void AdaptiveSlicingOptimizer::printSolution(int k, std::vector<t_Layer> &layers) const
{
  const int K = m_Solution ? int(m_Solution->bestEnd.size()) : 0;
  k = std::max(k, 0);
  // Here the caller's vector is left untouched, whereas k = K goes on, empties it and reports no
  // solution.
  if (k > K) {
    return;
  }
  layers.clear();
  int found = -1;
  for (int c = k; c < K; ++c) {
    if (m_Solution->bestEnd[size_t(c)] >= 0) {
      found = c;
      break;
    }
  }
  if (found < 0) {
    std::cerr << "<no solution>" << std::endl;
    return;
  }
  const ErrorTable &t = *m_Table;
  const double x = t.baseLayerHeight, zmin = t.objectBox.mins[2];
  int32_t e = m_Solution->bestEnd[size_t(found)];
  int r = found;
  int32_t d = m_Solution->choices[size_t(r)].valueAt(e);
  while (d >= 0) {
    const double thickness = double(d + t.minSteps) * x;
    // The layer's top is zmin + (e - maxSteps) * x. With x = 0.1, zmin = 0, steps 1 to 3, e = 8
    // and d = 1, the thickness is 0.2 and the bottom 0.3. Then e becomes 6, whose top is 0.3
    // again, so the layers meet.
    const double bottom = zmin + double(e - t.maxSteps - t.minSteps - d) * x;
    layers.emplace_back(bottom + thickness / 2.0, thickness, bottom);
    e -= t.minSteps + d;
    if (--r < 0) {
      break;
    }
    d = m_Solution->choices[size_t(r)].valueAt(e);
  }
  // The walk goes from the top layer down, and callers get the bottom layer first.
  std::reverse(layers.begin(), layers.end());
}
