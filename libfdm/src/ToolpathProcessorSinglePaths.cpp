// ToolpathProcessor: single paths along the thin parts of a region (grid
// units). Where the region is narrower than four extrusion widths W, one path
// runs along the middle of each strip with a flow that follows the strip's
// width (in widths); the rest of the region is returned for the line fill.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Geometry/Contour.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "PathType.h"
#include "ThinWallNetwork.h"
#include "geometry/SegmentTree.h"

namespace {

// Whether a strip of the given average width (in widths) gets a line: one
// narrower than ToolpathProcessor::k_ThinnestStrip is a strip the nozzle
// cannot lay as a line of its own; the loops beside it cover it.
bool laid(double average)
{
  return average >= ToolpathProcessor::k_ThinnestStrip;
}

void *edgeTag(int64_t number) { return reinterpret_cast<void *>(static_cast<intptr_t>(number)); }

double polygonArea(const std::vector<v2i> &points)
{
  double area = 0.0;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const v2i &a = points[i];
    const v2i &b = points[(i + 1) % n];
    area += double(a.x()) * double(b.y()) - double(b.x()) * double(a.y());
  }
  return area / 2.0;
}

ClipperLib::Path toClipper(const std::vector<v2i> &points)
{
  ClipperLib::Path path;
  path.reserve(points.size());
  for (const v2i &p : points) {
    path.emplace_back(p.x(), p.y());
  }
  return path;
}

// Whether a strip keeps near its average width: all but a twentieth of its
// length at either end lies within 'slack' of it (a quarter of a width W
// for a line of the average width, which then leaves at most an eighth of a
// width open on either side).
bool keepsItsWidth(const ToolpathProcessor::Strip &samples, double average, double slack)
{
  std::vector<std::pair<double, double>> pieces;
  for (size_t i = 1; i < samples.points.size() && i < samples.widths.size(); ++i) {
    const double d = std::hypot(double(samples.points[i].x()) - double(samples.points[i - 1].x()),
                                double(samples.points[i].y()) - double(samples.points[i - 1].y()));
    pieces.emplace_back((samples.widths[i - 1] + samples.widths[i]) / 2.0, d);
  }
  if (pieces.empty()) {
    return true;
  }
  std::sort(pieces.begin(), pieces.end());
  return ThinWallNetwork::widthQuantile(pieces, 0.05) >= average - slack &&
         ThinWallNetwork::widthQuantile(pieces, 0.95) <= average + slack;
}

// A strip's samples in runs of those at least 'least' wide and of those
// narrower, each with whether it is wide; a closed strip's runs start where
// its width crosses 'least' (one run when it never does).
std::vector<std::pair<ToolpathProcessor::Strip, bool>> runsByWidth(const ToolpathProcessor::Strip &samples,
                                                                   bool closed, double least)
{
  const size_t n = std::min(samples.points.size(), samples.widths.size());
  size_t first = 0;
  if (closed) {
    for (size_t i = 1; i < n; ++i) {
      if ((samples.widths[i] >= least) != (samples.widths[i - 1] >= least)) {
        first = i;
        break;
      }
    }
  }
  std::vector<std::pair<ToolpathProcessor::Strip, bool>> runs;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (first + k) % n;
    const bool wide = samples.widths[i] >= least;
    if (runs.empty() || runs.back().second != wide) {
      runs.emplace_back(ToolpathProcessor::Strip(), wide);
    }
    runs.back().first.points.push_back(samples.points[i]);
    runs.back().first.widths.push_back(samples.widths[i]);
  }
  return runs;
}

double distance(const v2i &a, const v2i &b)
{
  return std::hypot(double(b.x()) - double(a.x()), double(b.y()) - double(a.y()));
}

// The length along the polyline at each of its points (0 at the first).
std::vector<double> lengthsAlong(const std::vector<v2i> &points)
{
  std::vector<double> along(points.size(), 0.0);
  for (size_t k = 1; k < points.size(); ++k) {
    along[k] = along[k - 1] + distance(points[k - 1], points[k]);
  }
  return along;
}

// The point 's' along the polyline (clamped to its ends); 'along' holds its
// lengths at its points.
v2d pointAlong(const std::vector<v2i> &points, const std::vector<double> &along, double s)
{
  if (s <= 0.0 || points.size() < 2) {
    return v2d(double(points.front().x()), double(points.front().y()));
  }
  const size_t k = size_t(std::lower_bound(along.begin() + 1, along.end(), s) - along.begin());
  if (k == points.size()) {
    return v2d(double(points.back().x()), double(points.back().y()));
  }
  const double t = (s - along[k - 1]) / (along[k] - along[k - 1]);
  return v2d(double(points[k - 1].x()) + t * (double(points[k].x()) - double(points[k - 1].x())),
             double(points[k - 1].y()) + t * (double(points[k].y()) - double(points[k - 1].y())));
}

// An open midline's samples without the hooks at its ends: where a strip
// ends in a round cap, the probes across the cap give middle points that
// turn back on the line within half a width W of its end. From the sample
// half a width in, each end keeps the samples that go on outwards (along
// the line's last width there) and drops the rest, when what it drops lies
// within half a width of the end.
void dropHooks(ToolpathProcessor::Strip &samples, double W)
{
  for (int side = 0; side < 2; ++side) {
    std::vector<v2i> &p = samples.points;
    const size_t n = std::min(p.size(), samples.widths.size());
    if (n < 3) {
      return;
    }
    auto at = [&](size_t k) -> const v2i & { return p[side == 0 ? k : n - 1 - k]; };
    // The samples half a width and one and a half widths in, by length.
    size_t inner = 0, far = 0;
    double s = 0.0;
    for (size_t k = 1; k < n; ++k) {
      s += distance(at(k - 1), at(k));
      if (inner == 0 && s >= 0.5 * W) {
        inner = k;
      }
      if (s >= 1.5 * W) {
        far = k;
        break;
      }
    }
    if (inner == 0 || far == 0) {
      continue;
    }
    const double ux = double(at(inner).x()) - double(at(far).x());
    const double uy = double(at(inner).y()) - double(at(far).y());
    const double ul = std::hypot(ux, uy);
    if (!(ul > 0.0)) {
      continue;
    }
    // Outwards from the inner sample while each step keeps within 60
    // degrees of the line's direction.
    size_t keep = inner;
    while (keep > 0) {
      const double dx = double(at(keep - 1).x()) - double(at(keep).x());
      const double dy = double(at(keep - 1).y()) - double(at(keep).y());
      const double d = std::hypot(dx, dy);
      if (d > 0.0 && (dx * ux + dy * uy) / (d * ul) < 0.5) {
        break;
      }
      --keep;
    }
    if (keep == 0) {
      continue;
    }
    if (side == 0) {
      p.erase(p.begin(), p.begin() + std::ptrdiff_t(keep));
      samples.widths.erase(samples.widths.begin(), samples.widths.begin() + std::ptrdiff_t(keep));
    } else {
      p.resize(n - keep);
      samples.widths.resize(n - keep);
    }
  }
}

// An open line's flow (grid units): the length-weighted mean of its
// samples' widths without one width W of length at either end, where the
// strip narrows into a round end and its samples follow how finely the end
// is divided. The plain mean when the line is too short for that.
double meanWidthAlong(const ToolpathProcessor::Strip &samples, double W)
{
  const size_t n = std::min(samples.points.size(), samples.widths.size());
  const double total = PathTools::polylineLength(samples.points);
  double sum = 0.0, length = 0.0;
  if (total > 4.0 * W) {
    double s = 0.0;
    for (size_t k = 1; k < n; ++k) {
      const double d = distance(samples.points[k - 1], samples.points[k]);
      const double from = std::max(s, W);
      const double to = std::min(s + d, total - W);
      if (to > from && d > 0.0) {
        const double a = samples.widths[k - 1], b = samples.widths[k];
        const double t0 = (from - s) / d, t1 = (to - s) / d;
        sum += (to - from) * (a + (b - a) * (t0 + t1) / 2.0);
        length += to - from;
      }
      s += d;
    }
  }
  if (!(length > 0.0)) {
    for (size_t k = 0; k < n; ++k) {
      sum += samples.widths[k];
    }
    return n > 0 ? sum / double(n) : 0.0;
  }
  return sum / length;
}

// Where the segment from 'from' to 'to' (grid units) first meets the outline
// in 'edges', if it does.
bool firstHit(const SegmentTree &edges, const v2d &from, const v2d &to, v2d &hit)
{
  auto grid = [](const v2d &q) { return v2i(int32_t(std::llround(q.x())), int32_t(std::llround(q.y()))); };
  return edges.firstIntersection(grid(from), grid(to), hit);
}

// The contour as given, or, when it starts at a sharp tip (turning by more
// than a right angle and a little, over 'reach' either side), from the
// first point past the tip. The midline tracer below traces a wall from the
// later of two facing edges: going round a contour, the edge leaving a tip
// comes after the one arriving everywhere but at the contour's start, so a
// tip there would be traced from its other side, and its strip with it.
// Where the polygon library starts a contour turns with the part.
ClipperLib::Path pastATip(const ClipperLib::Path &contour, double reach)
{
  const size_t n = contour.size();
  if (n < 3) {
    return contour;
  }
  const v2d start(double(contour[0].X), double(contour[0].Y));
  // The first point 'reach' or more away going either way (the farthest
  // when none is); going forward, 'next' keeps its index.
  size_t next = 0;
  auto away = [&](bool forward) {
    v2d q = start;
    double best = -1.0;
    for (size_t k = 1; k < n; ++k) {
      const ClipperLib::IntPoint &p = contour[forward ? k : n - k];
      const v2d c(double(p.X), double(p.Y));
      const double d = std::hypot(c.x() - start.x(), c.y() - start.y());
      if (d > best) {
        best = d;
        q = c;
        if (forward) {
          next = k;
        }
      }
      if (d >= reach) {
        break;
      }
    }
    return q;
  };
  const v2d ahead = away(true) - start;
  const v2d behind = start - away(false);
  const double la = std::hypot(ahead.x(), ahead.y()), lb = std::hypot(behind.x(), behind.y());
  if (!(la > 0.0 && lb > 0.0) || next == 0) {
    return contour;
  }
  const double turn = (behind.x() * ahead.x() + behind.y() * ahead.y()) / (la * lb);
  const double side = behind.x() * ahead.y() - behind.y() * ahead.x();
  // Square corners (a cosine of about 0) stay as they are, whatever the
  // grid makes of their right angle.
  if (!(turn < -0.2 && side * ClipperLib::Area(contour) > 0.0)) {
    return contour;
  }
  ClipperLib::Path turned(contour.begin() + std::ptrdiff_t(next), contour.end());
  turned.insert(turned.end(), contour.begin(), contour.begin() + std::ptrdiff_t(next));
  return turned;
}

// The direction an open line leaves by at one end (0 front, 1 back): from
// the sample a width W back (or the farthest) to the end; zero when the
// line has no length.
v2d endDirection(const std::vector<v2i> &samples, int side, double W)
{
  const v2i &e = side == 0 ? samples.front() : samples.back();
  const v2d p(double(e.x()), double(e.y()));
  v2d back = p;
  for (size_t k = 1; k < samples.size(); ++k) {
    const v2i &q = samples[side == 0 ? k : samples.size() - 1 - k];
    back = v2d(double(q.x()), double(q.y()));
    if (std::hypot(back.x() - p.x(), back.y() - p.y()) >= W) {
      break;
    }
  }
  const double length = std::hypot(p.x() - back.x(), p.y() - back.y());
  return length > 0.0 ? (p - back) * (1.0 / length) : v2d(0.0, 0.0);
}

// Where open lines of one strip meet end to end: a strip traced in two
// stretches (where the wall tracing it changes, as at a tapering tip) stops
// one line and starts the next within a width W, the two ends facing each
// other, the next ahead of the first or past it by at most half a width (the
// two stretches' samples may overlap where the wall tracing them changes),
// and the strip there wide enough for a line and about as wide at both.
// Such ends meet halfway between them instead of each running on into the
// other's stretch. For each line, its two ends' meeting points, when they
// have one.
std::vector<std::array<std::optional<v2i>, 2>> meetingEnds(const std::vector<ToolpathProcessor::Midline> &lines, double W)
{
  const double least = ToolpathProcessor::k_ThinnestStrip * W;
  // Each open line's ends: where, how wide and which way they leave.
  struct End
  {
    size_t line;
    int side;
    v2i at;
    double width;
    v2d way;
  };
  std::vector<End> ends;
  for (size_t i = 0; i < lines.size(); ++i) {
    const ToolpathProcessor::Midline &line = lines[i];
    if (line.closed || line.samples.points.size() < 2 || line.samples.widths.size() != line.samples.points.size() ||
        !laid(line.average)) {
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      const bool front = side == 0;
      ends.push_back({i, side, front ? line.samples.points.front() : line.samples.points.back(),
                      front ? line.samples.widths.front() : line.samples.widths.back(),
                      endDirection(line.samples.points, side, W)});
    }
  }
  std::vector<std::array<std::optional<v2i>, 2>> meets(lines.size());
  for (const End &a : ends) {
    if (a.width < least) {
      continue;
    }
    double nearest = W;
    for (const End &b : ends) {
      if (b.line == a.line || b.width < least) {
        continue;
      }
      const double gap = distance(a.at, b.at);
      const double ahead = (double(b.at.x()) - double(a.at.x())) * a.way.x() + (double(b.at.y()) - double(a.at.y())) * a.way.y();
      if (gap < nearest && a.way.x() * b.way.x() + a.way.y() * b.way.y() < -0.7 && ahead >= -0.5 * W &&
          std::min(a.width, b.width) >= 0.5 * std::max(a.width, b.width)) {
        nearest = gap;
        meets[a.line][size_t(a.side)] = v2i(int32_t((int64_t(a.at.x()) + int64_t(b.at.x())) / 2),
                                           int32_t((int64_t(a.at.y()) + int64_t(b.at.y())) / 2));
      }
    }
  }
  return meets;
}

// The ends of an open line in a region between loops run on to the loops:
// its samples stop short of the strip's end (up to half a width W, and half
// the strip's width more where the strip ends round), which lies a fifth of
// a width off the loop's edge. Each end goes on along its last width of line
// to the strip's end and that fifth, so that its full width meets the loop
// and its round end laps over it. 'edges' holds the strip's outline.
void reachLoops(ToolpathProcessor::Midline &line, const SegmentTree &edges, double W)
{
  std::vector<v2i> &samples = line.samples.points;
  if (line.closed || samples.size() < 2 || line.points.size() < 2) {
    return;
  }
  for (int side = 0; side < 2; ++side) {
    const size_t end = side == 0 ? 0 : samples.size() - 1;
    const v2d p(double(samples[end].x()), double(samples[end].y()));
    // The direction of its last width of line.
    const v2d u = endDirection(samples, side, W);
    if (u.x() == 0.0 && u.y() == 0.0) {
      continue;
    }
    // From a width back (an end whose last samples reach past the strip's
    // end comes back to it) to three quarters of a width and half the
    // strip's width past the end (a round end reaches half the strip's width
    // there past its last samples, which stop where the probes along its
    // outline happen to fall: a quarter of a width more finds its end
    // whichever way the strip lies; more would reach across a junction).
    // The width there, not the line's mean: a strip that widens to a round
    // end (a teardrop's middle) ends half its end's width past them.
    const v2d from = p - u * W;
    const bool measured = line.samples.widths.size() == samples.size();
    const double wide = std::max(line.average * W, measured ? line.samples.widths[end] : 0.0);
    const v2d far = p + u * (0.75 * W + 0.5 * wide);
    v2d hit;
    const double ahead = firstHit(edges, from, far, hit) ? (hit.x() - p.x()) * u.x() + (hit.y() - p.y()) * u.y() : 0.5 * W;
    const double run = ahead + 0.2 * W;
    const v2i moved(int32_t(std::llround(p.x() + run * u.x())), int32_t(std::llround(p.y() + run * u.y())));
    samples[end] = moved;
    (side == 0 ? line.points.front() : line.points.back()) = moved;
  }
}

// A ring or a strip laid as one line at most this many widths wide; a wider
// one is laid as lines side by side.
constexpr double k_WidestLine = 1.5;
// A whole ring narrower than this many widths is no line of its own.
constexpr double k_NarrowestRing = 0.75;

// The centre lines of round(average) lines side by side that share a strip
// of 'average' widths W along its midline 'points' (a closed one repeats its
// first point last): each offset from the midline by its place across the
// strip, a closed one as a ring, an open one vertex by vertex along the
// midline's normals. Left empty when a ring's offset does not give exactly
// one contour (a ring too small to shrink that far).
void linesSideBySide(const std::vector<v2i> &points, bool closed, double average, double W, ClipperLib::Paths &lines)
{
  lines.clear();
  const int n = int(std::lround(average));
  if (n < 2 || points.size() < (closed ? 4u : 2u)) {
    return;
  }
  ClipperLib::Path midline = toClipper(points);
  if (closed) {
    midline.pop_back();
  }
  // The unit normal at each vertex of an open midline, lengthened at a bend
  // so that the offset lines keep their distance (at most twice). The
  // directions come from the midline's points half a width back along it
  // and half a width on (its ends where it ends): closely spaced vertices,
  // as at a finely divided round end, turn the offsets no more than the
  // line itself turns over a width.
  std::vector<v2d> normals;
  if (!closed) {
    const size_t m = points.size();
    auto unit = [](const v2d &a, const v2d &b) {
      const v2d d = b - a;
      const double l = std::hypot(d.x(), d.y());
      return l > 0.0 ? d * (1.0 / l) : v2d(0.0, 0.0);
    };
    const std::vector<double> along = lengthsAlong(points);
    for (size_t i = 0; i < m; ++i) {
      const v2d here(double(points[i].x()), double(points[i].y()));
      const v2d back = pointAlong(points, along, along[i] - 0.5 * W);
      const v2d on = pointAlong(points, along, along[i] + 0.5 * W);
      v2d before = unit(back, here);
      v2d after = unit(here, on);
      if (i == 0) {
        before = after;
      } else if (i + 1 == m) {
        after = before;
      }
      v2d t = before + after;
      const double l = std::hypot(t.x(), t.y());
      t = l > 0.0 ? t * (1.0 / l) : before;
      const double c = std::max(0.5, t.x() * before.x() + t.y() * before.y());
      normals.emplace_back(-t.y() / c, t.x() / c);
    }
  }
  const double each = average / double(n) * W;
  for (int i = 0; i < n; ++i) {
    const double offset = (double(i) - 0.5 * double(n - 1)) * each;
    if (!closed) {
      ClipperLib::Path line;
      for (size_t k = 0; k < points.size(); ++k) {
        line.emplace_back(std::llround(double(points[k].x()) + offset * normals[k].x()),
                          std::llround(double(points[k].y()) + offset * normals[k].y()));
      }
      lines.push_back(std::move(line));
      continue;
    }
    ClipperLib::Paths ring;
    if (offset == 0.0) {
      ring.push_back(midline);
    } else {
      PathTools::offsetContours({midline}, float(offset), ring, ClipperLib::jtRound, PathTools::e_ArcTolerance);
    }
    if (ring.size() != 1) {
      lines.clear();
      return;
    }
    lines.push_back(std::move(ring.front()));
  }
}

// The ends of open lines side by side in a strip between loops: each line
// lays its share of the strip, the band 'each' wide along it, so where the
// strip ends at the region's outline (towards the loops) a line ends where
// its band of the region ends on average, not where the middle line and its
// run on end (at a round end, a line off the middle leaves the strip
// sooner). 'lines' reach as far as the middle line after its run on
// ('midline', see reachLoops); 'inner' are the same lines before it. From a
// width back from its end before the run on (at most half the line), an end
// takes the area of the region in its band up to its end after the run on
// and ends that area over 'each' along. An end whose middle line stops
// inside the region (where the strip meets the rest of it), whose band the
// region fills or whose band lies off the region keeps its run on. So does
// an end that is not round: where the lines meet the outline ('edges') on
// average no sooner than the middle line met it, the strip ends flat or
// against what juts into it (the turn of a ring or a line's round end,
// whose plastic the region's outline overstates), not in a round end of its
// own.
void endWithTheirShares(ClipperLib::Paths &lines, const ClipperLib::Paths &inner, const std::vector<v2i> &midline,
                        const std::vector<v2i> &unextended, const SegmentTree &edges, const ClipperLib::Paths &region,
                        double each, double W)
{
  // Which ends of the strip end at the region's outline in a round end: there
  // the middle line ran on past it, and the lines beside it meet the
  // outline sooner than it did (a fifth of a width short of its end, see
  // reachLoops).
  bool atOutline[2];
  for (int side = 0; side < 2; ++side) {
    const v2i &m = side == 0 ? midline.front() : midline.back();
    atOutline[side] = !PathTools::isInside(ClipperLib::IntPoint(m.x(), m.y()), region, false);
    if (!atOutline[side]) {
      continue;
    }
    const v2i &start = side == 0 ? unextended.front() : unextended.back();
    const v2d d(double(m.x() - start.x()), double(m.y() - start.y()));
    const double l = std::hypot(d.x(), d.y());
    const v2d middle = v2d(double(m.x()), double(m.y())) - (l > 0.0 ? d * (0.2 * W / l) : v2d(0.0, 0.0));
    double sooner = 0.0;
    int hits = 0;
    for (size_t i = 0; i < lines.size() && i < inner.size(); ++i) {
      if (lines[i].size() < 2 || inner[i].size() != lines[i].size()) {
        continue;
      }
      const size_t end = side == 0 ? 0 : lines[i].size() - 1;
      const v2d p(double(inner[i][end].X), double(inner[i][end].Y));
      const v2d e(double(lines[i][end].X), double(lines[i][end].Y));
      const double run = std::hypot(e.x() - p.x(), e.y() - p.y());
      if (!(run > 0.0)) {
        continue;
      }
      const v2d u = (e - p) * (1.0 / run);
      const v2d from = p - u * W;
      const v2d to = e + u * W;
      v2d hit;
      if (firstHit(edges, from, to, hit)) {
        sooner += ((middle.x() - hit.x()) * u.x() + (middle.y() - hit.y()) * u.y());
        ++hits;
      }
    }
    atOutline[side] = hits == 0 || sooner > 0.05 * W * double(hits);
  }
  for (size_t i = 0; i < lines.size() && i < inner.size(); ++i) {
    ClipperLib::Path &line = lines[i];
    const ClipperLib::Path &before = inner[i];
    if (line.size() < 2 || before.size() != line.size()) {
      continue;
    }
    const double back = std::min(W, 0.5 * PathTools::totalPathsLength({before}));
    // Each end's new point and how many of the points next to it go.
    v2d ends[2];
    bool moves[2] = {false, false};
    size_t drop[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const size_t end = side == 0 ? 0 : line.size() - 1;
      const v2d p(double(before[end].X), double(before[end].Y));
      const v2d e(double(line[end].X), double(line[end].Y));
      const double run = std::hypot(e.x() - p.x(), e.y() - p.y());
      if (!atOutline[side] || !(run > 0.0)) {
        continue;
      }
      const v2d u = (e - p) * (1.0 / run);
      const v2d n(-u.y() * 0.5 * each, u.x() * 0.5 * each);
      const v2d s = p - u * back;
      const double reach = back + run;
      const v2d corners[4] = {s - n, e - n, e + n, s + n};
      const double along = std::abs(PathTools::areaWithin(region, corners)) / each;
      if (along >= reach || along < back - 0.5 * W) {
        continue;
      }
      moves[side] = true;
      ends[side] = s + u * along;
      // The points between that lie past the new end.
      for (size_t k = 1; k + 1 < line.size(); ++k) {
        const ClipperLib::IntPoint &v = line[side == 0 ? k : line.size() - 1 - k];
        if ((double(v.X) - s.x()) * u.x() + (double(v.Y) - s.y()) * u.y() < along) {
          break;
        }
        drop[side] = k;
      }
    }
    if (!moves[0] && !moves[1]) {
      continue;
    }
    const size_t inside = line.size() - 2;
    drop[1] = std::min(drop[1], inside - std::min(drop[0], inside));
    ClipperLib::Path kept;
    auto at = [](const v2d &q) { return ClipperLib::IntPoint(std::llround(q.x()), std::llround(q.y())); };
    kept.push_back(moves[0] ? at(ends[0]) : line.front());
    kept.insert(kept.end(), line.begin() + std::ptrdiff_t(1 + drop[0]), line.end() - std::ptrdiff_t(1 + drop[1]));
    kept.push_back(moves[1] ? at(ends[1]) : line.back());
    line.swap(kept);
  }
}

} // namespace

ClipperLib::Paths ToolpathProcessor::fitSinglePaths(int, int32_t brush, const ToolpathNode::Ptr &node, bool cover,
                                                    bool fallback, std::vector<Strip> *strips)
{
  const ClipperLib::Paths &region = fallback ? node->fallback_surface : node->surface;
  const BrushSettingsFDM &rec = m_Metrics->brushes[size_t(brush)];
  const int32_t extruder = node->extruder;
  const float W = m_Metrics->extruderWidthInUnits(extruder);
  const float mmPerInt = m_Metrics->xy_mm_per_int;
  const float radius = m_Metrics->nozzle_diameter_mm[extruder] * 0.5f;
  const int64_t minArea = int64_t((radius * radius) / (mmPerInt * mmPerInt));

  // The thin part: what an opening by 2 W removes.
  ClipperLib::Paths thick = region;
  PathTools::openingOffset(thick, 2.0f * W, 2.2f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  ClipperLib::Paths thin;
  PathTools::differenceContours(region, thick, thin, ClipperLib::pftPositive);
  ClipperLib::CleanPolygons(thin, PathTools::e_CleanDistance);
  if (std::llabs(PathTools::totalArea(thin)) < minArea) {
    return region;
  }

  // Covers: slivers narrower than the filter are left unprinted.
  ClipperLib::Paths covered;
  if (cover) {
    const float D = rec.cover_filter_diameter_mm / mmPerInt;
    if (D > 0.0f) {
      ClipperLib::Paths opened = thin;
      PathTools::openingOffset(opened, D, D, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      PathTools::differenceContours(thin, opened, covered, ClipperLib::pftPositive);
      thin.swap(opened);
    }
  }

  const float fm = float(brushValueAtLayer("flow_multiplier_", brush));
  const float sf = float(brushValueAtLayer("shell_flow_multiplier_", brush));
  std::vector<Midline> midlines;
  traceMidlines(thin, extruder, midlines);
  // Whether loops stand round the region: between them (where strips are
  // handed on) or inside a brush's shells. Only then do the lines' ends run
  // on to the outline and past it; a region without loops keeps its lines
  // inside.
  const auto shells = m_NumShellsPerBrush.find(brush);
  const bool withinLoops = strips != nullptr || (shells != m_NumShellsPerBrush.end() && shells->second >= 1.0f);
  SegmentTree edges;
  if (withinLoops) {
    edges.insertContours(thin);
  }

  const auto meets = meetingEnds(midlines, double(W));
  for (size_t index = 0; index < midlines.size(); ++index) {
    Midline &line = midlines[index];
    // An open line's flow follows its width without its ends (how finely a
    // round end is divided changes what its samples there measure).
    const double flowWidth = line.closed ? line.average : meanWidthAlong(line.samples, double(W)) / double(W);
    // Where an open line's ends stood before they ran on to the loops.
    std::vector<v2i> unextended;
    if (withinLoops && laid(line.average) && !line.closed && line.points.size() >= 2 &&
        line.samples.points.size() >= 2) {
      unextended = line.points;
      const v2i samplesFront = line.samples.points.front();
      const v2i samplesBack = line.samples.points.back();
      reachLoops(line, edges, double(W));
      // Inside the shells (no strips handed on) an end runs on only where
      // the strip ends at the region's outline, towards the loops; where
      // it meets the rest of the region, the fill there takes it on.
      if (strips == nullptr) {
        for (int side = 0; side < 2; ++side) {
          const v2i &m = side == 0 ? line.points.front() : line.points.back();
          if (PathTools::isInside(ClipperLib::IntPoint(m.x(), m.y()), region, false)) {
            (side == 0 ? line.points.front() : line.points.back()) = side == 0 ? unextended.front() : unextended.back();
            (side == 0 ? line.samples.points.front() : line.samples.points.back()) =
                side == 0 ? samplesFront : samplesBack;
          }
        }
      }
    }
    // Ends that meet another line's end meet it halfway, whether or not the
    // line runs on to the loops elsewhere.
    for (int side = 0; side < 2; ++side) {
      if (const std::optional<v2i> &at = meets[index][size_t(side)]; at && line.points.size() >= 2) {
        (side == 0 ? line.points.front() : line.points.back()) = *at;
        (side == 0 ? line.samples.points.front() : line.samples.points.back()) = *at;
        if (!unextended.empty()) {
          (side == 0 ? unextended.front() : unextended.back()) = *at;
        }
      }
    }
    // A whole ring too narrow for a line near the nozzle's width goes to
    // the loops beside it, where there are loops to take it.
    const bool narrowRing = line.closed && strips != nullptr && line.average < k_NarrowestRing;
    // A ring or a strip too wide for one line, about as wide all along
    // (within half a width): lines of the nozzle's width side by side,
    // sharing its width.
    ClipperLib::Paths sideBySide;
    if (line.average > k_WidestLine && keepsItsWidth(line.samples, line.average * double(W), 0.5 * double(W))) {
      linesSideBySide(line.points, line.closed, line.average, double(W), sideBySide);
      if (!unextended.empty() && !sideBySide.empty()) {
        ClipperLib::Paths inner;
        linesSideBySide(unextended, false, line.average, double(W), inner);
        const double each = line.average / double(sideBySide.size()) * double(W);
        endWithTheirShares(sideBySide, inner, line.points, unextended, edges, region, each, double(W));
      }
    }
    // Laid or not, its strip is kept from the fill.
    if (!laid(line.average) || narrowRing) {
      if (strips != nullptr) {
        strips->push_back(line.samples);
      }
    } else if (!sideBySide.empty()) {
      const double each = flowWidth / double(sideBySide.size());
      const int32_t type = line.closed ? PathType::e_Cover | PathType::e_Shell
                                       : PathType::e_GapFill | (cover ? PathType::e_Cover : 0);
      PathTools::appendPathsFromClipper(sideBySide, node->paths, line.closed, rec.extruder, type,
                                        float(double(line.closed ? sf * fm : fm) * each), rec.speed_multiplier,
                                        m_Tolerance);
    } else if (!keepsItsWidth(line.samples, line.average * double(W), 0.25 * double(W))) {
      // A strip whose width changes: lines that follow it point by point
      // where it is wide enough for one; its stretches too narrow for a line
      // go to the loops beside it.
      for (const auto &[run, wide] : runsByWidth(line.samples, line.closed, ToolpathProcessor::k_ThinnestStrip * W)) {
        const bool loop = line.closed && run.points.size() == line.samples.points.size();
        if (!wide) {
          if (strips != nullptr) {
            strips->push_back(run);
          }
        } else if (run.points.size() >= 2) {
          ThinWallNetwork::Stroke stroke;
          for (const v2i &p : run.points) {
            stroke.points.emplace_back(double(p.x()), double(p.y()));
          }
          stroke.widths = run.widths;
          stroke.loop = loop;
          const double flow = loop ? double(sf * fm) : double(fm);
          const Path::Ptr path = thinWallPath(stroke, double(W), flow, rec.speed_multiplier, rec.extruder, 0, true);
          if (!path.isNull()) {
            path->m_Type = path->isCyclic() ? PathType::e_Cover | PathType::e_Shell
                                            : PathType::e_GapFill | (cover ? PathType::e_Cover : 0);
            node->paths.push_back(path);
          }
        }
        stripBand(run, loop, double(W), covered);
      }
      continue;
    } else {
      if (line.closed) {
        node->paths.push_back(Path::Ptr(new Path(line.points, PathType::e_Cover | PathType::e_Shell, rec.extruder, 0,
                                                 true, float(double(sf * fm) * line.average), rec.speed_multiplier)));
      } else {
        const int32_t type = PathType::e_GapFill | (cover ? PathType::e_Cover : 0);
        node->paths.push_back(Path::Ptr(new Path(line.points, type, rec.extruder, 0, false,
                                                 float(double(fm) * flowWidth), rec.speed_multiplier)));
      }
    }
    ClipperLib::Paths band;
    PathTools::thickenPolylines({toClipper(line.points)}, float(double(W) * line.average / 2.0), band);
    covered.insert(covered.end(), band.begin(), band.end());
  }

  // The rest, without what the paths cover and without slivers.
  ClipperLib::Paths rest;
  PathTools::differenceContours(region, covered, rest, ClipperLib::pftPositive);
  PathTools::openingOffset(rest, 0.25f * W, 0.25f * W, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
  return rest;
}

void ToolpathProcessor::traceMidlines(const ClipperLib::Paths &thinAsGiven, int32_t extruder,
                                      std::vector<Midline> &midlines) const
{
  midlines.clear();
  const float W = m_Metrics->extruderWidthInUnits(extruder);
  ClipperLib::Paths thin;
  thin.reserve(thinAsGiven.size());
  for (const ClipperLib::Path &contour : thinAsGiven) {
    thin.push_back(pastATip(contour, 0.25 * double(W)));
  }
  // Half a width between samples; at least one unit on coarse grids.
  const int64_t step = std::max<int64_t>(1, m_Metrics->extruderWidthInUnitsRounded(extruder) / 2);
  const float mmPerInt = m_Metrics->xy_mm_per_int;
  const float radius = m_Metrics->nozzle_diameter_mm[extruder] * 0.5f;
  const int64_t minArea = int64_t((radius * radius) / (mmPerInt * mmPerInt));

  // Every edge of the thin part, numbered across its contours.
  SegmentTree tree;
  int64_t numEdges = 0;
  for (const ClipperLib::Path &contour : thin) {
    const size_t n = contour.size();
    for (size_t k = 0; k < n; ++k) {
      const ClipperLib::IntPoint &a = contour[k];
      const ClipperLib::IntPoint &b = contour[(k + 1) % n];
      tree.insert(v2i(int32_t(a.X), int32_t(a.Y)), v2i(int32_t(b.X), int32_t(b.Y)), edgeTag(numEdges++));
    }
  }
  // Every edge is probed about every half width: the grid answers the many
  // short probes faster than the tree, with the same hits.
  tree.buildCellIndex();

  const float probeLength = 2.25f * W;
  std::vector<v2d> normals;
  normals.reserve(size_t(numEdges));
  int64_t edge = 0;
  for (const ClipperLib::Path &contour : thin) {
    // Midlines from the walls that face an earlier wall within 2.25 W.
    std::vector<std::vector<v2i>> outlines(1);
    std::vector<double> flows(1, 0.0);
    std::vector<double> flowsMax(1, 0.0);
    std::vector<std::vector<double>> widths(1);
    const size_t n = contour.size();
    bool startHit = false;
    bool endHit = false;
    for (size_t k = 0; k < n; ++k, ++edge) {
      const ClipperLib::IntPoint &P0 = contour[k];
      const ClipperLib::IntPoint &P1 = contour[(k + 1) % n];
      const double dx = double(P1.X - P0.X);
      const double dy = double(P1.Y - P0.Y);
      const double length = std::sqrt(dx * dx + dy * dy);
      const v2d normal = length > 1e-9 ? v2d(-dy / length, dx / length) : v2d(0.0, 0.0);
      normals.push_back(normal);
      const int64_t m = int64_t(std::ceil(length / double(step)));
      for (int64_t j = 0; j < m; ++j) {
        const float t = float(j) / float(m);
        const float sx = float(P0.X) + t * float(dx);
        const float sy = float(P0.Y) + t * float(dy);
        const float ex = sx + probeLength * float(normal.x());
        const float ey = sy + probeLength * float(normal.y());
        const v2i S(int32_t(std::lround(sx)), int32_t(std::lround(sy)));
        const v2i E(int32_t(std::lround(ex)), int32_t(std::lround(ey)));
        v2d H;
        void *data = nullptr;
        bool hit = tree.firstIntersection(S, E, H, &data, edgeTag(edge));
        if (hit) {
          const int64_t other = static_cast<int64_t>(reinterpret_cast<intptr_t>(data));
          hit = other < edge;
          if (hit) {
            CADMO_ASSERT(other >= 0 && other < int64_t(normals.size()));
            const v2d &facing = normals[size_t(other)];
            hit = std::abs(facing.x() * normal.x() + facing.y() * normal.y()) > 0.7;
          }
        }
        if (k == 0 && j == 0) {
          startHit = hit;
        }
        endHit = hit;
        if (hit) {
          const double mx = (double(sx) + H.x()) / 2.0;
          const double my = (double(sy) + H.y()) / 2.0;
          outlines.back().push_back(v2i(int32_t(mx), int32_t(my)));
          const double w = std::hypot(double(sx) - H.x(), double(sy) - H.y()) / double(W);
          widths.back().push_back(w * double(W));
          flows.back() += w;
          flowsMax.back() = std::max(flowsMax.back(), w);
        } else if (!outlines.back().empty()) {
          outlines.emplace_back();
          flows.push_back(0.0);
          flowsMax.push_back(0.0);
          widths.emplace_back();
        }
      }
    }
    CADMO_ASSERT(outlines.size() == flows.size());
    CADMO_ASSERT(outlines.size() == flowsMax.size());
    // A run that goes on round the contour's start is one run.
    if (startHit && endHit && outlines.size() > 1 && !outlines.back().empty()) {
      outlines.back().insert(outlines.back().end(), outlines.front().begin(), outlines.front().end());
      widths.back().insert(widths.back().end(), widths.front().begin(), widths.front().end());
      flows.back() += flows.front();
      flowsMax.back() = std::max(flowsMax.back(), flowsMax.front());
      outlines.front().swap(outlines.back());
      widths.front().swap(widths.back());
      std::swap(flows.front(), flows.back());
      std::swap(flowsMax.front(), flowsMax.back());
      outlines.pop_back();
      widths.pop_back();
      flows.pop_back();
      flowsMax.pop_back();
    }

    for (size_t p = 0; p < outlines.size(); ++p) {
      const std::vector<v2i> &polyline = outlines[p];
      if (polyline.size() < 2) {
        continue;
      }
      std::vector<v2i> points;
      Cadmo::Geometry::Contour::simplifyPolyline(polyline, points, float(m_Tolerance));
      if (points.size() < 2) {
        continue;
      }
      Midline line;
      line.samples.points = polyline;
      line.samples.widths = widths[p];
      line.average = flows[p] / double(polyline.size());
      line.widest = flowsMax[p];
      const double gx = double(points.back().x()) - double(points.front().x());
      const double gy = double(points.back().y()) - double(points.front().y());
      line.closed = std::sqrt(gx * gx + gy * gy) < 2.0 * double(W);
      if (!line.closed) {
        dropHooks(line.samples, double(W));
        if (line.samples.points.size() != polyline.size()) {
          Cadmo::Geometry::Contour::simplifyPolyline(line.samples.points, points, float(m_Tolerance));
          double sum = 0.0;
          for (const double w : line.samples.widths) {
            sum += w / double(W);
          }
          line.average = sum / double(line.samples.widths.size());
        }
      }
      if (line.closed) {
        // A midline that closes on itself: a ring, when it encloses more
        // than the nozzle's disc.
        if (!(std::abs(polygonArea(points)) > double(minArea))) {
          continue;
        }
        points.push_back(points.front());
      }
      line.points = std::move(points);
      midlines.push_back(std::move(line));
    }
  }
}
