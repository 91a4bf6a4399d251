// The bridge optimiser's elements, its greedy search and its entry operations.
// Every length in mm. Direction i of n has the angle i pi / n from +y towards
// +x; in its rotated frame u runs across the bridges and v along them.
// A step sweeps the directions independently (on several threads for large
// work) and keeps, per direction, each line's scan for the next step, which
// rescans only the lines that cross a changed segment; the candidate kept is
// the one a single sweep scanning every line in order would keep.
#include "BridgeOptimizer.h"
#include "BridgeOptimizerScan.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Cadmo/System/Console.h"
#include "Cadmo/System/ThreadSignals.h"
#include "Cadmo/System/Time.h"

using Cadmo::Math::v3f;
namespace Console = Cadmo::System::Console;

namespace {

const float kEps = FLT_EPSILON;
// Below this many segments over all directions, one thread sweeps them all;
// below this many lines to scan, one thread scans them all (threads would
// cost more than they save).
const size_t kParallelSweep = 1024;
const size_t kParallelScans = 256;

// What every element reads: the parameters, the structure and the counters
// that number the elements of this optimiser.
struct OptimizerContext
{
  BridgeParameters::Ptr parameters;
  BridgeStructure::Ptr structure;
  int32_t nextPrimitiveId = 0;
  int32_t nextSerial = 0;
};

// The rotation of one direction: cos and sin of its angle, as floats.
struct Rotation
{
  float c = 1.0f;
  float s = 0.0f;

  static Rotation of(int direction, int count)
  {
    const double theta = double(direction) * M_PI / double(count);
    return {float(std::cos(theta)), float(std::sin(theta))};
  }
  float u(float x, float y) const { return x * c - y * s; }
  float v(float x, float y) const { return x * s + y * c; }
  v3f world(float u, float v, float z) const { return v3f(u * c + v * s, v * c - u * s, z); }
};

float horizontalDistance(const v3f &a, const v3f &b)
{
  const float dx = a.x() - b.x();
  const float dy = a.y() - b.y();
  return std::sqrt(dx * dx + dy * dy);
}

// Whether the segments P0-P1 and Q0-Q1 meet in the plane (x, y), and the
// parameter t of the meeting point along P0-P1.
bool intersect(float p0x, float p0y, float p1x, float p1y, float q0x, float q0y, float q1x, float q1y, float &t)
{
  const float rx = p1x - p0x, ry = p1y - p0y;
  const float sx = q1x - q0x, sy = q1y - q0y;
  const float g = rx * sy - ry * sx;
  if (std::fabs(g) <= kEps) {
    return false;
  }
  const float qx = q0x - p0x, qy = q0y - p0y;
  const float a = qx * sy - qy * sx;
  const float b = qx * ry - qy * rx;
  const float g2 = g * g;
  const float ga = g * a, gb = g * b;
  if (ga < 0.0f || ga > g2 || gb < 0.0f || gb > g2) {
    return false;
  }
  t = a / g;
  return true;
}

class Primitive;

struct SweepSegment
{
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  Primitive *owner = nullptr;
  int32_t id = 0;

  bool vertical() const { return x1 - x0 <= kEps; }
  float slope() const
  {
    if (vertical()) {
      return y1 > y0 ? FLT_MAX : FLT_MIN;
    }
    return (y1 - y0) / (x1 - x0);
  }
  float ordinateAt(float x) const { return vertical() ? y0 : y0 + (x - x0) * slope(); }
};

class Primitive
{
public:
  explicit Primitive(OptimizerContext &context) : m_Context(&context), id(context.nextPrimitiveId++) {}
  virtual ~Primitive() = default;
  virtual bool isFullBridge() const { return false; }
  virtual float supportHeight(float, float) const { return 0.0f; }
  virtual float heightAt(float x, float y) const = 0;
  virtual float cost(float x, float y) const = 0;
  virtual void attach(const v3f &P, int32_t bridgeSerial) = 0;
  virtual bool bridgeSegment(v3f &, v3f &) const { return false; }

protected:
  const BridgeParameters &parameters() const { return *m_Context->parameters; }
  BridgeStructure &structure() const { return *m_Context->structure; }
  OptimizerContext *m_Context;

public:
  int32_t id;
};

class Element
{
public:
  explicit Element(OptimizerContext &context) : serial(context.nextSerial++) {}
  virtual ~Element() = default;
  virtual void collectSegments(std::vector<SweepSegment> &list, const Rotation &r) const = 0;
  virtual void finish() = 0;
  virtual void clip(const v3f &a, const v3f &b) = 0;

  int32_t serial;
};

// The segment between two points in the rotated frame, ends ordered by u.
SweepSegment segmentBetween(const Rotation &r, const v3f &a, const v3f &b, Primitive *owner, int32_t id)
{
  SweepSegment s;
  float ua = r.u(a.x(), a.y()), va = r.v(a.x(), a.y());
  float ub = r.u(b.x(), b.y()), vb = r.v(b.x(), b.y());
  if (ub < ua) {
    std::swap(ua, ub);
    std::swap(va, vb);
  }
  s.x0 = ua;
  s.y0 = va;
  s.x1 = ub;
  s.y1 = vb;
  s.owner = owner;
  s.id = id;
  return s;
}

// The capture segment of a point: across the direction, captureHalfWidth
// each side.
SweepSegment captureSegment(const Rotation &r, const v3f &p, float w, Primitive *owner, int32_t id)
{
  const float u = r.u(p.x(), p.y());
  const float v = r.v(p.x(), p.y());
  SweepSegment s;
  s.x0 = u - w;
  s.y0 = v;
  s.x1 = u + w;
  s.y1 = v;
  s.owner = owner;
  s.id = id;
  return s;
}

class Point : public Primitive
{
public:
  Point(OptimizerContext &context, const v3f &p) : Primitive(context), position(p) {}
  float distance(float x, float y) const { return horizontalDistance(position, v3f(x, y, 0.0f)); }

  v3f position;
};

class IsolatedPoint : public Point, public Element
{
public:
  IsolatedPoint(OptimizerContext &context, const v3f &p, float tx, float ty)
      : Point(context, p), Element(context), tangent{tx, ty}
  {
    structure().addPoint(serial, position, tangent);
  }
  float supportHeight(float, float) const override { return std::max(0.0f, position.z() - parameters().maxDrop); }
  float heightAt(float x, float y) const override
  {
    return position.z() - std::max(parameters().minGap, distance(x, y));
  }
  float cost(float x, float y) const override
  {
    const float d = distance(x, y);
    return std::sqrt(2.0f * d * d);
  }
  void attach(const v3f &P, int32_t bridgeSerial) override
  {
    structure().addConnection(serial, bridgeSerial, position, P, tangent, 2);
    attached = true;
  }
  void collectSegments(std::vector<SweepSegment> &list, const Rotation &r) const override
  {
    if (!attached) {
      list.push_back(captureSegment(r, position, parameters().captureHalfWidth, const_cast<IsolatedPoint *>(this), id));
    }
  }
  void finish() override
  {
    if (!attached && position.z() > parameters().minGroundHeight) {
      structure().addConnection(serial, -1, position, v3f(position.x(), position.y(), 0.0f), tangent, 2);
    }
  }
  void clip(const v3f &, const v3f &) override {}

  bool attached = false;
  float tangent[2];
};

class FullBridge;

// A bridge end: index 0 left, 1 right.
class EndPoint : public Point
{
public:
  EndPoint(OptimizerContext &context, const v3f &p, FullBridge &owner, int end)
      : Point(context, p), owner(&owner), end(end)
  {
  }
  float heightAt(float x, float y) const override { return position.z() - distance(x, y); }
  float cost(float x, float y) const override
  {
    const float d = distance(x, y);
    return std::sqrt(2.0f * d * d);
  }
  void attach(const v3f &P, int32_t bridgeSerial) override;

  FullBridge *owner;
  int end;
};

class LeftPoint : public EndPoint
{
public:
  LeftPoint(OptimizerContext &context, const v3f &p, FullBridge &owner) : EndPoint(context, p, owner, 0) {}
};

class RightPoint : public EndPoint
{
public:
  RightPoint(OptimizerContext &context, const v3f &p, FullBridge &owner) : EndPoint(context, p, owner, 1) {}
};

// The stretch by which a bridge may still be lengthened beyond one end.
class HalfBridge : public Primitive
{
public:
  HalfBridge(OptimizerContext &context, const v3f &p, FullBridge &owner, int end)
      : Primitive(context), anchor(p), freeEnd(p), owner(&owner), end(end)
  {
  }
  float heightAt(float, float) const override { return anchor.z(); }
  float cost(float x, float y) const override { return std::sqrt(horizontalDistance(anchor, v3f(x, y, 0.0f))); }
  void attach(const v3f &P, int32_t bridgeSerial) override;
  bool bridgeSegment(v3f &a, v3f &b) const override;

  // Moves the free end to where the half bridge meets a-b, if it does.
  void clip(const v3f &a, const v3f &b)
  {
    if (horizontalDistance(anchor, a) <= kEps || horizontalDistance(anchor, b) <= kEps) {
      return;
    }
    float t = 0.0f;
    if (intersect(anchor.x(), anchor.y(), freeEnd.x(), freeEnd.y(), a.x(), a.y(), b.x(), b.y(), t)) {
      freeEnd = v3f(anchor.x() + t * (freeEnd.x() - anchor.x()), anchor.y() + t * (freeEnd.y() - anchor.y()),
                    anchor.z() + t * (freeEnd.z() - anchor.z()));
    }
  }

  v3f anchor;
  v3f freeEnd;
  bool disabled = false;
  FullBridge *owner;
  int end;
};

class LeftHalfBridge : public HalfBridge
{
public:
  LeftHalfBridge(OptimizerContext &context, const v3f &p, FullBridge &owner) : HalfBridge(context, p, owner, 0) {}
};

class RightHalfBridge : public HalfBridge
{
public:
  RightHalfBridge(OptimizerContext &context, const v3f &p, FullBridge &owner) : HalfBridge(context, p, owner, 1) {}
};

class FullBridge : public Primitive, public Element
{
public:
  FullBridge(OptimizerContext &context, const v3f &left, const v3f &right, bool fromCradle)
      : Primitive(context), Element(context), leftPoint(context, left, *this), rightPoint(context, right, *this),
        leftHalf(context, left, *this), rightHalf(context, right, *this)
  {
    structure().addBridge(serial, left, right, fromCradle);
  }

  bool isFullBridge() const override { return true; }
  float heightAt(float, float) const override { return leftPoint.position.z(); }
  float cost(float, float) const override { return 0.0f; }
  void attach(const v3f &, int32_t) override {}
  bool bridgeSegment(v3f &a, v3f &b) const override
  {
    a = leftPoint.position;
    b = rightPoint.position;
    return true;
  }

  HalfBridge &half(int end) { return end == 0 ? static_cast<HalfBridge &>(leftHalf) : rightHalf; }
  EndPoint &point(int end) { return end == 0 ? static_cast<EndPoint &>(leftPoint) : rightPoint; }
  bool &closed(int end) { return end == 0 ? leftClosed : rightClosed; }

  // The end is carried by another bridge: its point moves to its half
  // bridge's anchor and the other half bridge keeps the whole L long.
  void close(int end)
  {
    closed(end) = true;
    point(end).position = half(end).anchor;
    const int other = 1 - end;
    if (!closed(other)) {
      const v3f &from = point(end).position;
      const v3f &to = point(other).position;
      const v3f d = to - from;
      const float length = std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
      if (length > 0.0f) {
        half(other).freeEnd = from + d * (parameters().maxBridgeLength / length);
      }
    }
  }

  void collectSegments(std::vector<SweepSegment> &list, const Rotation &r) const override
  {
    const float w = parameters().captureHalfWidth;
    auto self = const_cast<FullBridge *>(this);
    for (int end = 0; end < 2; ++end) {
      if (self->closed(end)) {
        continue;
      }
      HalfBridge &h = self->half(end);
      list.push_back(captureSegment(r, h.anchor, w, &self->point(end), h.id));
      if (!h.disabled) {
        list.push_back(segmentBetween(r, h.anchor, h.freeEnd, &h, h.id));
      }
    }
    list.push_back(segmentBetween(r, leftHalf.anchor, rightHalf.anchor, self, id));
  }

  void finish() override
  {
    structure().placeBridge(serial, leftHalf.anchor, rightHalf.anchor);
    for (int end = 0; end < 2; ++end) {
      if (closed(end)) {
        continue;
      }
      const v3f &a = half(end).anchor;
      const float g = std::min(0.0f, a.z());
      if (a.z() > g + parameters().minGroundHeight) {
        structure().connectToGround(serial, a, v3f(a.x(), a.y(), g), end);
      }
    }
  }

  void clip(const v3f &a, const v3f &b) override
  {
    if (std::fabs(leftPoint.position.z() - a.z()) - parameters().minBridgeHeight > kEps) {
      return;
    }
    for (int end = 0; end < 2; ++end) {
      if (!closed(end)) {
        half(end).clip(a, b);
      }
    }
  }

  LeftPoint leftPoint;
  RightPoint rightPoint;
  LeftHalfBridge leftHalf;
  RightHalfBridge rightHalf;
  bool leftClosed = false;
  bool rightClosed = false;
};

void EndPoint::attach(const v3f &P, int32_t bridgeSerial)
{
  structure().connectElements(owner->serial, bridgeSerial, position, P, end);
  owner->close(end);
}

void HalfBridge::attach(const v3f &P, int32_t bridgeSerial)
{
  anchor = v3f(P.x(), P.y(), anchor.z());
  structure().connectElements(owner->serial, bridgeSerial, v3f(P.x(), P.y(), anchor.z()), P, end);
  owner->close(end);
}

bool HalfBridge::bridgeSegment(v3f &a, v3f &b) const
{
  return owner->bridgeSegment(a, b);
}

struct BridgeCandidate
{
  int32_t direction = -1;
  float u = 0.0f;
  float height = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  float leftExtensionEnd = 0.0f;
  float rightExtensionEnd = 0.0f;
  double score = DBL_MAX;
  double gain = DBL_MAX;
  std::vector<std::pair<Primitive *, float>> supported;
};

struct SweepEvent
{
  std::vector<SweepSegment *> starting;
  std::vector<SweepSegment *> ending;
  std::set<float> ordinates;
};

struct LineCrossing
{
  float v = 0.0f;
  float floor = 0.0f;
  float top = 0.0f;
  float cost = 0.0f;
  Primitive *owner = nullptr;
  int32_t id = 0;
  int32_t partner = -1;
  bool active = false;
  bool fullBridge = false;
};

// The order of the segments on the sweep line at abscissa x.
struct SweepLineOrder
{
  float x;
  bool operator()(const SweepSegment *a, const SweepSegment *b) const
  {
    const float ya = a->ordinateAt(x), yb = b->ordinateAt(x);
    if (ya != yb) {
      return ya < yb;
    }
    const float sa = a->slope(), sb = b->slope();
    if (sa != sb) {
      return sa > sb;
    }
    // Every segment has an owner; the first rule keeps the order as given.
    return !a->owner || (b->owner && a->owner->id < b->owner->id);
  }
};

// A stable sort, the same as std::stable_sort, for sequences that are
// nearly sorted already (the sweep line between two events, the crossings
// of a line): linear in their length and the number of pairs out of order.
template <typename T, typename Less>
void sortNearlySorted(std::vector<T> &items, const Less &less)
{
  for (size_t i = 1; i < items.size(); ++i) {
    if (!less(items[i], items[i - 1])) {
      continue;
    }
    T item = std::move(items[i]);
    size_t j = i;
    do {
      items[j] = std::move(items[j - 1]);
      --j;
    } while (j > 0 && less(item, items[j - 1]));
    items[j] = std::move(item);
  }
}

// Whether x lies in one of the sorted, disjoint closed ranges.
bool isDirty(const std::vector<std::pair<float, float>> &ranges, float x)
{
  auto it = std::upper_bound(ranges.begin(), ranges.end(), x,
                             [](float value, const std::pair<float, float> &r) { return value < r.first; });
  return it != ranges.begin() && x <= std::prev(it)->second;
}

// Runs work(i, thread) for i = 0 .. count - 1 on up to threads threads (the
// caller's among them), each index once; rethrows the first error.
template <typename Work>
void runParallel(size_t count, size_t threads, const Work &work)
{
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) {
      work(i, size_t(0));
    }
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(threads);
  auto worker = [&](size_t t) {
    try {
      for (size_t i = next++; i < count; i = next++) {
        work(i, t);
      }
    } catch (...) {
      errors[t] = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  {
    const Cadmo::System::ThreadSignals workers;
    for (size_t t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(worker, t);
      } catch (const std::system_error &) {
        // No more threads to be had: those running share the work.
        break;
      }
    }
  }
  worker(0);
  for (std::thread &t : pool) {
    t.join();
  }
  for (const std::exception_ptr &e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

// The scratch buffers of the scans run by one thread.
struct ScanScratch
{
  std::vector<LineCrossing> crossings;
  std::vector<BridgeOptimizerScan::Crossing> scanCrossings;
  std::vector<int32_t> firstOfId;
  std::vector<uint64_t> idSeen;
  uint64_t idStamp = 0;
  BridgeOptimizerScan::LineScanner scanner;
  BridgeOptimizerScan::Stretch stretch;
};

// What the sweep of one direction works with: its segments, its best
// candidate and what it keeps between steps. The sweeps of the directions
// are independent; the lines they have to scan are scanned afterwards, all
// directions together, and each direction then takes its best candidate in
// the order of its events.
struct SweepContext
{
  Rotation rotation;
  int32_t direction = 0;
  std::vector<SweepSegment> segments;
  BridgeCandidate best;
  // The lines to scan: the event's entry in nextCache, its abscissa and its
  // segments (a stretch of snapshot), in the order of the line.
  struct PendingScan
  {
    size_t entry = 0;
    float x = 0.0f;
    size_t first = 0;
    size_t count = 0;
  };
  std::vector<PendingScan> pending;
  std::vector<const SweepSegment *> snapshot;

  // What the previous step's sweep of this direction left for this one: the
  // segments it swept, by owner (every segment has its own owner), and the
  // result of each event's scan. A scan whose line crossed no segment that
  // has changed since gives the same result again.
  struct CachedScan
  {
    float x = 0.0f;
    // The score its stretches had to beat; when nothing was found, a score
    // below which no stretch of that line qualifies.
    double threshold = DBL_MAX;
    bool found = false;
    BridgeCandidate candidate;
  };
  std::unordered_map<const Primitive *, SweepSegment> previous, current;
  std::vector<CachedScan> cache, nextCache;
  // The abscissa ranges of the segments added, removed or changed.
  std::vector<std::pair<float, float>> dirty;
  // The abscissas that are events whatever the crossings found.
  std::vector<float> structural;
  // The lowest score found on this direction's unchanged lines, and the
  // score a stretch must beat to matter, given those of every direction.
  double lowest = DBL_MAX;
  double cap = DBL_MAX;
};

class BridgeOptimizer : public BridgeOptimizerBase
{
public:
  BridgeOptimizer(const BridgeParameters::Ptr &parameters, const BridgeStructure::Ptr &structure,
                  const std::vector<BridgeRequiredPoint> &required, const std::vector<BridgeCradle> &full,
                  const std::vector<BridgeCradle> &half);
  ~BridgeOptimizer() override { releaseElements(); }

  bool iterate();
  // Prints the statistics, finishing and destroying every element.
  void printStatistics();

private:
  void sweepDirection(int i);
  // Sweeps every direction, on several threads when the work is large.
  void sweepAll();
  void sweep(SweepContext &context, std::vector<SweepSegment> &segments);
  // Compares the direction's segments with the previous step's.
  void prepareReuse(SweepContext &context);
  // Scans the line (count segments in order) of the context's direction for
  // a stretch scoring below threshold; true when found.
  bool scanLine(const SweepContext &context, ScanScratch &scratch, const SweepSegment *const *line, size_t count,
                float x, double threshold, BridgeCandidate &out);
  void makeCradleBridge(const v3f &P0, const v3f &P1);
  void clipAll(const v3f &a, const v3f &b)
  {
    for (auto &e : m_Elems) {
      e->clip(a, b);
    }
  }
  void releaseElements() { m_Elems.clear(); }

  OptimizerContext m_Context;
  BridgeCandidate m_Best;
  std::vector<SweepContext> m_Sweeps;
  std::vector<ScanScratch> m_Scratch;
  int64_t m_Start = 0;
  int32_t m_Iteration = 1;
  int32_t m_N = 4;
  std::vector<std::unique_ptr<Element>> m_Elems;
  int32_t m_Required = 0;
  int32_t m_HalfCradles = 0;
  int32_t m_FullCradles = 0;
  int32_t m_NewBridges = 0;
  int32_t m_Iterations = 0;
};

int64_t nowNanoseconds()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

BridgeOptimizer::BridgeOptimizer(const BridgeParameters::Ptr &parameters, const BridgeStructure::Ptr &structure,
                                 const std::vector<BridgeRequiredPoint> &required,
                                 const std::vector<BridgeCradle> &full, const std::vector<BridgeCradle> &half)
{
  m_Context.parameters = parameters;
  m_Context.structure = structure;
  const BridgeParameters &p = *parameters;
  m_Start = nowNanoseconds();
  m_N = std::max(1, p.directionCount);
  m_Required = int32_t(required.size());
  m_FullCradles = int32_t(full.size());
  m_HalfCradles = int32_t(half.size());

  std::cerr << "Building geometry elements" << std::endl;
  const v3f scale = p.unitScale;
  for (const BridgeRequiredPoint &r : required) {
    m_Elems.push_back(std::make_unique<IsolatedPoint>(
        m_Context, v3f(r.x * scale.x(), r.y * scale.y(), r.z * scale.z()), r.tangentX, r.tangentY));
  }
  const size_t firstCradle = m_Elems.size();
  for (const auto *list : {&full, &half}) {
    for (const BridgeCradle &c : *list) {
      makeCradleBridge(v3f(c.x0 * scale.x(), c.y0 * scale.y(), c.z0 * scale.z()),
                       v3f(c.x1 * scale.x(), c.y1 * scale.y(), c.z1 * scale.z()));
    }
  }
  std::cerr << "Number of elements created: " << m_Elems.size() << std::endl;
  std::cerr << "Required   : " << m_Required << std::endl;
  std::cerr << "HalfCradles: " << m_HalfCradles << std::endl;
  std::cerr << "FullCradles: " << m_FullCradles << std::endl;
  for (size_t i = firstCradle; i < m_Elems.size(); ++i) {
    auto *bridge = static_cast<FullBridge *>(m_Elems[i].get());
    const v3f a = bridge->leftPoint.position;
    const v3f b = bridge->rightPoint.position;
    clipAll(a, b);
  }
}

void BridgeOptimizer::makeCradleBridge(const v3f &P0, const v3f &P1)
{
  const float alpha = std::atan2(P1.x() - P0.x(), P1.y() - P0.y());
  const double k = std::round(double(m_N) * double(alpha) / M_PI);
  const int i = int(((int64_t(k) % m_N) + m_N) % m_N);
  const bool aligned = std::fabs(double(alpha) - k * M_PI / m_N) <= 0.1 * M_PI / m_N;
  const Rotation r = Rotation::of(i, m_N);
  v3f left = P0, right = P1;
  if (r.v(P1.x(), P1.y()) < r.v(P0.x(), P0.y())) {
    std::swap(left, right);
  }
  auto bridge = std::make_unique<FullBridge>(m_Context, left, right, true);
  if (!aligned) {
    bridge->leftHalf.disabled = true;
    bridge->rightHalf.disabled = true;
  } else {
    const float L = m_Context.parameters->maxBridgeLength;
    const float uL = r.u(left.x(), left.y()), vL = r.v(left.x(), left.y());
    const float uR = r.u(right.x(), right.y()), vR = r.v(right.x(), right.y());
    if (vL - (vR - L) > kEps) {
      bridge->leftHalf.freeEnd = r.world(uL, vR - L, left.z());
    } else {
      bridge->leftHalf.disabled = true;
    }
    if ((vL + L) - vR > kEps) {
      bridge->rightHalf.freeEnd = r.world(uR, vL + L, right.z());
    } else {
      bridge->rightHalf.disabled = true;
    }
  }
  m_Elems.push_back(std::move(bridge));
}

bool BridgeOptimizer::iterate()
{
  std::cerr << "=============================" << std::endl;
  const std::string label = "Time spent in iteration #" + std::to_string(m_Iteration);
  Cadmo::System::Timer timer(label.c_str());
  m_Iterations = m_Iteration;
  m_Best = BridgeCandidate();
  sweepAll();
  const BridgeParameters &p = *m_Context.parameters;
  const bool valid = m_Best.gain < 0.0 && m_Best.supported.size() >= 3 && m_Best.height > p.minBridgeHeight + kEps &&
                     m_Best.score != DBL_MAX;
  if (!valid) {
    ++m_Iteration;
    return true;
  }
  std::cerr << "===== Best bridge found =====" << std::endl;
  std::cerr << "Supporting " << m_Best.supported.size() << " elements." << std::endl;
  std::cerr << "Score: " << m_Best.score << std::endl;

  const Rotation r = Rotation::of(m_Best.direction, m_N);
  const float h = m_Best.height;
  auto bridge =
      std::make_unique<FullBridge>(m_Context, r.world(m_Best.u, m_Best.start, h), r.world(m_Best.u, m_Best.end, h), false);
  if (m_Best.start - m_Best.leftExtensionEnd > kEps) {
    bridge->leftHalf.freeEnd = r.world(m_Best.u, m_Best.leftExtensionEnd, h);
  } else {
    bridge->leftHalf.disabled = true;
  }
  if (m_Best.rightExtensionEnd - m_Best.end > kEps) {
    bridge->rightHalf.freeEnd = r.world(m_Best.u, m_Best.rightExtensionEnd, h);
  } else {
    bridge->rightHalf.disabled = true;
  }
  for (const auto &[e, ve] : m_Best.supported) {
    e->attach(r.world(m_Best.u, ve, h), bridge->serial);
    v3f a, b;
    if (e->bridgeSegment(a, b)) {
      clipAll(a, b);
    }
  }
  clipAll(bridge->leftPoint.position, bridge->rightPoint.position);
  m_Elems.push_back(std::move(bridge));
  std::cerr << "m_Elems.size == " << m_Elems.size() << std::endl;
  ++m_NewBridges;
  ++m_Iteration;
  return false;
}

void BridgeOptimizer::sweepDirection(int i)
{
  SweepContext &context = m_Sweeps[size_t(i)];
  sweep(context, context.segments);
}

void BridgeOptimizer::prepareReuse(SweepContext &context)
{
  auto same = [](const SweepSegment &a, const SweepSegment &b) {
    const float fa[4] = {a.x0, a.y0, a.x1, a.y1}, fb[4] = {b.x0, b.y0, b.x1, b.y1};
    return std::memcmp(fa, fb, sizeof fa) == 0 && a.id == b.id;
  };
  context.dirty.clear();
  context.current.clear();
  for (const SweepSegment &s : context.segments) {
    if (!context.current.emplace(s.owner, s).second) {
      // Not expected: an owner with two segments is never taken as clean.
      context.dirty.emplace_back(-FLT_MAX, FLT_MAX);
    }
    const auto it = context.previous.find(s.owner);
    if (it == context.previous.end()) {
      context.dirty.emplace_back(s.x0, s.x1);
    } else if (!same(it->second, s)) {
      context.dirty.emplace_back(s.x0, s.x1);
      context.dirty.emplace_back(it->second.x0, it->second.x1);
    }
  }
  for (const auto &[owner, s] : context.previous) {
    if (!context.current.count(owner)) {
      context.dirty.emplace_back(s.x0, s.x1);
    }
  }
  context.previous.swap(context.current);
  std::sort(context.dirty.begin(), context.dirty.end());
  size_t merged = 0;
  for (const auto &range : context.dirty) {
    if (merged > 0 && range.first <= context.dirty[merged - 1].second) {
      context.dirty[merged - 1].second = std::max(context.dirty[merged - 1].second, range.second);
    } else {
      context.dirty[merged++] = range;
    }
  }
  context.dirty.resize(merged);

  context.structural.clear();
  for (const SweepSegment &s : context.segments) {
    if (std::fabs(s.x1 - s.x0) <= kEps) {
      continue;
    }
    context.structural.push_back(s.x0);
    context.structural.push_back(s.x1);
    if (s.y0 == s.y1) {
      context.structural.push_back((s.x0 + s.x1) / 2.0f);
    }
  }
  std::sort(context.structural.begin(), context.structural.end());

  // The lowest score found on a line that is an event again and has not
  // changed: the best stretch of this step scores no more than that.
  double lowest = DBL_MAX;
  for (const auto &c : context.cache) {
    if (c.found && c.candidate.score < lowest && !isDirty(context.dirty, c.x) &&
        std::binary_search(context.structural.begin(), context.structural.end(), c.x)) {
      lowest = c.candidate.score;
    }
  }
  context.lowest = lowest;
}

void BridgeOptimizer::sweepAll()
{
  m_Sweeps.resize(size_t(m_N));
  size_t work = 0;
  for (int i = 0; i < m_N; ++i) {
    SweepContext &context = m_Sweeps[size_t(i)];
    context.rotation = Rotation::of(i, m_N);
    context.direction = i;
    context.best = BridgeCandidate();
    context.segments.clear();
    for (const auto &e : m_Elems) {
      e->collectSegments(context.segments, context.rotation);
    }
    work += context.segments.size();
    std::cerr << "Sweeping plane along dir: (" << context.rotation.c << "," << context.rotation.s << "), ("
              << context.segments.size() << " segments)." << std::endl;
    prepareReuse(context);
  }
  // A stretch found on an unchanged line of direction d exists in this step:
  // the best one scores no more. A stretch of a direction after d must beat
  // it strictly (ties go to the earlier direction); one of d or before may
  // equal it.
  for (int i = 0; i < m_N; ++i) {
    double cap = DBL_MAX;
    for (int d = 0; d < m_N; ++d) {
      const double lowest = m_Sweeps[size_t(d)].lowest;
      if (lowest != DBL_MAX) {
        cap = std::min(cap, d < i ? lowest : std::nextafter(lowest, DBL_MAX));
      }
    }
    m_Sweeps[size_t(i)].cap = cap;
  }
  // The sweeps, then every line to scan, on several threads when the work
  // is large. Each direction keeps its own first best candidate; taking
  // them in direction order, a later one only when strictly better, gives
  // the candidate a single sweep through every direction would keep.
  const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  runParallel(size_t(m_N), work < kParallelSweep ? 1 : hardware, [&](size_t i, size_t) { sweepDirection(int(i)); });
  std::vector<std::pair<size_t, size_t>> scans;
  for (size_t d = 0; d < m_Sweeps.size(); ++d) {
    for (size_t k = 0; k < m_Sweeps[d].pending.size(); ++k) {
      scans.emplace_back(d, k);
    }
  }
  const size_t threads = scans.size() < kParallelScans ? 1 : std::min(hardware, scans.size());
  m_Scratch.resize(std::max(m_Scratch.size(), threads));
  runParallel(scans.size(), threads, [&](size_t i, size_t t) {
    SweepContext &context = m_Sweeps[scans[i].first];
    const SweepContext::PendingScan &scan = context.pending[scans[i].second];
    SweepContext::CachedScan &entry = context.nextCache[scan.entry];
    ScanScratch &scratch = m_Scratch[t];
    entry.found = scanLine(context, scratch, context.snapshot.data() + scan.first, scan.count, scan.x,
                           entry.threshold, entry.candidate);
    if (!entry.found) {
      entry.threshold = std::max(entry.threshold, scratch.scanner.lowerBound());
    }
  });
  for (SweepContext &context : m_Sweeps) {
    for (const SweepContext::CachedScan &entry : context.nextCache) {
      if (entry.found && entry.candidate.score < context.best.score) {
        context.best = entry.candidate;
      }
    }
    context.cache.swap(context.nextCache);
    context.nextCache.clear();
    context.pending.clear();
    context.snapshot.clear();
    context.segments.clear();
    if (context.best.score < m_Best.score) {
      m_Best = std::move(context.best);
    }
  }
}

void BridgeOptimizer::sweep(SweepContext &context, std::vector<SweepSegment> &segments)
{
  std::map<float, SweepEvent> events;
  for (SweepSegment &s : segments) {
    if (std::fabs(s.x1 - s.x0) <= kEps) {
      continue;
    }
    events[s.x0].starting.push_back(&s);
    events[s.x1].ending.push_back(&s);
    events[s.x0].ordinates.insert(s.y0);
    if (s.y0 == s.y1) {
      events[(s.x0 + s.x1) / 2.0f].ordinates.insert(s.y0);
    }
  }

  std::vector<SweepSegment *> line;
  size_t cached = 0;
  context.nextCache.clear();
  context.pending.clear();
  context.snapshot.clear();
  while (!events.empty()) {
    auto first = events.begin();
    const float x = first->first;
    SweepEvent &event = first->second;
    const SweepLineOrder order{x};
    // Equal segments keep their previous order, and none is ever dropped.
    sortNearlySorted(line, order);
    for (SweepSegment *s : event.starting) {
      line.insert(std::upper_bound(line.begin(), line.end(), s, order), s);
    }
    {
      // Reuse the previous step's scan of this line when it still holds;
      // otherwise the line is scanned later, for a stretch below the cap.
      const double threshold = context.cap;
      while (cached < context.cache.size() && context.cache[cached].x < x) {
        ++cached;
      }
      SweepContext::CachedScan entry;
      if (cached < context.cache.size() && context.cache[cached].x == x && !isDirty(context.dirty, x) &&
          (context.cache[cached].found || threshold <= context.cache[cached].threshold)) {
        entry = std::move(context.cache[cached]);
      } else {
        entry.x = x;
        entry.threshold = threshold;
        context.pending.push_back({context.nextCache.size(), x, context.snapshot.size(), line.size()});
        context.snapshot.insert(context.snapshot.end(), line.begin(), line.end());
      }
      context.nextCache.push_back(std::move(entry));
    }
    for (SweepSegment *s : event.ending) {
      auto it = std::find(line.begin(), line.end(), s);
      if (it != line.end()) {
        line.erase(it);
      }
    }

    auto test = [&](const SweepSegment *A, const SweepSegment *B) {
      const float dx = A->x1 - A->x0, dy = A->y1 - A->y0;
      const float c0 = dx * (B->y0 - A->y0) - dy * (B->x0 - A->x0);
      const float c1 = dx * (B->y1 - A->y0) - dy * (B->x1 - A->x0);
      if (std::fabs(c0) < kEps && std::fabs(c1) < kEps) {
        return;
      }
      float t = 0.0f;
      if (intersect(A->x0, A->y0, A->x1, A->y1, B->x0, B->y0, B->x1, B->y1, t)) {
        const float ix = A->x0 + t * dx;
        if (ix > x + 0.01f) {
          events[ix].ordinates.insert(A->y0 + t * dy);
        }
      }
    };
    for (float y : event.ordinates) {
      size_t hi = 0;
      while (hi < line.size() && line[hi]->ordinateAt(x) < y) {
        ++hi;
      }
      if (hi == line.size()) {
        continue;
      }
      const SweepSegment *h = line[hi];
      const SweepSegment *l = hi > 0 ? line[hi - 1] : nullptr;
      size_t runEnd = hi;
      while (runEnd < line.size() && std::fabs(line[runEnd]->ordinateAt(x) - y) <= kEps) {
        ++runEnd;
      }
      const SweepSegment *m = runEnd > hi ? line[runEnd - 1] : nullptr;
      const SweepSegment *o = runEnd + 1 < line.size() ? line[runEnd + 1] : nullptr;
      if (m && l) {
        test(m, l);
      }
      if (o) {
        test(h, o);
      }
    }
    events.erase(first);
  }
}

bool BridgeOptimizer::scanLine(const SweepContext &context, ScanScratch &scratch, const SweepSegment *const *line,
                               size_t count, float x, double threshold, BridgeCandidate &best)
{
  const BridgeParameters &p = *m_Context.parameters;
  const float L = p.maxBridgeLength;
  std::vector<LineCrossing> &crossings = scratch.crossings;
  crossings.clear();
  for (size_t i = 0; i < count; ++i) {
    const SweepSegment *s = line[i];
    LineCrossing c;
    c.v = s->y0 + (s->y1 - s->y0) / (s->x1 - s->x0) * (x - s->x0);
    const v3f w = context.rotation.world(x, c.v, 0.0f);
    c.floor = s->owner->supportHeight(w.x(), w.y());
    c.top = s->owner->heightAt(w.x(), w.y());
    c.cost = s->owner->cost(w.x(), w.y());
    c.owner = s->owner;
    c.id = s->id;
    c.fullBridge = s->owner->isFullBridge();
    crossings.push_back(c);
  }
  sortNearlySorted(crossings, [](const LineCrossing &a, const LineCrossing &b) {
    return a.v < b.v || (a.v == b.v && a.top < b.top);
  });
  // The first crossing of each id, by id (ids are primitive ids).
  std::vector<int32_t> &firstOfId = scratch.firstOfId;
  std::vector<uint64_t> &seen = scratch.idSeen;
  if (seen.size() < size_t(m_Context.nextPrimitiveId)) {
    seen.resize(size_t(m_Context.nextPrimitiveId), 0);
    firstOfId.resize(seen.size(), -1);
  }
  const uint64_t stamp = ++scratch.idStamp;
  std::vector<BridgeOptimizerScan::Crossing> &scan = scratch.scanCrossings;
  scan.resize(crossings.size());
  for (size_t i = 0; i < crossings.size(); ++i) {
    LineCrossing &c = crossings[i];
    const size_t id = size_t(c.id);
    if (seen[id] != stamp) {
      seen[id] = stamp;
      firstOfId[id] = int32_t(i);
      c.partner = -1;
    } else {
      c.partner = firstOfId[id];
    }
    scan[i] = {c.v, c.floor, c.top, c.cost, c.partner, c.fullBridge};
  }

  BridgeOptimizerScan::Stretch &stretch = scratch.stretch;
  const BridgeOptimizerScan::Limits limits{L, p.minBridgeHeight};
  double score = threshold;
  if (!scratch.scanner.scan(scan, limits, score, stretch)) {
    return false;
  }
  best.direction = context.direction;
  best.u = x;
  best.height = stretch.height;
  best.start = crossings[stretch.start].v;
  best.end = crossings[stretch.end].v;
  best.leftExtensionEnd = best.end - L;
  best.rightExtensionEnd = best.start + L;
  best.score = stretch.score;
  best.gain = stretch.gain;
  best.supported.clear();
  for (size_t q : stretch.carried) {
    best.supported.emplace_back(crossings[q].owner, crossings[q].v);
  }
  return true;
}

void BridgeOptimizer::printStatistics()
{
  std::cerr << "=============================" << std::endl;
  for (auto &e : m_Elems) {
    e->finish();
    e.reset();
  }
  m_Elems.clear();
  std::cerr << "Time spent in total: " << Console::green << double(nowNanoseconds() - m_Start) / 1e9 << Console::white
            << " s." << std::endl;
  std::cerr << Console::yellow << "Statistics" << Console::white << std::endl;
  std::cerr << Console::green << "#elements   : " << (m_Required + m_HalfCradles + m_FullCradles) << " ("
            << m_Required << " + " << m_HalfCradles << " + " << m_FullCradles << ")" << std::endl;
  std::cerr << "#newbridges : " << m_NewBridges << std::endl;
  std::cerr << "#iterations : " << m_Iterations << std::endl;
  std::cerr << Console::white;
}

} // namespace

BridgeOptimizerHandle createBridgeOptimizer(const BridgeParameters::Ptr &parameters,
                                            const BridgeStructure::Ptr &structure,
                                            const std::vector<BridgeRequiredPoint> &requiredPoints,
                                            const std::vector<BridgeCradle> &fullCradles,
                                            const std::vector<BridgeCradle> &halfCradles)
{
  // Dereferenced first, so that an empty pointer throws before anything is made.
  (void)*parameters;
  (void)*structure;
  BridgeOptimizerHandle handle;
  handle.parameters = parameters;
  handle.structure = structure;
  handle.optimizer = Cadmo::Memory::Pointer::AutoPtr<BridgeOptimizerBase>(
      new BridgeOptimizer(parameters, structure, requiredPoints, fullCradles, halfCradles));
  return handle;
}

bool stepBridgeOptimizer(BridgeOptimizerHandle &handle)
{
  return static_cast<BridgeOptimizer &>(*handle.optimizer).iterate();
}

void releaseBridgeOptimizer(BridgeOptimizerHandle &handle)
{
  static_cast<BridgeOptimizer &>(*handle.optimizer).printStatistics();
  handle.optimizer = Cadmo::Memory::Pointer::AutoPtr<BridgeOptimizerBase>();
}
