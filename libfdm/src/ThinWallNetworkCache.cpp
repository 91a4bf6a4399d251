// The thin-wall networks kept by input, one build per input for all threads.
#include "ThinWallNetworkCache.h"

#include <algorithm>

#include "PathToolsDisc.h"

namespace ThinWallNetwork {

void Cache::build(const ClipperLib::Paths &region, const ClipperLib::Paths &thick, double runOn,
                  const Settings &settings, std::vector<Stroke> &strokes, std::vector<LeftOut> &leftOut)
{
  if (m_Capacity == 0) {
    ThinWallNetwork::build(region, thick, runOn, settings, strokes, leftOut);
    return;
  }
  const double values[5] = {runOn, settings.lineWidth, settings.narrowest, settings.step, settings.tolerance};
  const uint64_t hash = PathTools::hashContours(region) ^ (PathTools::hashContours(thick) * 31u);
  auto same = [&](const Entry &e) {
    return e.hash == hash && std::equal(values, values + 5, e.values) && PathTools::sameContours(e.region, region) &&
           PathTools::sameContours(e.thick, thick);
  };
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    const auto found = std::find_if(m_Entries.begin(), m_Entries.end(), same);
    if (found == m_Entries.end()) {
      break;
    }
    if (found->ready) {
      ++m_Hits;
      strokes = found->strokes;
      leftOut = found->leftOut;
      return;
    }
    // Another thread builds this network: wait for it rather than build it
    // again (the layers of a prism are built ahead all at once).
    m_Built.wait(lock);
  }
  Entry entry{hash, region, thick, {}, {}, {}, false};
  std::copy(values, values + 5, entry.values);
  m_Entries.push_back(std::move(entry));
  const auto mine = std::prev(m_Entries.end());
  lock.unlock();
  try {
    ThinWallNetwork::build(region, thick, runOn, settings, strokes, leftOut);
  } catch (...) {
    lock.lock();
    m_Entries.erase(mine);
    m_Built.notify_all();
    throw;
  }
  lock.lock();
  mine->strokes = strokes;
  mine->leftOut = leftOut;
  mine->ready = true;
  // The oldest networks go first, none still being built.
  for (auto it = m_Entries.begin(); m_Entries.size() > m_Capacity && it != m_Entries.end();) {
    it = it->ready && it != mine ? m_Entries.erase(it) : std::next(it);
  }
  m_Built.notify_all();
}

size_t Cache::hits() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Hits;
}

void Cache::clear()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (auto it = m_Entries.begin(); it != m_Entries.end();) {
    it = it->ready ? m_Entries.erase(it) : std::next(it);
  }
  m_Hits = 0;
}

} // namespace ThinWallNetwork
