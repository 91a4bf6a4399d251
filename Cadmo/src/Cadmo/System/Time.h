// Cadmo::System::Time: the process's millisecond clock (monotonic, arbitrary
// origin), with scoped named timers and time-outs. All values in milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace Cadmo {
namespace System {

// A point in time or a duration, in milliseconds.
typedef int64_t t_time;

namespace Time {

// Monotonic clock in milliseconds from an arbitrary origin.
t_time milliseconds();
// Stores now in 't'.
void getTime(t_time &t);
// Stores now in 't' and returns it.
t_time now(t_time &t);
// d = now - t; when d > 0, 't' becomes now. Returns d, so repeated calls give
// the interval since the previous call.
t_time elapsedSince(t_time &t);

} // namespace Time

// Accumulating timer. When named, its total is printed on the error stream as
// "<name>: %2d hours %2d min %2ds %4d ms" when it is destroyed.
class Timer
{
public:
  // 'name' is owned by the caller (normally a literal) and may be null.
  explicit Timer(const char *name = nullptr, bool start = true);
  ~Timer();

  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

  void start();
  // Adds the time since start to the total; does nothing when not running.
  void stop();
  // Total milliseconds, including the running interval.
  t_time elapsed() const;
  bool running() const { return m_Running; }
  // Stops the timer and prints its line (when named).
  void print();
  // Stops the timer without a line, now or later (a failed step is told by
  // its error, not timed).
  void discard() { m_Running = false, m_Name = nullptr; }

  // The line printed for 'name' and a total of 'ms' milliseconds.
  static std::string formatLine(const char *name, t_time ms);

private:
  const char *m_Name;
  t_time m_Start;
  t_time m_Elapsed;
  bool m_Running;
};

// A duration that expires once more than 'duration' ms have passed since its
// construction or last restart.
class Timeout
{
public:
  explicit Timeout(uint32_t duration);
  bool expired() const;
  void restart();
  uint32_t duration() const { return m_Duration; }

private:
  t_time m_Start;
  uint32_t m_Duration;
};

} // namespace System
} // namespace Cadmo
