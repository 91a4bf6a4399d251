/*
 * Filters notices through a set of texts already told and queues the new ones until take()
 * collects them; one mutex guards the set, the queue and the flag.
 */
#include "Cadmo/System/Notices.h"

#include "Cadmo/System/Console.h"

#include <iostream>

namespace Cadmo {
namespace System {

void Notices::setToldByCaller(bool toldByCaller)
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_ToldByCaller = toldByCaller;
}

bool Notices::toldByCaller() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_ToldByCaller;
}

void Notices::report(const std::string &text, Colour colour)
{
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // insert() gives false in .second for a text already in the set, so a repeat is neither queued
    // nor printed.
    if (!m_Told.insert(text).second) {
      return;
    }
    m_Kept.push_back(text);
    if (m_ToldByCaller) {
      return;
    }
  }
  // (Printed outside the lock: the stream may wait for a lock of its own.)
  std::cerr << colour << text << Console::gray << std::endl;
}

void Notices::forgetTold()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Told.clear();
}

std::vector<std::string> Notices::take()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::vector<std::string> kept;
  // The swap empties m_Kept under the lock; m_Told is untouched, so a notice already taken still
  // counts as told.
  kept.swap(m_Kept);
  return kept;
}

} // namespace System
} // namespace Cadmo
