// Travels of a layer: the obstacles, the detour search around them, the
// retraction rule, the insertion of the ordered paths with their travels, and
// the tools of tool-less paths after the final reversal.
#include <algorithm>
#include <cmath>

#include "Cadmo/Errors/Assert.h"

#include "MetricsFDM.h"
#include "PathToolsOffset.h"
#include "PathToolsQuery.h"
#include "PathToolsSplit.h"
#include "PathOrdering.h"
#include "SlicerThreads.h"
#include "ToolpathProcessor.h"

namespace {

// The work of a layer's travels is counted as travels times obstacle edges;
// a thread gets at least this much, or the layer's travels are routed on
// one. The grid of the obstacles' edges keeps a probe to the cells about it,
// and a thread started for less work costs more than it saves.
constexpr size_t k_TravelWorkPerThread = 80000;
// The travels of the layers ordered one after the other wait to be routed
// together, as many layers as this per thread, or until their obstacles
// hold this many points.
constexpr size_t k_TravelLayersPerThread = 2;
constexpr size_t k_TravelPointsPending = size_t(1) << 21;

ClipperLib::IntPoint ip(const v2i &p) { return ClipperLib::IntPoint(p[0], p[1]); }

double dist(const v2d &a, const v2d &b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }
v2d vd(const v2i &p) { return v2d(double(p[0]), double(p[1])); }
v2i nearest(const v2d &p) { return v2i(int32_t(std::lround(p[0])), int32_t(std::lround(p[1]))); }

bool notSet1(void *data)
{
  int32_t set, polygon, vertex;
  TravelObstacles::unpack(data, set, polygon, vertex);
  return set != 1;
}

double pathLength(const std::vector<v2i> &v)
{
  double len = 0.0;
  for (size_t i = 1; i < v.size(); ++i) {
    len += dist(vd(v[i - 1]), vd(v[i]));
  }
  return len;
}

Path::Ptr travelPath(const std::vector<v2i> &points, int32_t tool, int32_t type)
{
  return Path::Ptr(new Path(points, type, tool, -1, false));
}

} // namespace

void ToolpathProcessor::buildObstacles(const ToolpathNode::Ptr &root, const ClipperLib::Paths &topCovers,
                                       TravelObstacles &obstacles) const
{
  const float w = m_MaxNozzleWidth;
  for (const ToolpathNode::Ptr &group : root->children) {
    for (const ToolpathNode::Ptr &island : group->children) {
      for (const Path::Ptr &path : island->paths) {
        if ((path->m_Type & PathType::e_Perimeter) == 0 || path->outline().size() < 3) {
          continue;
        }
        ClipperLib::Path poly;
        for (const v2i &v : path->outline()) {
          poly.push_back(ip(v));
        }
        ClipperLib::Paths one = {poly};
        PathTools::simplifyContours(one, 0.25f * w);
        ClipperLib::Path &s = one.front();
        if (s.size() > 1 && s.front() == s.back()) {
          s.pop_back();
        }
        if (s.size() >= 3) {
          obstacles.sets[0].push_back(s);
        }
      }
    }
  }
  PathTools::offsetContours(obstacles.sets[0], -0.75f * w, obstacles.sets[1], ClipperLib::jtMiter,
                            PathTools::e_ArcTolerance);
  PathTools::offsetContours(obstacles.sets[0], 2.0f * w, obstacles.sets[2], ClipperLib::jtMiter,
                            PathTools::e_ArcTolerance);
  if (m_Metrics->travel_avoid_top_covers) {
    obstacles.sets[3] = topCovers;
  }
  obstacles.buildTree();
}

void ToolpathProcessor::updateSupportArea(ToolpathProcessingState &state, int L) const
{
  const std::vector<SliceRegions> &slices = *state.slices;
  const int n = int(slices.size());
  ClipperLib::Clipper clipper;
  if (state.supportAreaLayer == L + 1 && L + 1 < n) {
    clipper.AddPaths(state.supportArea, ClipperLib::ptSubject, true);
    for (const auto &entry : slices[size_t(L + 1)]) {
      clipper.AddPaths(entry.second, ClipperLib::ptSubject, true);
    }
  } else {
    for (int k = L + 1; k < n; ++k) {
      for (const auto &entry : slices[size_t(k)]) {
        clipper.AddPaths(entry.second, ClipperLib::ptSubject, true);
      }
    }
  }
  ClipperLib::Paths area;
  clipper.Execute(ClipperLib::ctUnion, area, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  state.supportArea.swap(area);
  state.supportAreaLayer = L;
}

void ToolpathProcessor::buildMatter(const ToolpathNode::Ptr &root, const SliceRegions &slice,
                                    TravelObstacles &obstacles, const ClipperLib::Paths &supportArea,
                                    MatterRegion::Kept *kept) const
{
  // Bands half a nozzle width to each side of the paths printed off the part.
  const uint32_t offPart = PathType::e_Support | PathType::e_Brim | PathType::e_Shield | PathType::e_Raft;
  ClipperLib::ClipperOffset bands(PathTools::e_MiterLimit, m_Tolerance);
  bool any = false;
  bool supports = false;
  std::vector<const ToolpathNode *> pending = {root.get()};
  while (!pending.empty()) {
    const ToolpathNode *node = pending.back();
    pending.pop_back();
    for (const Path::Ptr &path : node->paths) {
      if ((uint32_t(path->m_Type) & offPart) == 0 || path->outline().empty()) {
        continue;
      }
      ClipperLib::Path line;
      line.reserve(path->outline().size());
      for (const v2i &v : path->outline()) {
        line.push_back(ip(v));
      }
      bands.AddPath(line, ClipperLib::jtRound, path->isCyclic() ? ClipperLib::etClosedLine : ClipperLib::etOpenRound);
      any = true;
      supports = supports || (path->m_Type & PathType::e_Support) != 0;
    }
    for (const ToolpathNode::Ptr &child : node->children) {
      pending.push_back(child.get());
    }
  }
  ClipperLib::Paths contours;
  for (const auto &entry : slice) {
    contours.insert(contours.end(), entry.second.begin(), entry.second.end());
  }
  if (any) {
    ClipperLib::Paths swept;
    bands.Execute(swept, 0.5 * double(m_MaxNozzleWidth));
    contours.insert(contours.end(), swept.begin(), swept.end());
  }
  MatterRegion::Kept fresh;
  obstacles.matter = MatterRegion::unite(std::move(contours), kept != nullptr ? *kept : fresh);
  if (supports) {
    // The same with the lines' middle only, for the hops between supports.
    ClipperLib::Paths core;
    bands.Execute(core, 0.25 * double(m_MaxNozzleWidth));
    ClipperLib::Clipper narrow;
    for (const auto &entry : slice) {
      narrow.AddPaths(entry.second, ClipperLib::ptSubject, true);
    }
    narrow.AddPaths(core, ClipperLib::ptSubject, true);
    narrow.AddPaths(supportArea, ClipperLib::ptSubject, true);
    narrow.Execute(ClipperLib::ctUnion, obstacles.hopMatter, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  }
}

bool ToolpathProcessor::findTravelPath(int, const v2i &from, const v2i &to, const TravelObstacles &obstacles,
                                       std::vector<v2i> &travel) const
{
  const double w = m_MaxNozzleWidth;
  const double pen = 25.0 * w;
  travel.clear();
  auto straight = [&](bool crossed) {
    travel = {from, to};
    return crossed;
  };
  auto probe = [&](const v2i &c, const v2i &t) {
    const float dx = float(t[0]) - float(c[0]), dy = float(t[1]) - float(c[1]);
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0.0f) {
      return c;
    }
    const float step = 0.1f * std::min(len, float(w));
    return v2i(int32_t(std::lround(float(c[0]) + step * dx / len)), int32_t(std::lround(float(c[1]) + step * dy / len)));
  };
  auto inSet3 = [&](const v2i &p) { return !obstacles.sets[3].empty() && PathTools::isInside(ip(p), obstacles.sets[3], false); };
  const v2i p = probe(from, to);
  v2d hit;
  void *data = nullptr;
  const bool hit1 = obstacles.tree.firstIntersection(p, to, hit, &data, std::nullopt, notSet1);
  const bool inside = !m_Metrics->travel_straight && inSet3(p);
  if (m_Metrics->travel_straight || (!hit1 && !inside)) {
    return straight(hit1);
  }
  if (!obstacles.tree.firstIntersection(p, to, hit, &data)) {
    return straight(false);
  }
  // The first edge in the way is the one the destination lies on (within 2
  // units, as for the probes of the search): the straight move reaches it.
  // Searching from that hit would only walk round the obstacle back to it.
  const v2i reached = nearest(hit);
  if (std::abs(reached[0] - to[0]) <= 2 && std::abs(reached[1] - to[1]) <= 2) {
    return straight(true);
  }
  // A node is a vertex of an obstacle polygon (set, polygon, vertex, 0) or
  // the point where a probe met the edge from that vertex to the next one
  // (set, polygon, vertex, 1); it is numbered 2 * (the vertex's number) +
  // that last flag. The destination is numbered after them all.
  struct Node
  {
    int32_t set, polygon, vertex, onEdge;
    uint32_t id;
  };
  const uint32_t destId = 2 * obstacles.vertexCount;
  const Node destNode{-2, -2, -2, -2, destId};
  struct Entry
  {
    double cost;
    Node node;
    v2i point;
  };
  const auto costlier = [](const Entry &a, const Entry &b) { return a.cost > b.cost; };
  // The best cost and the predecessor of each node, by number, valid where
  // stamped with this search's mark; kept per thread from one search to the
  // next, so that a search touches only the nodes it reaches.
  struct Scratch
  {
    std::vector<uint32_t> stamp;
    std::vector<double> best;
    std::vector<uint32_t> pred; // the predecessor's number, or k_Start
    std::vector<v2i> predPoint;
    std::vector<Entry> heap;
    uint32_t mark = 0;
  };
  static constexpr uint32_t k_Start = 0xffffffffu;
  thread_local Scratch scratch;
  const size_t nodes = size_t(destId) + 1;
  if (scratch.stamp.size() < nodes || scratch.stamp.size() > 4 * nodes + 4096 || ++scratch.mark == 0) {
    scratch.stamp.assign(nodes, 0);
    scratch.best.resize(nodes);
    scratch.pred.resize(nodes);
    scratch.predPoint.resize(nodes);
    scratch.best.shrink_to_fit();
    scratch.pred.shrink_to_fit();
    scratch.predPoint.shrink_to_fit();
    scratch.stamp.shrink_to_fit();
    scratch.mark = 1;
  }
  const uint32_t mark = scratch.mark;
  std::vector<Entry> &heap = scratch.heap;
  heap.clear();
  auto vertexOf = [&](int32_t s, int32_t pl, int32_t v) {
    const ClipperLib::IntPoint &q = obstacles.sets[s][size_t(pl)][size_t(v)];
    return v2i(int32_t(q.X), int32_t(q.Y));
  };
  auto nodeOf = [&](int32_t s, int32_t pl, int32_t v, int32_t onEdge) {
    return Node{s, pl, v, onEdge, 2 * obstacles.vertexNumber(s, pl, v) + uint32_t(onEdge)};
  };
  // The node of a hit at 'point' on the edge of data d: the edge's first
  // vertex when it is that point.
  auto hitNode = [&](void *d, const v2i &point) {
    int32_t s, pl, v;
    TravelObstacles::unpack(d, s, pl, v);
    return nodeOf(s, pl, v, point == vertexOf(s, pl, v) ? 0 : 1);
  };
  // The cost of reaching the hit H of an edge (data d) from c, the probe
  // start being q.
  auto hitCost = [&](const v2i &c, const v2i &q, const v2d &H, void *d) {
    double cost = dist(vd(c), H);
    const v2i mid((q[0] + int32_t(H[0])) / 2, (q[1] + int32_t(H[1])) / 2);
    if (inSet3(mid)) {
      cost *= 100.0;
    }
    int32_t set, polygon, vertex;
    TravelObstacles::unpack(d, set, polygon, vertex);
    if (set == 0) {
      cost += pen;
    }
    return cost;
  };
  auto offer = [&](const Entry &e, uint32_t predId, const v2i &predPoint) {
    const uint32_t id = e.node.id;
    if (scratch.stamp[id] != mark || e.cost < scratch.best[id]) {
      scratch.stamp[id] = mark;
      scratch.best[id] = e.cost;
      scratch.pred[id] = predId;
      scratch.predPoint[id] = predPoint;
      heap.push_back(e);
      std::push_heap(heap.begin(), heap.end(), costlier);
    }
  };
  offer(Entry{hitCost(from, from, hit, data), hitNode(data, nearest(hit)), nearest(hit)}, k_Start, from);
  {
    const double dx = double(to[0]) - from[0], dy = double(to[1]) - from[1];
    const double len = std::hypot(dx, dy);
    if (len > 0.0) {
      const v2i q = nearest(v2d(from[0] - 0.1 * w * dx / len, from[1] - 0.1 * w * dy / len));
      const v2i qb(q[0] + (from[0] - to[0]), q[1] + (from[1] - to[1]));
      v2d backHit;
      void *backData = nullptr;
      if (obstacles.tree.firstIntersection(q, qb, backHit, &backData)) {
        offer(Entry{hitCost(from, from, backHit, backData), hitNode(backData, nearest(backHit)), nearest(backHit)},
              k_Start, from);
      }
    }
  }
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), costlier);
    const Entry cur = heap.back();
    heap.pop_back();
    const uint32_t curId = cur.node.id;
    CADMO_ASSERT(scratch.stamp[curId] == mark);
    if (cur.cost > scratch.best[curId]) {
      continue;
    }
    if (curId == destId) {
      std::vector<v2i> route = {to};
      uint32_t k = destId;
      while (true) {
        CADMO_ASSERT(scratch.stamp[k] == mark);
        const uint32_t P = scratch.pred[k];
        if (P == k_Start) {
          break;
        }
        CADMO_ASSERT(P != k);
        route.push_back(scratch.predPoint[k]);
        k = P;
      }
      route.push_back(from);
      std::reverse(route.begin(), route.end());
      // A detour round a part at the bed's edge keeps on the bed: its corners
      // are moved onto it (the ends are the paths' own).
      for (size_t i = 1; i + 1 < route.size(); ++i) {
        route[i] = obstacles.bed.clamp(route[i]);
      }
      travel = std::move(route);
      return true;
    }
    Entry candidates[3];
    int count = 0;
    const v2i pr = probe(cur.point, to);
    v2d H;
    void *d = nullptr;
    if (obstacles.tree.firstIntersection(pr, to, H, &d) &&
        (std::abs(nearest(H)[0] - to[0]) > 2 || std::abs(nearest(H)[1] - to[1]) > 2)) {
      candidates[count++] = Entry{cur.cost + hitCost(cur.point, pr, H, d), hitNode(d, nearest(H)), nearest(H)};
    } else {
      candidates[count++] = Entry{cur.cost + dist(vd(to), vd(cur.point)), destNode, to};
    }
    // Along the polygon: the vertex before and the one after. From a point
    // on an edge the step to the vertex before the edge cuts the corner at
    // the edge's first end; from a point over the printed matter it goes to
    // that end instead where the cut would cross the matter's outline (a cut
    // corner between two teeth runs out of the part into the notch).
    const Node &at = cur.node;
    const int32_t s = at.set, pl = at.polygon, v = at.vertex;
    const int32_t n = int32_t(obstacles.sets[s][size_t(pl)].size());
    int32_t before = (v + n - 1) % n;
    if (at.onEdge != 0 && obstacles.matter != nullptr && obstacles.matter->contains(cur.point) &&
        obstacles.matter->meetsOutline(cur.point, vertexOf(s, pl, before))) {
      before = v;
    }
    for (int32_t nv : {before, (v + 1) % n}) {
      const v2i pt = vertexOf(s, pl, nv);
      candidates[count++] = Entry{cur.cost + dist(vd(cur.point), vd(pt)), nodeOf(s, pl, nv, 0), pt};
    }
    for (int i = 0; i < count; ++i) {
      const Entry &c = candidates[i];
      if (c.node.id == curId || c.point == cur.point) {
        continue;
      }
      if (!(c.cost > cur.cost)) {
        continue; // a zero-length step gains nothing
      }
      offer(c, curId, cur.point);
    }
  }
  return straight(true);
}

bool retractRule(const MetricsFDM *metrics, int layer, double z, const std::vector<v2i> &travel, bool crossed,
                 const CurrentPos &next, const v2i &, int32_t previousType)
{
  double len = 0.0;
  for (size_t i = 1; i < travel.size(); ++i) {
    len += dist(vd(travel[i - 1]), vd(travel[i]));
  }
  const double unit = metrics->xy_mm_per_int;
  if (crossed) {
    if (((previousType & next.type) & PathType::e_Bridge) != 0) {
      return false;
    }
    return !(len < metrics->travel_no_retract_below_length / unit);
  }
  if (next.layer != layer && (next.type & PathType::e_Perimeter) != 0) {
    return true;
  }
  const double maxLen = metrics->getFloatAt("travel_max_length_without_retract", z) / unit;
  if ((next.type & PathType::e_Support) != 0 && (previousType & PathType::e_Support) != 0) {
    return len > maxLen && metrics->getBool("support_retract");
  }
  return len > maxLen;
}

v2i ToolpathProcessor::inwardPoint(const Path &path, const TravelObstacles &obstacles, float safety) const
{
  const std::vector<v2i> &v = path.outline();
  const double unit = m_Metrics->xy_mm_per_int;
  const CurrentPos at = CurrentPos::atVertex(-1, path, 0, true);
  v2f n(-at.dir[1], at.dir[0]);
  if (path.m_Reversed) {
    n = v2f(-n[0], -n[1]);
  }
  const v2i v0 = v.front();
  const v2f f(float(v0[0]) + n[0] * 2.0f * safety / float(unit), float(v0[1]) + n[1] * 2.0f * safety / float(unit));
  auto half = [&](const v2f &p) { return v2i((int32_t(p[0]) + v0[0]) / 2, (int32_t(p[1]) + v0[1]) / 2); };
  const v2i c = half(f);
  if (PathTools::isInside(ip(c), obstacles.sets[0], false)) {
    return c;
  }
  v2f a = v2f(float(v0[0]), float(v0[1]));
  v2f b = f;
  const float eps = float(0.001 / unit);
  int guard = 0;
  while (std::hypot(a[0] - b[0], a[1] - b[1]) > eps && ++guard < 64) {
    const v2f m((a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f);
    if (PathTools::isInside(ClipperLib::IntPoint(int32_t(m[0]), int32_t(m[1])), obstacles.sets[0], false)) {
      a = m;
    } else {
      b = m;
    }
  }
  return half(a);
}

v2i ToolpathProcessor::entryPoint(const Path &path, bool spiral, const TravelObstacles &obstacles) const
{
  const MetricsFDM &metrics = *m_Metrics;
  v2i e = path.outline().front();
  if (path.isPerimeter() && metrics.retract_inwards_perimeter_end && !metrics.gen_scarf_joints && !spiral) {
    e = inwardPoint(path, obstacles, metrics.retract_perimeter_safety_distance_mm);
  }
  if ((path.m_Type & PathType::e_Bridge) != 0 && path.outline().size() > 1 && path.getTool() >= 0) {
    const v2i &a = path.outline()[0], &b = path.outline()[1];
    const v2f d = CurrentPos::normalised(v2f(float(a[0] - b[0]), float(a[1] - b[1])));
    const float step = 1.1f * extruderWidth(path.getTool());
    e = v2i(int32_t(float(e[0]) + d[0] * step), int32_t(float(e[1]) + d[1] * step));
    // Past a bridge that ends at the bed's edge the nozzle stops at the edge.
    e = obstacles.bed.clamp(e);
  }
  return e;
}

void ToolpathProcessor::checkExported(const ExportList &exported, const std::string &plugin) const
{
  for (const auto &p : exported) {
    auto fail = [&](const char *what) {
      throw Cadmo::Errors::Fatal("plugin '" + plugin + "' left " + what + " in the layer");
    };
    if (p.isNull()) {
      fail("an empty entry");
    }
    const int n = p->vertexCount();
    if ((p->getType() & PathType::e_Perimeter) != 0 && p->getTool() < 0) {
      fail("a perimeter without a tool");
    }
    if (p->isCyclic() && n > 0 && n <= 2) {
      fail("a closed path of two vertices or fewer");
    }
    if ((p->getType() & PathType::e_Perimeter) != 0 && m_Metrics->retract_inwards_perimeter_end && n > 0 &&
        (p->vertex(0)[0] != p->vertex(n - 1)[0] || p->vertex(0)[1] != p->vertex(n - 1)[1])) {
      fail("an open perimeter");
    }
  }
}

CurrentPos ToolpathProcessor::insertPaths(const SlicingPlan &, Layer &layer, const CurrentPos &start,
                                          const ExportList &exported, bool spiral, const TravelObstacles &obstacles,
                                          std::vector<TravelRequest> &requests) const
{
  const MetricsFDM &metrics = *m_Metrics;
  const uint64_t N = uint64_t(4.0f * m_MaxNozzleWidth);
  CurrentPos current = start;
  const int index = layer.index();
  for (const auto &entry : exported) {
    if (entry.isNull() || entry->vertexCount() == 0) {
      continue; // a plugin may leave empty entries; nothing to print
    }
    Path::Ptr P(new Path(*entry));
    const v2i e = entryPoint(*P, spiral, obstacles);
    const int64_t dx = int64_t(e[0]) - current.pos[0], dy = int64_t(e[1]) - current.pos[1];
    if (uint64_t(dx * dx + dy * dy) < N) {
      const bool above = current.layer != index && (current.type & PathType::e_Perimeter) != 0;
      layer.pushPath(travelPath({current.pos, e}, P->getTool(),
                                above ? PathType::e_Travel : PathType::e_Travel | PathType::e_NoRetract));
    } else {
      TravelRequest request;
      request.layer = index;
      request.z = layer.middleZ();
      request.from = current;
      request.to = e;
      request.type = P->m_Type;
      request.tool = P->getTool();
      request.rule = retractRule;
      request.index = int32_t(layer.getPaths().size());
      requests.push_back(request);
      layer.pushPath(travelPath({current.pos, e}, P->getTool(), PathType::e_Travel));
    }
    if (P->outline().front() != e) {
      layer.pushPath(travelPath({e, P->outline().front()}, P->getTool(), PathType::e_Travel | PathType::e_NoRetract));
    }
    layer.pushPath(P);
    current = CurrentPos::atVertex(index, *P, int(P->outline().size()) - 1, true);
    if (P->isPerimeter() && !metrics.gen_scarf_joints) {
      layer.pushPath(travelPath({P->outline().back(), e}, P->getTool(), PathType::e_Travel | PathType::e_PrimeAtStart));
      current.pos = e;
    }
  }
  return current;
}

Path::Ptr ToolpathProcessor::makeTravel(const TravelRequest &request, const TravelObstacles &obstacles) const
{
  std::vector<v2i> route;
  bool crossed = findTravelPath(request.layer, request.from.pos, request.to, obstacles, route);
  if (obstacles.matter != nullptr) {
    // What the rule hears is whether the route leaves the printed matter: a
    // detour that stays over the part is a travel inside it, a move over open
    // air is treated as a blocked one.
    crossed = !obstacles.staysOverMatter(route);
    // Between two support pieces of the layer, a hop that crosses no more
    // than 2 mm of open air counts as staying over the supports: the rule
    // then retracts only past the longest travel without retraction. Longer
    // gaps retract. The air is measured beside the support lines' middle half
    // width, so that a travel grazing a line's edge counts as over the air,
    // and beside the area the supports stand under (the part above the
    // layer), between whose pillars the nozzle moves as over the supports.
    const uint32_t support = PathType::e_Support;
    if (crossed && (uint32_t(request.type) & support) != 0 && (uint32_t(request.from.type) & support) != 0 &&
        request.from.layer == request.layer) {
      crossed = TravelObstacles::lengthOutside(route, obstacles.hopMatter) > 2.0 / double(m_Metrics->xy_mm_per_int);
    }
  }
  const bool retract = request.rule(m_Metrics, request.layer, request.z, route, crossed, request.from, request.to,
                                    request.type);
  int32_t type = PathType::e_Travel | PathType::e_NoRetract;
  if (retract) {
    type = m_Metrics->enable_z_lift ? PathType::e_Travel | PathType::e_TravelAbove : PathType::e_Travel;
  }
  return travelPath(route, request.tool, type);
}

void ToolpathProcessor::resolveTravels(Layer &layer, const TravelObstacles &obstacles,
                                       std::vector<TravelRequest> &requests) const
{
  routeTravels({LayerTravels{&layer, &obstacles, &requests}});
}

void ToolpathProcessor::routeTravels(const std::vector<LayerTravels> &layers) const
{
  // Each travel is routed on its own, the obstacles only read: layers with
  // many travels around many edges (the teeth of a gear, a lattice) route
  // them on several threads. The routes go in by index, as one after the
  // other would put them.
  size_t work = 0;
  size_t count = 0;
  for (const LayerTravels &l : layers) {
    // The obstacles' edges: one per vertex of their closed polygons.
    work += l.requests->size() * l.obstacles->vertexCount;
    count += l.requests->size();
  }
  const unsigned threads =
    work >= 2 * k_TravelWorkPerThread ? SlicerThreads::forWork(m_Threads, work, k_TravelWorkPerThread) : 1u;
  // Item i: request i - first[k] of layer k, the layers one after the other.
  std::vector<size_t> first;
  first.reserve(layers.size() + 1);
  first.push_back(0);
  for (const LayerTravels &l : layers) {
    first.push_back(first.back() + l.requests->size());
  }
  std::vector<Path::Ptr> routes(count);
  SlicerThreads::parallelFor(count, threads, [&](size_t i) {
    const size_t k = size_t(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
    routes[i] = makeTravel((*layers[k].requests)[i - first[k]], *layers[k].obstacles);
  });
  for (size_t k = 0; k < layers.size(); ++k) {
    std::vector<TravelRequest> &requests = *layers[k].requests;
    for (size_t i = 0; i < requests.size(); ++i) {
      CADMO_ASSERT(requests[i].index < int(layers[k].layer->getPaths().size()));
      layers[k].layer->setPath(requests[i].index, routes[first[k] + i]);
    }
    requests.clear();
  }
}

void ToolpathProcessor::deferTravels(const Layer::Ptr &layer, std::shared_ptr<const TravelObstacles> obstacles,
                                     std::vector<TravelRequest> &requests)
{
  if (requests.empty()) {
    return;
  }
  m_PendingTravels.push_back(PendingTravels{layer, std::move(obstacles), {}});
  m_PendingTravels.back().requests.swap(requests);
  size_t points = 0;
  for (const PendingTravels &p : m_PendingTravels) {
    points += p.obstacles->vertexCount;
  }
  // On one thread nothing is gained by waiting; else enough layers for every
  // thread, their obstacles' memory bounded.
  const unsigned threads = SlicerThreads::resolve(m_Threads);
  if (threads <= 1 || m_PendingTravels.size() >= k_TravelLayersPerThread * threads || points >= k_TravelPointsPending) {
    routePendingTravels();
  }
}

void ToolpathProcessor::routePendingTravels()
{
  std::vector<LayerTravels> layers;
  layers.reserve(m_PendingTravels.size());
  for (PendingTravels &p : m_PendingTravels) {
    layers.push_back(LayerTravels{p.layer.get(), p.obstacles.get(), &p.requests});
  }
  // Dropped whatever happens: a failed route fails the run.
  struct Clear
  {
    std::vector<PendingTravels> &pending;
    ~Clear() { pending.clear(); }
  } clear{m_PendingTravels};
  routeTravels(layers);
}

void ToolpathProcessor::dropRetractedDabs()
{
  // In print order: whether the nozzle comes to a path retracted.
  const uint32_t fill = PathType::e_Infill | PathType::e_GapFill;
  const uint32_t kept = PathType::e_Travel | PathType::e_Perimeter | PathType::e_Shell | PathType::e_Bridge |
                        PathType::e_Support | PathType::e_Ironing;
  bool retracted = false;
  for (const Layer::Ptr &layer : m_OutputLayers) {
    for (Path::Ptr &path : layer->getPaths()) {
      const Path &p = *path;
      const uint32_t type = uint32_t(p.m_Type);
      if ((type & PathType::e_Travel) != 0) {
        retracted = retracted || (type & (PathType::e_NoRetract | PathType::e_PrimeAtStart)) == 0;
        continue;
      }
      const bool dab = retracted && (type & fill) != 0 && (type & kept) == 0 && !p.isCyclic() && p.getTool() >= 0 &&
                       p.outline().size() >= 2 && pathLength(p.outline()) < double(extruderWidth(p.getTool()));
      if (dab) {
        // Shorter than the nozzle and primed for itself: the nozzle passes
        // over it instead.
        path = travelPath(p.outline(), p.getTool(), PathType::e_Travel | PathType::e_NoRetract);
        continue;
      }
      retracted = false;
    }
  }
}

void ToolpathProcessor::assignTools()
{
  int32_t a = -1;
  for (const Layer::Ptr &layer : m_OutputLayers) {
    for (const Path::Ptr &path : layer->getPaths()) {
      if (a < 0 && path->getTool() >= 0) {
        a = path->getTool();
      }
    }
  }
  for (const Layer::Ptr &layer : m_OutputLayers) {
    for (const Path::Ptr &path : layer->getPaths()) {
      if (path->getTool() < 0) {
        path->setTool(a >= 0 ? a : 0);
      } else {
        a = path->getTool();
      }
    }
  }
}
