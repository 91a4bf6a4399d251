/*
 * Reads the monotonic clock in whole milliseconds and builds the timers on differences between
 * readings, so setting the wall clock does not disturb them. Timer sums finished intervals in
 * stop() and adds the running one when asked; Timeout compares the time since its start with its
 * duration.
 */
#include "Cadmo/System/Time.h"

#include "Cadmo/Errors/Assert.h"

#include <cstdio>
#include <ctime>
#include <iostream>

namespace Cadmo {
namespace System {

namespace Time {

t_time milliseconds()
{
  timespec ts;
  int ret = clock_gettime(CLOCK_MONOTONIC, &ts);
  CADMO_ASSERT(ret == 0);
  return t_time(ts.tv_sec) * 1000 + t_time(ts.tv_nsec / 1000000);
}

void getTime(t_time &t)
{
  t = milliseconds();
}

t_time now(t_time &t)
{
  t = milliseconds();
  return t;
}

t_time elapsedSince(t_time &t)
{
  t_time current = milliseconds();
  t_time d = current - t;
  // A 't' later than the clock gives a negative d and is left as it is.
  if (d > 0) {
    t = current;
  }
  return d;
}

} // namespace Time

Timer::Timer(const char *name, bool start)
  : m_Name(name), m_Start(0), m_Elapsed(0), m_Running(false)
{
  if (start) {
    this->start();
  }
}

Timer::~Timer()
{
  print();
}

void Timer::start()
{
  // Starting a running timer drops the interval since the last start; stop() first keeps it.
  m_Start = Time::milliseconds();
  m_Running = true;
}

void Timer::stop()
{
  if (m_Running) {
    m_Elapsed += Time::milliseconds() - m_Start;
    m_Running = false;
  }
}

t_time Timer::elapsed() const
{
  return m_Running ? m_Elapsed + (Time::milliseconds() - m_Start) : m_Elapsed;
}

void Timer::print()
{
  stop();
  if (m_Name != nullptr) {
    std::cerr << formatLine(m_Name, m_Elapsed) << std::flush;
  }
}

std::string Timer::formatLine(const char *name, t_time ms)
{
  // For example, 3,725,042 ms gives 1 hour, 62 - 60 = 2 min, 3725 - 3720 = 5 s and 42 ms.
  int hours = int(ms / 3600000);
  int minutes = int(ms / 60000 - t_time(hours) * 60);
  int seconds = int(ms / 1000 - (ms / 60000) * 60);
  int millis = int(ms % 1000);
  char line[1024];
  snprintf(line, sizeof(line), "%s: %2d hours %2d min %2ds %4d ms\n",
           name ? name : "", hours, minutes, seconds, millis);
  return line;
}

Timeout::Timeout(uint32_t duration) : m_Start(Time::milliseconds()), m_Duration(duration)
{
}

bool Timeout::expired() const
{
  // The comparison is strict: with a duration of 100, 100 ms is not yet expired and 101 ms is.
  return t_time(m_Duration) < Time::milliseconds() - m_Start;
}

void Timeout::restart()
{
  m_Start = Time::milliseconds();
}

} // namespace System
} // namespace Cadmo
