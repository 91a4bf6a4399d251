// ThinWallCache: results about the thin walls of a layer's region, kept by
// their input (a contour set in grid units and five numbers), for the
// regions met again layer after layer (a prism's slices).
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include <clipper.hpp>

#include "PathToolsDisc.h"

// Safe for concurrent callers: one that asks for a result another is making
// waits for it. Keeps at most 'capacity' results of at most 'points' points
// in all (their inputs and what 'size' tells of the results; about 24 bytes
// each), dropping the oldest first.
template <class Result>
class ThinWallCache
{
public:
  using Values = std::array<double, 5>;

  ThinWallCache(size_t capacity, size_t points, std::function<size_t(const Result &)> size)
      : m_Capacity(capacity), m_Budget(points), m_Size(std::move(size))
  {
  }

  // The result kept for the input, else the one 'make' makes (a failure of
  // 'make' reaches the caller and keeps nothing).
  Result get(const ClipperLib::Paths &contours, const Values &values, const std::function<Result()> &make)
  {
    if (m_Capacity == 0) {
      return make();
    }
    const uint64_t hash = PathTools::hashContours(contours);
    auto same = [&](const Entry &e) {
      return e.hash == hash && e.values == values && PathTools::sameContours(e.contours, contours);
    };
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      const auto found = std::find_if(m_Entries.begin(), m_Entries.end(), same);
      if (found == m_Entries.end()) {
        break;
      }
      if (found->ready) {
        ++m_Hits;
        return found->result;
      }
      m_Made.wait(lock);
    }
    m_Entries.push_back(Entry{hash, contours, values, Result(), false, 0});
    const auto mine = std::prev(m_Entries.end());
    lock.unlock();
    Result result;
    try {
      result = make();
    } catch (...) {
      lock.lock();
      m_Entries.erase(mine);
      m_Made.notify_all();
      throw;
    }
    lock.lock();
    mine->result = result;
    mine->ready = true;
    mine->points = m_Size(result);
    for (const ClipperLib::Path &contour : contours) {
      mine->points += contour.size();
    }
    m_Points += mine->points;
    // The oldest go first, none still being made; one alone beyond the
    // budget is not kept.
    for (auto it = m_Entries.begin(); (m_Entries.size() > m_Capacity || m_Points > m_Budget) && it != m_Entries.end();) {
      if (it->ready && (it != mine || mine->points > m_Budget)) {
        m_Points -= it->points;
        it = m_Entries.erase(it);
      } else {
        it = std::next(it);
      }
    }
    m_Made.notify_all();
    return result;
  }

  // Results answered from the cache so far.
  size_t hits() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Hits;
  }

  // Drops the results kept (not those being made).
  void clear()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
      if (it->ready) {
        m_Points -= it->points;
        it = m_Entries.erase(it);
      } else {
        it = std::next(it);
      }
    }
    m_Hits = 0;
  }

private:
  struct Entry
  {
    uint64_t hash;
    ClipperLib::Paths contours;
    Values values;
    Result result;
    bool ready;    // false while a thread makes it
    size_t points; // of the input and the result
  };

  size_t m_Capacity;
  size_t m_Budget;
  std::function<size_t(const Result &)> m_Size;
  size_t m_Hits = 0;
  size_t m_Points = 0;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Made;
  std::list<Entry> m_Entries;
};
