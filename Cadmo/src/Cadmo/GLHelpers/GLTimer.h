// Cadmo::GLHelpers::GLTimer: a GPU timer on an elapsed-time query, measuring
// the GPU time of the commands issued between start and stop, in nanoseconds.
// Needs a current OpenGL context for its whole life.
#pragma once

#include <cstdint>

namespace Cadmo {
namespace GLHelpers {

class GLTimer
{
public:
  // Creates the query object. A GPU whose elapsed-time queries count with 0
  // bits throws Fatal "Cadmo::GLHelpers::GLTimer - hardware does not support
  // timers".
  GLTimer();
  ~GLTimer();
  GLTimer(const GLTimer &) = delete;
  GLTimer &operator=(const GLTimer &) = delete;

  // Begins the measure; one timer runs at a time.
  void start();
  void stop();
  // The GPU time between the last start and stop, waiting for the result.
  uint64_t elapsedNanoseconds();

  unsigned glId() const { return m_Query; }
  // Bits of the elapsed-time counter of the current GPU (0 without timers).
  static int counterBits();

private:
  unsigned m_Query = 0;
  bool m_Running = false;
};

} // namespace GLHelpers
} // namespace Cadmo
