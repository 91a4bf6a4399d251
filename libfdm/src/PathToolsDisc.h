// Region tools, morphology by a disc or a convex polygon (grid units): Minkowski
// convolution of a contour with a convex polygon, dilation and erosion of
// contour sets, and disc offsets with cached circle polygons. Region ids (z)
// travel with the contours: the unions keep them through zFillMinimum.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <clipper.hpp>

namespace PathTools {

// The circle polygon of radius r, counter-clockwise from (r, 0), without a
// repeated closing point, z 0: n = floor(2 pi / acos(1 - 1 / r^2)) lowered to
// a multiple of 4 and limited to 36 vertices (4 for r = 1, 8 for r = 2, 12 for
// r = 3, 36 from about 8.1 on), each rounded to the nearest integer. The
// radius must be at least 1.
void makeCircle(double radius, ClipperLib::Path &out);

// Circle polygons per integer radius, made on first request and kept. Safe
// for concurrent callers; a circle handed out stays valid and unchanged while
// other radii are added.
class CircleCache
{
public:
  const ClipperLib::Path &circle(int radius);
  // Number of circles made so far.
  size_t size() const;

private:
  mutable std::mutex m_Mutex;
  std::map<int, ClipperLib::Path> m_Circles;
};

// The process-wide cache's circle of the radius (at least 1).
const ClipperLib::Path &circleTemplate(int radius);

// The boundary swept by the convex counter-clockwise polygon P along the
// closed contour Q, as one closed path: P's support points at Q's vertices,
// turned round convex corners, with a detour through the vertex at concave
// ones. Every point gets the z of Q's first point, except Q's own vertices
// written at concave corners, which keep their z. A contour of identical
// points gives P moved there. Replaces out.
void minkowskiConvolution(const ClipperLib::Path &polygon, const ClipperLib::Path &contour, ClipperLib::Path &out);

// Grows (dilate) or shrinks (erode) the contours by the convex polygon: the
// convolution of every non-empty contour (for erosion along the reversed
// contour, reversed back), united with positive fill, strictly simple output
// and zFillMinimum, cleaned at cleanDistance (1.415). Replaces out (which may
// be contours).
void dilateByPolygon(const ClipperLib::Path &polygon, const ClipperLib::Paths &contours, ClipperLib::Paths &out,
                     double cleanDistance = 1.415);
void erodeByPolygon(const ClipperLib::Path &polygon, const ClipperLib::Paths &contours, ClipperLib::Paths &out,
                    double cleanDistance = 1.415);

// Grows p by the disc of radius r = round(|delta|) when delta > 0, shrinks it
// otherwise. A radius of 0 gives p unchanged. The result is cleaned at 1.415,
// or at r / 2 for the discs of radius 1 and 2.
void offsetByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out);
// Shrinks p by the disc of radius r = round(|delta|), then grows the result by
// the same disc: parts thinner than about 2 r disappear. A radius of 0 gives p.
void openByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out);

// A hash of the contour sizes and every coordinate, z included, a word at a
// time; and whether two contour sets are the same, point for point. The
// caches of results kept by input compare their inputs with them.
uint64_t hashContours(const ClipperLib::Paths &p);
bool sameContours(const ClipperLib::Paths &a, const ClipperLib::Paths &b);

// Disc offsets and openings as above, with their results kept by input: a
// region met again (the same contours, region ids included, and the same
// radius) gets the kept result instead of a new offset, as the slices of a
// prism do layer after layer. The results are those of the plain functions.
// Safe for concurrent callers; keeps at most 'capacity' results holding at
// most 'points' points (inputs and outputs), dropping the one used longest ago
// first. Where results dropped are often asked for again (a part whose slices
// come back after a turn, as a knurled knob's twisted ridges do some dozens
// of layers on), both bounds double, up to 'growth' times the first ones;
// parts that never meet a slice again keep the first bounds.
class DiscOffsetCache
{
public:
  // A growth under 1 counts as 1 (bounds that never grow).
  explicit DiscOffsetCache(size_t capacity = 256, size_t points = 120000, size_t growth = 4);

  void offsetByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out);
  void openByDisc(const ClipperLib::Paths &p, double delta, ClipperLib::Paths &out);
  // Any other region result kept the same way: 'compute' fills it for
  // 'input'; 'tag' (e_Caller or above) names the function of the input and
  // 'parameter' its value, the caller's own. Each function keeps its own tag:
  // two functions under one tag would hand each other their results.
  enum
  {
    e_Caller = 3
  };
  void keep(int tag, int64_t parameter, const ClipperLib::Paths &input, ClipperLib::Paths &out,
            const std::function<void(ClipperLib::Paths &)> &compute);
  // A result of any other kind kept the same way and shared, never copied:
  // the caller's tag names its type as well as the function. A compute that
  // gives no result (null) keeps nothing.
  std::shared_ptr<const void> keepShared(int tag, int64_t parameter, const ClipperLib::Paths &input,
                                         const std::function<std::shared_ptr<const void>()> &compute);
  // Results answered from the cache so far, and results kept now.
  size_t hits() const;
  size_t size() const;
  // The bounds now: results and points.
  size_t capacity() const;
  size_t budget() const;
  void clear();

private:
  enum Kind
  {
    e_Erode,
    e_Dilate,
    e_Open
  };
  struct Entry
  {
    uint64_t hash;
    int kind;
    int64_t radius;
    ClipperLib::Paths input;
    ClipperLib::Paths output;
    std::shared_ptr<const void> shared;
    size_t points() const;
  };
  // A result being made by one caller, awaited by the others that need it.
  struct Pending
  {
    uint64_t hash;
    int kind;
    int64_t radius;
    const ClipperLib::Paths *input;
  };
  template <class Compute>
  void lookup(int kind, int64_t radius, const ClipperLib::Paths &p, ClipperLib::Paths &out, Compute compute);
  // The kept result, or one made by 'make' (filling the entry) and kept
  // unless it is a shared result that is null.
  template <class Result, class Compute, class Keep>
  Result compute(int kind, int64_t radius, const ClipperLib::Paths &p, Compute make, Keep keep);
  // Under the lock: waits while another caller makes the same result; then
  // gives the kept entry (false), or claims the making (true).
  bool awaitOrClaim(std::unique_lock<std::mutex> &lock, uint64_t hash, int kind, int64_t radius,
                    const ClipperLib::Paths &p, const Entry *&kept);
  // Under the lock: the making of p's result is over; wakes those waiting.
  void release(const ClipperLib::Paths &p);
  // The kept entry for the input, moved to the back as the latest used and
  // counted as a hit, or null; under the lock.
  const Entry *find(uint64_t hash, int kind, int64_t radius, const ClipperLib::Paths &p);
  // Keeps the entry, dropping those used longest ago beyond the capacity or
  // the points; under the lock.
  void store(Entry &&entry);
  // A result about to be made: when it was dropped lately, and such results
  // are a large share of those made, the bounds grow; under the lock.
  void noteMiss(uint64_t hash, int kind, int64_t radius);

  // What identifies a result dropped lately (its input's hash only: a hash
  // met by chance at most grows the bounds).
  struct Dropped
  {
    uint64_t hash;
    int kind;
    int64_t radius;
  };

  size_t m_Capacity;
  size_t m_Budget;
  size_t m_Points = 0; // held by the entries kept
  size_t m_Hits = 0;
  size_t m_MostCapacity;
  size_t m_MostBudget;
  // The latest results dropped, at most m_MostCapacity; the results made
  // and those made again after being dropped since the bounds last grew.
  std::deque<Dropped> m_Dropped;
  size_t m_Made = 0;
  size_t m_MadeAgain = 0;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Done;
  std::vector<Pending> m_Pending;
  std::deque<Entry> m_Entries;
};

} // namespace PathTools
