#include "ThinWallChains.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <utility>

namespace ThinWallNetwork {

namespace {

using Key = std::pair<int64_t, int64_t>;

// Points that are one (copied from one another, or a crossing's middle) to
// an eighth of a unit.
Key keyOf(const v2d &p) { return {std::llround(p.x() * 8.0), std::llround(p.y() * 8.0)}; }

double distance(const v2d &a, const v2d &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// A stroke's polyline as the graph walks it: its points, and between the two
// points of a stretch gone over without feeding, that stretch's middle (where
// it crosses the line it goes over).
std::vector<v2d> walkedPoints(const Stroke &s)
{
  std::vector<v2d> points;
  for (size_t i = 0; i < s.points.size(); ++i) {
    if (i > 0 && s.widths[i] == 0.0 && s.widths[i - 1] == 0.0 && distance(s.points[i - 1], s.points[i]) > 0.0) {
      points.push_back((s.points[i - 1] + s.points[i]) * 0.5);
    }
    points.push_back(s.points[i]);
  }
  return points;
}

// The network of the strokes' middle lines between the points where they
// meet (their ends, and points two of them share).
struct Network
{
  struct Edge
  {
    int to;
    double length;
    int stroke;          // whose walked points run from 'first' to 'last'
    size_t first, last;  // (last < first: walked backwards)
  };
  std::vector<std::vector<Edge>> edges;
  std::vector<v2d> position;
  std::vector<std::vector<v2d>> walked; // per stroke
  std::map<Key, int> nodeOf;

  int node(const v2d &p)
  {
    const auto [it, added] = nodeOf.emplace(keyOf(p), int(position.size()));
    if (added) {
      position.push_back(p);
      edges.emplace_back();
    }
    return it->second;
  }
};

Network buildNetwork(const std::vector<Stroke> &strokes, const std::vector<std::vector<v2d>> &ways)
{
  Network net;
  std::map<Key, std::set<int>> strokesAt;
  for (size_t i = 0; i < strokes.size(); ++i) {
    net.walked.push_back(walkedPoints(strokes[i]));
    for (const v2d &p : net.walked.back()) {
      strokesAt[keyOf(p)].insert(int(i));
    }
  }
  for (const Stroke &s : strokes) {
    net.node(s.points.front());
    net.node(s.points.back());
  }
  // A way is walked round from a point a stroke ends at, back to it.
  for (const std::vector<v2d> &way : ways) {
    const auto from = std::find_if(way.begin(), way.end(),
                                   [&](const v2d &p) { return net.nodeOf.count(keyOf(p)) != 0; });
    if (from == way.end()) {
      continue;
    }
    std::vector<v2d> round(from, way.end());
    round.insert(round.end(), way.begin(), from + 1);
    net.walked.push_back(std::move(round));
  }
  for (const auto &[key, which] : strokesAt) {
    if (which.size() < 2) {
      continue;
    }
    // The point itself, from the first stroke holding it.
    for (const v2d &p : net.walked[size_t(*which.begin())]) {
      if (keyOf(p) == key) {
        net.node(p);
        break;
      }
    }
  }
  for (size_t i = 0; i < net.walked.size(); ++i) {
    const std::vector<v2d> &w = net.walked[i];
    int from = -1;
    size_t fromIndex = 0;
    double along = 0.0;
    for (size_t k = 0; k < w.size(); ++k) {
      if (k > 0) {
        along += distance(w[k - 1], w[k]);
      }
      const auto found = net.nodeOf.find(keyOf(w[k]));
      if (found == net.nodeOf.end()) {
        continue;
      }
      const int at = found->second;
      if (from >= 0 && at != from) {
        net.edges[size_t(from)].push_back({at, along, int(i), fromIndex, k});
        net.edges[size_t(at)].push_back({from, along, int(i), k, fromIndex});
      }
      from = at;
      fromIndex = k;
      along = 0.0;
    }
  }
  return net;
}

// Appends 'next' to 'line', laid from its end 'fromBack', after the way
// 'route' (from the line's last point to next's first) gone over without
// feeding.
void append(Stroke &line, Stroke next, bool fromBack, const std::vector<v2d> &route)
{
  if (fromBack) {
    std::reverse(next.points.begin(), next.points.end());
    std::reverse(next.widths.begin(), next.widths.end());
  }
  if (line.points.empty()) {
    line = std::move(next);
    return;
  }
  if (route.size() >= 2) {
    line.points.insert(line.points.end(), route.begin(), route.end());
    line.widths.insert(line.widths.end(), route.size(), 0.0);
  }
  line.points.insert(line.points.end(), next.points.begin(), next.points.end());
  line.widths.insert(line.widths.end(), next.widths.begin(), next.widths.end());
}

} // namespace

std::vector<Stroke> chainStrokes(std::vector<Stroke> strokes, double limit,
                                 const std::vector<std::vector<v2d>> &ways)
{
  std::vector<Stroke> out;
  std::vector<Stroke> open;
  // A loop that meets another stroke is laid from a point it shares with
  // one, round to it again.
  std::map<Key, std::set<size_t>> strokesAt;
  for (size_t i = 0; i < strokes.size(); ++i) {
    for (const v2d &p : walkedPoints(strokes[i])) {
      strokesAt[keyOf(p)].insert(i);
    }
  }
  for (Stroke &s : strokes) {
    if (s.loop && s.points.size() >= 2 && limit > 0.0) {
      for (size_t k = 0; k < s.points.size(); ++k) {
        if (strokesAt[keyOf(s.points[k])].size() < 2) {
          continue;
        }
        s.openAt(k);
        break;
      }
    }
    if (s.loop || s.points.size() < 2) {
      out.push_back(std::move(s));
    } else {
      open.push_back(std::move(s));
    }
  }
  if (open.size() < 2 || !(limit > 0.0)) {
    out.insert(out.end(), open.begin(), open.end());
    return out;
  }
  Network net = buildNetwork(open, ways);
  const size_t nodes = net.position.size();
  // The unlaid strokes ending at each node: (stroke, its back end).
  std::vector<std::vector<std::pair<int, bool>>> endsAt(nodes);
  for (size_t i = 0; i < open.size(); ++i) {
    endsAt[size_t(net.node(open[i].points.front()))].emplace_back(int(i), false);
    endsAt[size_t(net.node(open[i].points.back()))].emplace_back(int(i), true);
  }
  std::vector<char> laid(open.size(), 0);
  std::vector<double> reach(nodes, 0.0);
  std::vector<size_t> seen(nodes, 0);
  std::vector<const Network::Edge *> via(nodes, nullptr);
  std::vector<int> previous(nodes, -1);
  size_t search = 0;
  size_t left = open.size();
  while (left > 0) {
    // A line starts at a free end (a node on one stroke alone) where there
    // is one, else at the first stroke left.
    int first = -1;
    bool firstBack = false;
    for (size_t i = 0; i < open.size() && first < 0; ++i) {
      if (laid[i] != 0) {
        continue;
      }
      for (const bool back : {false, true}) {
        const int n = net.node(back ? open[i].points.back() : open[i].points.front());
        if (net.edges[size_t(n)].size() <= 1) {
          first = int(i);
          firstBack = back;
          break;
        }
      }
    }
    if (first < 0) {
      first = int(std::find(laid.begin(), laid.end(), 0) - laid.begin());
    }
    Stroke line;
    int at = first;
    bool back = firstBack;
    std::vector<v2d> route;
    for (;;) {
      laid[size_t(at)] = 1;
      --left;
      append(line, open[size_t(at)], back, route);
      // The nearest unlaid end along the network, within the limit.
      const int start = net.node(line.points.back());
      ++search;
      using Item = std::pair<double, int>;
      std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
      reach[size_t(start)] = 0.0;
      seen[size_t(start)] = search;
      previous[size_t(start)] = -1;
      queue.push({0.0, start});
      int found = -1, target = -1;
      bool targetBack = false;
      while (!queue.empty() && found < 0) {
        const auto [d, n] = queue.top();
        queue.pop();
        if (d > reach[size_t(n)] || d > limit) {
          continue;
        }
        for (const auto &[stroke, end] : endsAt[size_t(n)]) {
          if (laid[size_t(stroke)] == 0 && (target < 0 || stroke < target)) {
            target = stroke;
            targetBack = end;
          }
        }
        if (target >= 0) {
          found = n;
          break;
        }
        for (const Network::Edge &e : net.edges[size_t(n)]) {
          const double to = d + e.length;
          if (to <= limit && (seen[size_t(e.to)] != search || to < reach[size_t(e.to)])) {
            seen[size_t(e.to)] = search;
            reach[size_t(e.to)] = to;
            previous[size_t(e.to)] = n;
            via[size_t(e.to)] = &e;
            queue.push({to, e.to});
          }
        }
      }
      if (found < 0) {
        break;
      }
      // The way there, from the line's end.
      route.clear();
      for (int n = found; n != start; n = previous[size_t(n)]) {
        const Network::Edge &e = *via[size_t(n)];
        const std::vector<v2d> &w = net.walked[size_t(e.stroke)];
        // Walked from e.first to e.last, stored backwards.
        if (e.first <= e.last) {
          for (size_t k = e.last; k > e.first; --k) {
            route.push_back(w[k]);
          }
        } else {
          for (size_t k = e.last; k < e.first; ++k) {
            route.push_back(w[k]);
          }
        }
      }
      route.push_back(line.points.back());
      std::reverse(route.begin(), route.end());
      at = target;
      back = targetBack;
    }
    out.push_back(std::move(line));
  }
  return out;
}

} // namespace ThinWallNetwork
