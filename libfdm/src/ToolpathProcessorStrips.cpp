// ToolpathProcessor: strips between loops too narrow for a line of their own,
// covered by the loops beside them (grid units). Each loop is widened per
// vertex by half the strip's width there (times the share of it the loops
// lay) and its centre line moved towards the strip by half of that, so that
// its other side, the model's outline for a perimeter, stays where it was.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "PathTools.h"
#include "PathType.h"
#include "ThinWallNetwork.h"
#include "geometry/SegmentTree.h"

namespace {

// What loops widened over a leftover's chords lay of it: a loop lays it as a
// line with round ends beside its sharp corners, and lays that much more to
// cover them; at most twice what the chords give the loops beside them.
constexpr double k_OverChords = 1.5;
constexpr double k_MostOverChords = 2.0;

// The strips' samples in a grid of square cells, for the nearest within reach.
class StripSamples
{
public:
  StripSamples(const std::vector<ToolpathProcessor::Strip> &strips, double cell) : m_Cell(cell)
  {
    for (const ToolpathProcessor::Strip &strip : strips) {
      for (size_t i = 0; i < strip.points.size() && i < strip.widths.size(); ++i) {
        if (i % k_Run == 0) {
          m_Boxes.emplace_back(v2d(HUGE_VAL, HUGE_VAL), v2d(-HUGE_VAL, -HUGE_VAL));
        }
        const v2d p(double(strip.points[i].x()), double(strip.points[i].y()));
        const double w = strip.widths[i];
        if (!(w > 0.0) || !std::isfinite(w)) {
          continue;
        }
        m_Cells[key(cellOf(p.x()), cellOf(p.y()))].push_back(uint32_t(m_Points.size()));
        m_Points.push_back(p);
        m_Widths.push_back(w);
        m_Across.push_back(strip.across ? 1 : 0);
        m_Shares.push_back(strip.share);
        m_Widest = std::max(m_Widest, w);
        auto &[low, high] = m_Boxes.back();
        low = v2d(std::min(low.x(), p.x()), std::min(low.y(), p.y()));
        high = v2d(std::max(high.x(), p.x()), std::max(high.y(), p.y()));
      }
    }
    for (size_t i = 0; i < m_Boxes.size(); ++i) {
      const auto &[low, high] = m_Boxes[i];
      if (!(low.x() <= high.x())) {
        continue; // no sample
      }
      for (int64_t cx = boxCellOf(low.x()); cx <= boxCellOf(high.x()); ++cx) {
        for (int64_t cy = boxCellOf(low.y()); cy <= boxCellOf(high.y()); ++cy) {
          m_BoxCells[key(cx, cy)].push_back(uint32_t(i));
        }
      }
    }
    m_Visited.assign(m_Boxes.size(), 0);
  }

  bool empty() const { return m_Points.empty(); }
  // How far from a line W wide a sample beside it may lie.
  double reach(double W, double slack) const { return 0.5 * W + 0.5 * m_Widest + slack; }
  double widest() const { return m_Widest; }

  // Whether the box of the segment a-b comes within 'reach' of the box of a
  // run of samples.
  bool near(const v2d &a, const v2d &b, double reach) const
  {
    const v2d low(std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach);
    const v2d high(std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach);
    bool found = false;
    forBoxesIn(low, high, [&](const v2d &boxLow, const v2d &boxHigh) {
      found = found || (low.x() <= boxHigh.x() && high.x() >= boxLow.x() && low.y() <= boxHigh.y() &&
                        high.y() >= boxLow.y());
      return !found;
    });
    return found;
  }

  // The stretches of the segment a-b (as fractions of it, in 'spans') that
  // come within 'reach' of the box of a run of samples: no sample farther
  // away is within 'reach' of the rest.
  void spans(const v2d &a, const v2d &b, double reach, std::vector<std::pair<double, double>> &out) const
  {
    out.clear();
    const v2d low(std::min(a.x(), b.x()) - reach, std::min(a.y(), b.y()) - reach);
    const v2d high(std::max(a.x(), b.x()) + reach, std::max(a.y(), b.y()) + reach);
    forBoxesIn(low, high, [&](const v2d &boxLow, const v2d &boxHigh) {
      if (!(boxLow.x() <= boxHigh.x())) {
        return true; // no sample
      }
      // The segment clipped to the box grown by the reach.
      double t0 = 0.0, t1 = 1.0;
      for (int axis = 0; axis < 2 && t0 <= t1; ++axis) {
        const double from = axis == 0 ? a.x() : a.y();
        const double d = axis == 0 ? b.x() - a.x() : b.y() - a.y();
        const double lo = (axis == 0 ? boxLow.x() : boxLow.y()) - reach;
        const double hi = (axis == 0 ? boxHigh.x() : boxHigh.y()) + reach;
        if (d == 0.0) {
          if (from < lo || from > hi) {
            t1 = -1.0;
          }
          continue;
        }
        double u0 = (lo - from) / d, u1 = (hi - from) / d;
        if (u0 > u1) {
          std::swap(u0, u1);
        }
        t0 = std::max(t0, u0);
        t1 = std::min(t1, u1);
      }
      if (t0 <= t1) {
        out.emplace_back(t0, t1);
      }
      return true;
    });
  }

  // The nearest sample whose strip's edge lies within 'slack' of a line
  // W wide along q (its centre 0.5 W + w / 2 + slack away at most): its
  // index, or -1. A chord across a leftover counts only straight beside q,
  // within a quarter of W along the line's unit direction 'along'.
  int64_t beside(const v2d &q, const v2d &along, double W, double slack) const
  {
    const double reach = this->reach(W, slack);
    const int64_t x0 = cellOf(q.x() - reach), x1 = cellOf(q.x() + reach);
    const int64_t y0 = cellOf(q.y() - reach), y1 = cellOf(q.y() + reach);
    int64_t best = -1;
    double bestDistance = HUGE_VAL;
    forCellsIn(m_Cells, x0, x1, y0, y1, [&](uint32_t i) {
      const double d = std::hypot(m_Points[i].x() - q.x(), m_Points[i].y() - q.y());
      const double aside = (m_Points[i].x() - q.x()) * along.x() + (m_Points[i].y() - q.y()) * along.y();
      if (m_Across[i] != 0 && std::abs(aside) > 0.25 * W) {
        return true;
      }
      if (d <= 0.5 * W + 0.5 * m_Widths[i] + slack && d < bestDistance) {
        bestDistance = d;
        best = int64_t(i);
      }
      return true;
    });
    return best;
  }

  const v2d &point(int64_t i) const { return m_Points[size_t(i)]; }
  double width(int64_t i) const { return m_Widths[size_t(i)]; }
  bool across(int64_t i) const { return m_Across[size_t(i)] != 0; }
  double share(int64_t i) const { return m_Shares[size_t(i)]; }

private:
  int64_t cellOf(double v) const { return int64_t(std::floor(v / m_Cell)); }
  int64_t boxCellOf(double v) const { return int64_t(std::floor(v / (k_BoxCells * m_Cell))); }

  // Calls 'visit' (low, high) for each run's box that may overlap the box
  // low-high, each once, until it returns false.
  template <class Visit> void forBoxesIn(const v2d &low, const v2d &high, Visit visit) const
  {
    const int64_t x0 = boxCellOf(low.x()), x1 = boxCellOf(high.x());
    const int64_t y0 = boxCellOf(low.y()), y1 = boxCellOf(high.y());
    const double cells = (double(x1) - double(x0) + 1.0) * (double(y1) - double(y0) + 1.0);
    if (!(cells < double(m_Boxes.size()))) {
      for (const auto &[boxLow, boxHigh] : m_Boxes) {
        if (!visit(boxLow, boxHigh)) {
          return;
        }
      }
      return;
    }
    ++m_Visit;
    forCellsIn(m_BoxCells, x0, x1, y0, y1, [&](uint32_t i) {
      if (m_Visited[i] == m_Visit) {
        return true;
      }
      m_Visited[i] = m_Visit;
      return visit(m_Boxes[i].first, m_Boxes[i].second);
    });
  }

  // Calls 'visit' with each index held in the cells x0-x1 by y0-y1 of
  // 'cells', until it returns false.
  template <class Visit>
  static void forCellsIn(const std::unordered_map<int64_t, std::vector<uint32_t>> &cells, int64_t x0, int64_t x1,
                         int64_t y0, int64_t y1, Visit visit)
  {
    for (int64_t cx = x0; cx <= x1; ++cx) {
      for (int64_t cy = y0; cy <= y1; ++cy) {
        const auto found = cells.find(key(cx, cy));
        if (found == cells.end()) {
          continue;
        }
        for (const uint32_t i : found->second) {
          if (!visit(i)) {
            return;
          }
        }
      }
    }
  }
  static int64_t key(int64_t x, int64_t y) { return (x << 32) ^ (y & 0xffffffffLL); }

  double m_Cell;
  std::vector<v2d> m_Points;
  std::vector<double> m_Widths;
  std::vector<char> m_Across;
  std::vector<double> m_Shares;
  std::unordered_map<int64_t, std::vector<uint32_t>> m_Cells;
  double m_Widest = 0.0;
  // The boxes of runs of k_Run samples of a strip, for a quick test of what
  // lies near none.
  static constexpr size_t k_Run = 16;
  std::vector<std::pair<v2d, v2d>> m_Boxes;
  // The boxes by the coarser cells they overlap (k_BoxCells cells a side),
  // for the boxes near a long segment; which were seen in the current visit.
  static constexpr double k_BoxCells = 8.0;
  std::unordered_map<int64_t, std::vector<uint32_t>> m_BoxCells;
  mutable std::vector<uint32_t> m_Visited;
  mutable uint32_t m_Visit = 0;
};

} // namespace

void ToolpathProcessor::widenLoopsBeside(std::vector<Path::Ptr> &paths, const std::vector<Strip> &strips, double W)
{
  if (!(W > 0.0)) {
    return;
  }
  const StripSamples samples(strips, W);
  if (samples.empty()) {
    return;
  }
  // A loop's centre line lies half a width from the strip's edge; a quarter
  // of a width of slack takes the rounding of the rings.
  const double slack = 0.25 * W;
  const double reach = 0.5 * W + 0.5 * samples.widest() + slack;
  const double step = 0.5 * W;
  for (Path::Ptr &path : paths) {
    Path &p = *path;
    const std::vector<v2i> &v = p.outline();
    if ((p.getType() & PathType::e_Travel) != 0 || !p.isCyclic() || v.size() < 3 || v.front() != v.back() ||
        !p.zOffset().empty() || !(p.m_FlowMultiplier > 0.0f)) {
      continue;
    }
    // A loop widened before, over another strip (a thin wall's strip on one
    // side of a corner, the middle of a thick wall on the other), keeps its
    // widening and adds this one: its flow per vertex is where it starts.
    const std::vector<float> &before = p.flow();
    if (!before.empty() && before.size() != v.size()) {
      continue;
    }
    auto baseAt = [&](size_t k) { return before.empty() ? 1.0f : before[k]; };
    const double lineWidth = W * double(p.m_FlowMultiplier);
    std::vector<v2i> points = {v.front()};
    std::vector<float> flow = {baseAt(0)};
    std::vector<char> original = {1};
    std::vector<char> moved = {0};
    bool widened = false;
    // The vertex at q, on a segment of unit direction 'along' whose flow
    // there is 'base': moved towards the strip beside it and widened.
    // The stretches of the current segment within reach of a sample.
    std::vector<std::pair<double, double>> within;
    auto place = [&](const v2d &q, const v2d &along, bool vertex, float base, double t) {
      original.push_back(vertex ? 1 : 0);
      const bool maybe = std::any_of(within.begin(), within.end(),
                                     [&](const std::pair<double, double> &span) {
                                       return t >= span.first && t <= span.second;
                                     });
      const int64_t s = maybe ? samples.beside(q, along, lineWidth * double(base), slack) : -1;
      if (s < 0) {
        points.emplace_back(int32_t(std::llround(q.x())), int32_t(std::llround(q.y())));
        flow.push_back(base);
        moved.push_back(0);
        return;
      }
      const double extra = 0.5 * samples.width(s) * samples.share(s);
      v2d toward = samples.point(s) - q;
      if (samples.across(s)) {
        // Straight across the line.
        toward = toward - along * (toward.x() * along.x() + toward.y() * along.y());
      }
      const double d = std::hypot(toward.x(), toward.y());
      const v2d shifted = d > 0.0 ? q + toward * (std::min(0.5 * extra, d) / d) : q;
      points.emplace_back(int32_t(std::llround(shifted.x())), int32_t(std::llround(shifted.y())));
      flow.push_back(float(double(base) + extra / lineWidth));
      moved.push_back(1);
      widened = true;
    };
    for (size_t k = 1; k < v.size(); ++k) {
      const v2d a(double(v[k - 1].x()), double(v[k - 1].y()));
      const v2d b(double(v[k].x()), double(v[k].y()));
      const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
      const bool close = samples.near(a, b, reach);
      const v2d along = length > 0.0 ? (b - a) * (1.0 / length) : v2d(0.0, 0.0);
      const int64_t pieces = close ? std::max<int64_t>(1, int64_t(std::ceil(length / step))) : 1;
      if (close) {
        // What a sample is looked for within (a unit more for the rounding).
        samples.spans(a, b, samples.reach(lineWidth * double(baseAt(k)), slack) + 1.0, within);
      }
      // Inside a segment, the flow it is fed with (that of its end).
      for (int64_t j = 1; j < pieces; ++j) {
        const double t = double(j) / double(pieces);
        place(a + (b - a) * t, along, false, baseAt(k), t);
      }
      if (close) {
        place(b, along, true, baseAt(k), 1.0);
      } else {
        points.push_back(v[k]);
        flow.push_back(baseAt(k));
        original.push_back(1);
        moved.push_back(0);
      }
    }
    if (!widened) {
      continue;
    }
    // The split points away from a strip go, but for the last one before a
    // widened stretch and the first one after it: the writer gives a segment
    // the flow of one of its ends, which end depending on the way round the
    // loop is printed, and the segments at either end of a widened stretch
    // stay half a width long.
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      const bool last = i + 1 == points.size();
      if (original[i] != 0 || last || moved[i] != 0 || moved[i + 1] != 0 || (i > 0 && moved[i - 1] != 0)) {
        points[kept] = points[i];
        flow[kept] = flow[i];
        ++kept;
      }
    }
    points.resize(kept);
    flow.resize(kept);
    // The first vertex is the closing one: the same place, the flow of the
    // segment that ends there.
    points.front() = points.back();
    flow.front() = flow.back();
    p.outline() = std::move(points);
    p.flow() = std::move(flow);
  }
}

double ToolpathProcessor::shareWithin(const std::vector<Path::Ptr> &paths, const std::vector<Strip> &strips,
                                      double area, double W, double most)
{
  if (strips.empty() || !(area > 0.0)) {
    return 1.0;
  }
  // What the loops lay widened, less what they lay as they are: on copies.
  std::vector<Path::Ptr> copies;
  for (const Path::Ptr &path : paths) {
    copies.push_back(Path::Ptr(new Path(*path)));
  }
  const double before = laidArea(copies, W);
  widenLoopsBeside(copies, strips, W);
  const double added = laidArea(copies, W) - before;
  return added > 0.0 ? std::min(area / added, std::max(most, 1.0)) : 1.0;
}

void ToolpathProcessor::widenLoopsOver(std::vector<Path::Ptr> &paths, std::vector<Strip> strips, double area, double W)
{
  if (strips.empty() || !(area > 0.0)) {
    return;
  }
  // What the loops lay over the chords grows with the shares nearly alike
  // (which vertices are beside a chord does not depend on them; how far
  // they move towards it does): measured again at the shares found, twice.
  double wanted = 0.0, widths = 0.0;
  for (const Strip &strip : strips) {
    for (const double w : strip.widths) {
      wanted += w * strip.share;
      widths += w;
    }
  }
  if (!(widths > 0.0)) {
    return;
  }
  const double target = k_OverChords * area * wanted / widths;
  double most = k_MostOverChords;
  for (int pass = 0; pass < 3; ++pass) {
    const double share = shareWithin(paths, strips, target, W, most);
    for (Strip &strip : strips) {
      strip.share *= share;
    }
    most /= share;
  }
  widenLoopsBeside(paths, strips, W);
}

void ToolpathProcessor::chordsAcross(const ClipperLib::Paths &leftover, double W, std::vector<Strip> &strips)
{
  if (leftover.empty() || !(W > 0.0)) {
    return;
  }
  SegmentTree tree;
  intptr_t number = 0;
  for (const ClipperLib::Path &contour : leftover) {
    for (size_t k = 0; k < contour.size(); ++k) {
      const ClipperLib::IntPoint &a = contour[k];
      const ClipperLib::IntPoint &b = contour[(k + 1) % contour.size()];
      tree.insert(v2i(int32_t(a.X), int32_t(a.Y)), v2i(int32_t(b.X), int32_t(b.Y)),
                  reinterpret_cast<void *>(number++));
    }
  }
  // From every quarter width along each edge, inwards (to the left of an
  // outer contour's edge and of a hole's), to the other side within 2.25 W.
  const double step = std::max(1.0, 0.25 * W);
  number = 0;
  for (const ClipperLib::Path &contour : leftover) {
    Strip strip;
    strip.across = true;
    for (size_t k = 0; k < contour.size(); ++k, ++number) {
      const v2d a(double(contour[k].X), double(contour[k].Y));
      const v2d b(double(contour[(k + 1) % contour.size()].X), double(contour[(k + 1) % contour.size()].Y));
      const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
      if (!(length > 0.0)) {
        continue;
      }
      const v2d inward(-(b.y() - a.y()) / length, (b.x() - a.x()) / length);
      const int64_t m = std::max<int64_t>(1, int64_t(std::ceil(length / step)));
      for (int64_t j = 0; j < m; ++j) {
        const v2d from = a + (b - a) * ((double(j) + 0.5) / double(m));
        const v2d to = from + inward * (2.25 * W);
        v2d hit;
        const v2i S(int32_t(std::llround(from.x())), int32_t(std::llround(from.y())));
        const v2i E(int32_t(std::llround(to.x())), int32_t(std::llround(to.y())));
        if (tree.firstIntersection(S, E, hit, nullptr, reinterpret_cast<void *>(number))) {
          const double width = std::hypot(hit.x() - from.x(), hit.y() - from.y());
          if (width > 0.0 && width <= W) {
            const v2d middle = (from + hit) * 0.5;
            strip.points.emplace_back(int32_t(std::llround(middle.x())), int32_t(std::llround(middle.y())));
            strip.widths.push_back(width);
          }
        }
      }
    }
    if (!strip.points.empty()) {
      strips.push_back(std::move(strip));
    }
  }
}

void ToolpathProcessor::stripBand(const Strip &strip, bool closed, double W, ClipperLib::Paths &band)
{
  // Runs of segments of one rounded width, each one polyline.
  std::map<int64_t, ClipperLib::Paths> byWidth;
  const size_t n = std::min(strip.points.size(), strip.widths.size());
  ClipperLib::Path run;
  int64_t runSteps = -1;
  for (size_t i = 1; i < n + (closed ? 1 : 0); ++i) {
    const size_t j = i % n;
    const double w = std::min(std::max(strip.widths[i - 1], strip.widths[j]), ThinWallNetwork::k_WidestFlow * W);
    const int64_t steps = int64_t(std::ceil(20.0 * w / W));
    const v2i &a = strip.points[i - 1], &b = strip.points[j];
    if (steps != runSteps) {
      if (!run.empty()) {
        byWidth[runSteps].push_back(std::move(run));
      }
      run = {{a.x(), a.y()}};
      runSteps = steps;
    }
    run.emplace_back(b.x(), b.y());
  }
  if (!run.empty()) {
    byWidth[runSteps].push_back(std::move(run));
  }
  for (const auto &[steps, segments] : byWidth) {
    ClipperLib::Paths thick;
    PathTools::thickenPolylines(segments, float(double(steps) * W / 40.0), thick);
    band.insert(band.end(), thick.begin(), thick.end());
  }
}

void ToolpathProcessor::linesBand(const std::vector<Path::Ptr> &paths, double W, ClipperLib::Paths &band)
{
  for (const Path::Ptr &path : paths) {
    const std::vector<v2i> &v = path->outline();
    const std::vector<float> &flow = path->flow();
    Strip line;
    line.points = v;
    for (size_t i = 0; i < v.size(); ++i) {
      const double f = flow.size() == v.size() ? double(flow[i]) : 1.0;
      line.widths.push_back(W * double(path->m_FlowMultiplier) * f);
    }
    stripBand(line, false, W, band);
  }
}

double ToolpathProcessor::handLeftoverOn(const ClipperLib::Paths &open, ClipperLib::Paths filled, double W,
                                         std::vector<Strip> &strips, double least)
{
  auto small = [&](const ClipperLib::Path &c) { return std::abs(ClipperLib::Area(c)) <= least; };
  if (open.empty() || (least > 0.0 && std::all_of(open.begin(), open.end(), small))) {
    // (No piece of 'open' larger than 'least' leaves a larger one: most
    // rings leave only such pieces.)
    return 0.0;
  }
  // A piece no larger than 'least' leaves none larger, nor does the opening
  // below grow one: such outer contours go first (their holes, left alone,
  // hold nothing), which spares the differences and offsets most corners'
  // pockets.
  auto smallPiece = [&](const ClipperLib::Path &c) {
    const double area = ClipperLib::Area(c);
    return area > 0.0 && area <= least;
  };
  ClipperLib::Paths larger;
  const ClipperLib::Paths *from = &open;
  if (least > 0.0) {
    std::copy_if(open.begin(), open.end(), std::back_inserter(larger),
                 [&](const ClipperLib::Path &c) { return !smallPiece(c); });
    from = &larger;
  }
  // What the lines and the strips leave of 'open', but for the slivers under
  // a quarter width along the gaps' edges; a leftover cut off by a strip's
  // end, where walls of other widths meet (a T, a corner), is as much a
  // leftover as one beside a ring.
  for (const Strip &strip : strips) {
    stripBand(strip, false, W, filled);
  }
  ClipperLib::Paths leftover;
  PathTools::differenceContours(*from, filled, leftover, ClipperLib::pftPositive);
  if (least > 0.0) {
    leftover.erase(std::remove_if(leftover.begin(), leftover.end(), smallPiece), leftover.end());
  }
  PathTools::openingOffset(leftover, float(0.125 * W), float(0.125 * W), ClipperLib::jtMiter,
                           PathTools::e_ArcTolerance);
  if (least > 0.0) {
    // (A hole smaller than that goes with them: the chords across a larger
    // piece that holds it then run past it.)
    leftover.erase(std::remove_if(leftover.begin(), leftover.end(), small), leftover.end());
  }
  chordsAcross(leftover, W, strips);
  return std::abs(double(PathTools::totalArea(leftover)));
}
