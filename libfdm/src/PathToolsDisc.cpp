/*
 * Grows, shrinks and opens contour sets by a rounded disc, and keeps results for reuse between
 * threads. An offset sweeps the disc polygon along each contour as a convolution outline and
 * unites the outlines under positive fill, which drops the parts wound the wrong way; erosion is
 * the same sweep on reversed contours. The cache keys results by kind, radius and full input. Its
 * callers find or claim a result under one mutex, compute with the mutex released, then store it
 * and wake those waiting.
 */
#include "PathToolsDisc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "Cadmo/Errors/Assert.h"

#include "PathToolsOffset.h"
#include "PathToolsZFill.h"

namespace PathTools {

void makeCircle(double radius, ClipperLib::Path &out)
{
  // Below 1 the vertex-count formula has no value; radii 1 and 2 give the
  // square and the octagon it yields, so that region ids travel as with
  // larger discs.
  CADMO_ASSERT(radius >= 1.0);
  // A step angle with cosine 1 - 1/r² has a chord of sqrt(2) at any radius, so edges are no
  // shorter than that before rounding. Radius 10 gives acos(0.99) = 0.1415 and n = 44, which the
  // limit below cuts to 36.
  int n = int(std::floor(2.0 * M_PI / std::acos(1.0 - 1.0 / radius / radius)));
  if (radius >= 3.0) {
    CADMO_ASSERT(n > 10);
  }
  // A multiple of four puts vertices on both axes, so the disc reaches the full radius in x and y.
  // Radius 3 gives 13, lowered to 12.
  while (n % 4 != 0) {
    --n;
  }
  const int count = std::min(n, 36);
  out.clear();
  out.reserve(count);
  for (int k = 0; k < count; ++k) {
    const double angle = 2.0 * double(k) * M_PI / double(count);
    out.emplace_back(ClipperLib::cInt(std::round(std::cos(angle) * radius)),
                     ClipperLib::cInt(std::round(std::sin(angle) * radius)), 0);
  }
}

// The reference is used after the lock is gone, so m_Circles must keep its elements in place when
// others are added, and none may be erased while in use.
const ClipperLib::Path &CircleCache::circle(int radius)
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Circles.find(radius);
  if (it == m_Circles.end()) {
    ClipperLib::Path circle;
    makeCircle(double(radius), circle);
    it = m_Circles.emplace(radius, std::move(circle)).first;
  }
  return it->second;
}

size_t CircleCache::size() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Circles.size();
}

const ClipperLib::Path &circleTemplate(int radius)
{
  static CircleCache cache;
  return cache.circle(radius);
}

namespace {

bool samePlace(const ClipperLib::IntPoint &a, const ClipperLib::IntPoint &b)
{
  return a.X == b.X && a.Y == b.Y;
}

// The support value of polygon vertex k in the direction right of dir.
int64_t support(const ClipperLib::IntPoint &dir, const ClipperLib::IntPoint &k)
{
  // For dir = (1, 0) this is -k.Y, so the lowest vertex wins. Right of the direction of travel is
  // the outer side of a counter-clockwise contour.
  return dir.Y * k.X - dir.X * k.Y;
}

// Unites closed paths keeping region ids: positive fill, strictly simple,
// zFillMinimum, then cleaned.
void uniteKeepingIds(const ClipperLib::Paths &paths, ClipperLib::Paths &out, double cleanDistance)
{
  ClipperLib::Clipper clipper;
  clipper.StrictlySimple(true);
  clipper.ZFillFunction(zFillMinimum);
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  ClipperLib::Paths result;
  clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftPositive, ClipperLib::pftPositive);
  ClipperLib::CleanPolygons(result, cleanDistance);
  out.swap(result);
}

} // namespace

void minkowskiConvolution(const ClipperLib::Path &polygon, const ClipperLib::Path &contour, ClipperLib::Path &out)
{
  const ClipperLib::Path &P = polygon;
  const ClipperLib::Path &Q = contour;
  ClipperLib::Path O;
  const int n = int(Q.size());
  const int m = int(P.size());
  if (n == 0 || m == 0) {
    out.swap(O);
    return;
  }
  // Swept points take the region id of the contour's first point, so a contour should carry one id
  // throughout.
  const ClipperLib::cInt z = Q[0].Z;
  auto write = [&](const ClipperLib::IntPoint &p) {
    if (O.empty() || !samePlace(O.back(), p)) {
      O.push_back(p);
    }
  };
  auto writeAt = [&](const ClipperLib::IntPoint &q, int t) {
    write(ClipperLib::IntPoint(q.X + P[t].X, q.Y + P[t].Y, z));
  };
  auto nextOf = [m](int t) { return t + 1 == m ? 0 : t + 1; };
  auto prevOf = [m](int t) { return t == 0 ? m - 1 : t - 1; };
  // Ends only if the contour has two different places, so it must not be called before the j == n
  // check below.
  auto nextDistinct = [&](int i) {
    int k = (i + 1) % n;
    while (samePlace(Q[k], Q[i])) {
      k = (k + 1) % n;
    }
    return k;
  };

  // The walk starts and ends at j, the first point away from Q[0], because index 0 may never be
  // visited. For A, B, C, A, j is 1 and d takes the values 2, 3, 1.
  int j = 1;
  while (j < n && samePlace(Q[j], Q[0])) {
    ++j;
  }
  // The contour is a single place, so its sweep is the polygon itself moved there.
  if (j == n) {
    for (int k = 0; k < m; ++k) {
      O.emplace_back(Q[0].X + P[k].X, Q[0].Y + P[k].Y, z);
    }
    out.swap(O);
    return;
  }

  // The support vertex of a direction is a vertex of largest value. Rounded
  // circles are not strictly convex (runs of equal values, shallow dents), so
  // the walks below go on until they reach the largest value rather than
  // stopping at the first vertex that is not larger; on a convex polygon both
  // rules agree. Every walk is bounded by the polygon's size.
  auto largest = [&](const ClipperLib::IntPoint &dir) {
    int64_t best = support(dir, P[0]);
    for (int k = 1; k < m; ++k) {
      best = std::max(best, support(dir, P[k]));
    }
    return best;
  };

  int d = nextDistinct(j);
  ClipperLib::IntPoint e(Q[d].X - Q[j].X, Q[d].Y - Q[j].Y);
  // The support vertex of the first edge: the first maximum, then forward
  // over vertices of the same value.
  int t = 0;
  for (int k = 1; k < m; ++k) {
    if (support(e, P[k]) > support(e, P[t])) {
      t = k;
    }
  }
  for (int s = 1; s < m && support(e, P[nextOf(t)]) == support(e, P[t]); ++s) {
    t = nextOf(t);
  }

  while (true) {
    const int b = nextDistinct(d);
    const ClipperLib::IntPoint f(Q[b].X - Q[d].X, Q[b].Y - Q[d].Y);
    const int64_t cross = e.X * f.Y - e.Y * f.X;
    const int64_t dot = e.X * f.X + e.Y * f.Y;
    // Where the contour runs straight on, the support vertex stays the same and the point in
    // between is left out. An exact reversal has cross 0 too, but a negative dot, and is rounded
    // as a convex corner.
    if (!(cross == 0 && dot >= 0)) {
      const int64_t top = largest(f);
      if (cross < 0) {
        // Concave corner: through the vertex itself.
        writeAt(Q[d], t);
        // On a right turn the support vertex moves backward round the counter-clockwise polygon.
        // The walk stops at the last vertex of the best run, which t must hold for the end of the
        // next edge.
        for (int s = 1; s < m && support(f, P[t]) < top; ++s) {
          t = prevOf(t);
        }
        int first = t;
        for (int s = 1; s < m && support(f, P[prevOf(first)]) == support(f, P[first]); ++s) {
          first = prevOf(first);
        }
        // The detour through the contour vertex gives the overlap at the corner a winding that
        // positive fill discards.
        write(Q[d]);
        writeAt(Q[d], first);
      } else {
        // Convex corner or reversal: round the polygon.
        writeAt(Q[d], t);
        // Each vertex passed is written, which forms the arc: a quarter turn on a 36-vertex disc
        // adds about nine points.
        for (int s = 1; s < m && support(f, P[t]) < top; ++s) {
          t = nextOf(t);
          writeAt(Q[d], t);
        }
        // Moves to the last vertex of equal value without writing. The next edge then runs from
        // the first of the run to the last, along one straight line parallel to f.
        for (int s = 1; s < m && support(f, P[nextOf(t)]) == support(f, P[t]); ++s) {
          t = nextOf(t);
        }
      }
    }
    if (d == j) {
      break;
    }
    e = f;
    d = b;
  }
  // write() compares only with the point before, so a repeat of the first point at the end has to
  // be removed here.
  while (O.size() > 1 && samePlace(O.back(), O.front())) {
    O.pop_back();
  }
  out.swap(O);
}

// The sweep lies to the right of travel: outside counter-clockwise outlines, which grow, and into
// clockwise holes, which shrink. The contours are read before out is replaced, so both may be one
// object.
void dilateByPolygon(const ClipperLib::Path &polygon, const ClipperLib::Paths &contours, ClipperLib::Paths &out,
                     double cleanDistance)
{
  ClipperLib::Paths swept;
  swept.reserve(contours.size());
  for (const ClipperLib::Path &contour : contours) {
    if (contour.empty()) {
      continue;
    }
    swept.emplace_back();
    minkowskiConvolution(polygon, contour, swept.back());
  }
  uniteKeepingIds(swept, out, cleanDistance);
}

// Reversing puts the sweep on the inner side, and reversing the result restores the orientation.
// For a square from 0 to 10 and radius 3, the middle from 3 to 7 has winding 1, the side bands 0
// and the corners -1, so positive fill keeps the middle.
void erodeByPolygon(const ClipperLib::Path &polygon, const ClipperLib::Paths &contours, ClipperLib::Paths &out,
                    double cleanDistance)
{
  ClipperLib::Paths swept;
  swept.reserve(contours.size());
  ClipperLib::Path reversed;
  for (const ClipperLib::Path &contour : contours) {
    reversed.assign(contour.rbegin(), contour.rend());
    swept.emplace_back();
    minkowskiConvolution(polygon, reversed, swept.back());
    std::reverse(swept.back().begin(), swept.back().end());
  }
  uniteKeepingIds(swept, out, cleanDistance);
}

namespace {

// The sign is dropped and halves round away from zero: 2.5 and -2.5 give 3, while 0.4 gives 0.
int discRadius(double delta)
{
  return int(std::round(std::abs(delta)));
}

// The clean-up after a disc offset: 1.415, but at most half the radius, so
// that discs of radius 1 and 2 are not undone by the clean-up itself.
double discCleanDistance(int radius)
{
  // Radius 1 gives 0.5, radius 2 gives 1, and from radius 3 on the limit is e_CleanDistance.
  return std::min(e_CleanDistance, 0.5 * radius);
}

} // namespace

void offsetByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out)
{
  const int r = discRadius(delta);
  // makeCircle() needs a radius of at least 1, so a delta rounding to 0 returns the contours as
  // they are, without union or clean-up.
  if (r == 0) {
    out = p;
    return;
  }
  if (delta > 0.0) {
    dilateByPolygon(circleTemplate(r), p, out, discCleanDistance(r));
  } else {
    erodeByPolygon(circleTemplate(r), p, out, discCleanDistance(r));
  }
}

void openByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out)
{
  const int r = discRadius(delta);
  if (r == 0) {
    out = p;
    return;
  }
  const ClipperLib::Path &disc = circleTemplate(r);
  ClipperLib::Paths shrunk;
  // Shrinking must come first: parts too narrow for the disc vanish and the second step cannot
  // bring them back. The other order would close gaps instead.
  erodeByPolygon(disc, p, shrunk, discCleanDistance(r));
  dilateByPolygon(disc, shrunk, out, discCleanDistance(r));
}

uint64_t hashContours(const ClipperLib::Paths &p)
{
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 1099511628211ull;
  };
  // The sizes are mixed in so that the same points split differently into contours hash
  // differently. Equal hashes are still checked by sameContours(), so a collision costs time but
  // gives no wrong result.
  mix(p.size());
  for (const ClipperLib::Path &c : p) {
    mix(c.size());
    for (const ClipperLib::IntPoint &q : c) {
      mix(uint64_t(q.X));
      mix(uint64_t(q.Y));
      mix(uint64_t(q.Z));
    }
  }
  return h;
}

// Order, start vertex and z all count: the same shape begun at another vertex is a different
// input.
bool sameContours(const ClipperLib::Paths &a, const ClipperLib::Paths &b)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) {
      return false;
    }
    for (size_t k = 0; k < a[i].size(); ++k) {
      const ClipperLib::IntPoint &p = a[i][k], &q = b[i][k];
      if (p.X != q.X || p.Y != q.Y || p.Z != q.Z) {
        return false;
      }
    }
  }
  return true;
}

namespace {

// a * b, or the largest size where that overflows.
size_t timesAtMost(size_t a, size_t b)
{
  return b != 0 && a > std::numeric_limits<size_t>::max() / b ? std::numeric_limits<size_t>::max() : a * b;
}

} // namespace

// The arguments are the starting bounds, and growth limits how far noteMiss() may raise them:
// capacity 64 with growth 4 can reach 256. A growth of 0 counts as 1 and keeps the bounds fixed.
DiscOffsetCache::DiscOffsetCache(size_t capacity, size_t points, size_t growth)
    : m_Capacity(capacity), m_Budget(points), m_MostCapacity(timesAtMost(capacity, std::max<size_t>(growth, 1))),
      m_MostBudget(timesAtMost(points, std::max<size_t>(growth, 1)))
{
}

// Call with m_Mutex held. The pointer is good only until the entries change, so the caller must
// copy from it before unlocking.
const DiscOffsetCache::Entry *DiscOffsetCache::find(uint64_t hash, int kind, int64_t radius,
                                                    const ClipperLib::Paths &p)
{
  for (size_t i = 0; i < m_Entries.size(); ++i) {
    Entry &e = m_Entries[i];
    if (e.hash == hash && e.kind == kind && e.radius == radius && sameContours(e.input, p)) {
      // The latest used goes last: results met on every layer stay.
      ++m_Hits;
      if (i + 1 < m_Entries.size()) {
        Entry moved = std::move(e);
        m_Entries.erase(m_Entries.begin() + std::ptrdiff_t(i));
        m_Entries.push_back(std::move(moved));
      }
      return &m_Entries.back();
    }
  }
  return nullptr;
}

// An object held in shared is not counted, so the point budget sees only the input of such an
// entry.
size_t DiscOffsetCache::Entry::points() const
{
  size_t n = 0;
  for (const ClipperLib::Paths *paths : {&input, &output}) {
    for (const ClipperLib::Path &path : *paths) {
      n += path.size();
    }
  }
  return n;
}

void DiscOffsetCache::store(Entry &&entry)
{
  const size_t points = entry.points();
  // A result larger than the whole budget is not kept; otherwise the loop below would empty the
  // cache and still not make room.
  if (m_Capacity == 0 || points > m_Budget) {
    return;
  }
  while (!m_Entries.empty() && (m_Entries.size() >= m_Capacity || m_Points + points > m_Budget)) {
    const Entry &oldest = m_Entries.front();
    // m_Points must remain the sum over the kept entries. oldest refers into the list, so its size
    // and key are taken before pop_front().
    m_Points -= oldest.points();
    m_Dropped.push_back(Dropped{oldest.hash, oldest.kind, oldest.radius});
    if (m_Dropped.size() > m_MostCapacity) {
      m_Dropped.pop_front();
    }
    m_Entries.pop_front();
  }
  m_Points += points;
  m_Entries.push_back(std::move(entry));
}

void DiscOffsetCache::noteMiss(uint64_t hash, int kind, int64_t radius)
{
  ++m_Made;
  const auto found = std::find_if(m_Dropped.begin(), m_Dropped.end(), [&](const Dropped &d) {
    return d.hash == hash && d.kind == kind && d.radius == radius;
  });
  if (found == m_Dropped.end()) {
    return;
  }
  m_Dropped.erase(found);
  ++m_MadeAgain;
  // Made again after being dropped: one result in eight (a few dozen at
  // least), the bounds double.
  if (m_MadeAgain >= 32 && 8 * m_MadeAgain >= m_Made) {
    m_Capacity = std::min(timesAtMost(m_Capacity, 2), m_MostCapacity);
    m_Budget = std::min(timesAtMost(m_Budget, 2), m_MostBudget);
    m_Made = 0;
    m_MadeAgain = 0;
  }
}

// Returns false with kept set, or true when the caller must make the result and later call
// release(). The claim stores the address of p, so p has to stay alive and unchanged until then.
bool DiscOffsetCache::awaitOrClaim(std::unique_lock<std::mutex> &lock, uint64_t hash, int kind, int64_t radius,
                                   const ClipperLib::Paths &p, const Entry *&kept)
{
  for (;;) {
    kept = find(hash, kind, radius, p);
    if (kept != nullptr) {
      return false;
    }
    const auto same = [&](const Pending &q) {
      return q.hash == hash && q.kind == kind && q.radius == radius && sameContours(*q.input, p);
    };
    if (std::find_if(m_Pending.begin(), m_Pending.end(), same) == m_Pending.end()) {
      m_Pending.push_back(Pending{hash, kind, radius, &p});
      noteMiss(hash, kind, radius);
      return true;
    }
    // The wait frees the mutex. After waking, the search starts afresh, since the other thread may
    // have failed or its result may not have been kept, and then this thread claims the work.
    m_Done.wait(lock);
  }
}

void DiscOffsetCache::release(const ClipperLib::Paths &p)
{
  m_Pending.erase(std::remove_if(m_Pending.begin(), m_Pending.end(), [&](const Pending &q) { return q.input == &p; }),
                  m_Pending.end());
  // All waiters are woken because they share one condition variable but may wait for different
  // results.
  m_Done.notify_all();
}

template <class Result, class Compute, class Keep>
Result DiscOffsetCache::compute(int kind, int64_t radius, const ClipperLib::Paths &p, Compute make, Keep keep)
{
  const uint64_t hash = hashContours(p);
  std::unique_lock<std::mutex> lock(m_Mutex);
  const Entry *kept = nullptr;
  if (!awaitOrClaim(lock, hash, kind, radius, p, kept)) {
    // Copied while the lock is still held, as another thread could drop the entry right after.
    return keep(*kept);
  }
  lock.unlock();
  Entry entry{hash, kind, radius, p, {}, {}};
  Result result;
  try {
    result = make(entry);
  } catch (...) {
    // Without this release, threads waiting for the same result would sleep forever.
    lock.lock();
    release(p);
    throw;
  }
  lock.lock();
  // Woken threads need the mutex, which is held until the return, so they do not search before the
  // entry is stored.
  release(p);
  if constexpr (std::is_same_v<Result, std::shared_ptr<const void>>) {
    if (entry.shared == nullptr) {
      return result; // nothing to keep
    }
  }
  store(std::move(entry));
  return result;
}

template <class Compute>
void DiscOffsetCache::lookup(int kind, int64_t radius, const ClipperLib::Paths &p, ClipperLib::Paths &out,
                             Compute compute)
{
  // The member is called through this because the parameter of the same name hides it. out is
  // assigned last, so it may be the same object as p.
  out = this->compute<ClipperLib::Paths>(
      kind, radius, p,
      [&](Entry &entry) {
        compute(entry.output);
        return entry.output;
      },
      [](const Entry &e) { return e.output; });
}

void DiscOffsetCache::offsetByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out)
{
  const int r = discRadius(delta);
  if (r == 0) {
    out = p;
    return;
  }
  // The rounded radius is the key, so deltas 2.6 and 3.4 share one result for radius 3.
  lookup(delta > 0.0 ? e_Dilate : e_Erode, r, p, out,
         [&](ClipperLib::Paths &result) { PathTools::offsetByDisc(p, delta, result); });
}

void DiscOffsetCache::openByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out)
{
  const int r = discRadius(delta);
  if (r == 0) {
    out = p;
    return;
  }
  lookup(e_Open, r, p, out, [&](ClipperLib::Paths &result) { PathTools::openByDisc(p, delta, result); });
}

void DiscOffsetCache::keep(int tag, int64_t parameter, const ClipperLib::Paths &input, ClipperLib::Paths &out,
                           const std::function<void(ClipperLib::Paths &)> &compute)
{
  // The kind keeps different computations on the same input apart. compute must depend on nothing
  // but input and parameter, or a kept result would be wrong for a later call.
  CADMO_ASSERT(tag >= e_Caller);
  lookup(tag, parameter, input, out, compute);
}

// Callers share one object instead of copies, hence the const. A null result is returned but not
// kept, so the next call computes again.
std::shared_ptr<const void> DiscOffsetCache::keepShared(int tag, int64_t parameter, const ClipperLib::Paths &input,
                                                       const std::function<std::shared_ptr<const void>()> &compute)
{
  CADMO_ASSERT(tag >= e_Caller);
  return this->compute<std::shared_ptr<const void>>(
      tag, parameter, input,
      [&](Entry &entry) {
        entry.shared = compute();
        return entry.shared;
      },
      [](const Entry &e) { return e.shared; });
}

size_t DiscOffsetCache::hits() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Hits;
}

size_t DiscOffsetCache::size() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Entries.size();
}

size_t DiscOffsetCache::capacity() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Capacity;
}

size_t DiscOffsetCache::budget() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Budget;
}

// Claims in progress are left alone, so running computations still finish and store. Bounds
// already raised by noteMiss() stay raised.
void DiscOffsetCache::clear()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Entries.clear();
  m_Points = 0;
  m_Hits = 0;
  m_Dropped.clear();
  m_Made = 0;
  m_MadeAgain = 0;
}

} // namespace PathTools
