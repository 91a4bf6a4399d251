#include "CSGTreePolygonSlicer.h"
#include "CSGTreeUnitedGroups.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "CSGTree_tessellated.h"
#include "SlicerThreads.h"
#include "TriangleMeshRay.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"

#include <algorithm>
#include <new>
#include <bit>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

using Cadmo::Errors::Fatal;
using Cadmo::Math::m4x4f;
using BrushPaths = CSGTreePolygonSlicer_Step::BrushPaths;

namespace Console = Cadmo::System::Console;

namespace {

constexpr double k_MaxCoordinate = 1073741824.0;

// The CSG stage takes about this many steps.
constexpr int k_CSGStepsPerRun = 8;
// The least number of contour points worth a thread of its own.
constexpr size_t k_PointsPerThread = 1u << 14;

CSGTreePolygonSlicer_Step *ownStep(Slicer::Step *st)
{
  CSGTreePolygonSlicer_Step *own = dynamic_cast<CSGTreePolygonSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

const CSGTreePolygonSlicer_Step *ownStep(const Slicer::Step *st)
{
  const CSGTreePolygonSlicer_Step *own = dynamic_cast<const CSGTreePolygonSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

CSGTreeLeafKey leafKey(const CSGTree *node, const m4x4f &world)
{
  return CSGTreeLeafKey::of(*node, world);
}

// The mesh a sliceable leaf stands for, or null for any other node. A sphere
// or cone renews its tessellation for the placement first.
TriangleMeshPolygonSlicer::MeshPtr leafMesh(CSGTree *node, const m4x4f &world)
{
  if (const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(node)) {
    return m->mesh();
  }
  if (const CSGTree_tessellated *t = dynamic_cast<const CSGTree_tessellated *>(node)) {
    t->updateTessellation(world);
    return t->cachedMesh();
  }
  return TriangleMeshPolygonSlicer::MeshPtr();
}

// Stage 0: registers every placement of a sliceable leaf, depth first in child
// order, the world transform of a node being its parent's times its own.
void buildScene(CSGTreePolygonSlicer_Step &s)
{
  CSGTreePolygonSlicer_CSGScene &scene = *s.scene;
  struct Item
  {
    CSGTree *node;
    m4x4f world;
  };
  std::vector<Item> stack;
  if (!s.tree.isNull()) {
    stack.push_back(Item{s.tree.raw(), m4x4f::identity() * s.tree->transform()});
  }
  const std::unordered_map<const CSGTree *, int> united = unitedGroups(s.tree);
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    CSGTree *node = item.node;
    const TriangleMeshPolygonSlicer::MeshPtr mesh = leafMesh(node, item.world);
    if (!mesh.isNull()) {
      const auto found = united.find(node);
      const int group = found == united.end() ? -1 : found->second;
      const CSGTreeLeafKey key = leafKey(node, item.world);
      if (scene.leaves.find(key) == scene.leaves.end()) {
        int b = -1;
        const std::string hash = node->hash();
        if (!hash.empty()) {
          const auto found = scene.byHash.find(hash);
          if (found != scene.byHash.end()) {
            for (const auto &entry : found->second) {
              if (node->equivalentTransforms(item.world, entry.second)) {
                b = entry.first;
                break;
              }
            }
          }
        }
        if (b < 0) {
          // A new primitive; leaves met later with the same content and an
          // equivalent placement reuse its polygons.
          scene.primitives.push_back(mesh);
          const CSGTree_mesh *named = dynamic_cast<const CSGTree_mesh *>(node);
          scene.names.push_back(named == nullptr || named->name().empty() ? std::string("mesh") : named->name());
          s.worlds.push_back(item.world);
          s.groups.push_back(group);
          b = int(scene.primitives.size()) - 1;
          if (!hash.empty()) {
            scene.byHash[hash].emplace_back(b, item.world);
          }
        }
        scene.leaves.emplace(key, b);
        if (s.groups[size_t(b)] != group) {
          s.groups[size_t(b)] = -1;
        }
      }
    }
    const int n = node->getNumChildren();
    for (int i = n - 1; i >= 0; --i) {
      const CSGTree::Holder &child = node->getChild(i);
      if (!child.isNull()) {
        stack.push_back(Item{child.raw(), item.world * child->transform()});
      }
    }
  }
}

// Per primitive, its placed box (its own box's corners placed).
std::vector<Cadmo::Geometry::AAB<3, float>> placedBoxes(const CSGTreePolygonSlicer_Step &s)
{
  const size_t n = s.scene->primitives.size();
  std::vector<Cadmo::Geometry::AAB<3, float>> boxes(n);
  for (size_t i = 0; i < n; ++i) {
    const Cadmo::Geometry::AAB<3, float> &own = s.scene->primitives[i]->bbox();
    for (int c = 0; c < 8; ++c) {
      const Cadmo::Math::v3f corner(c & 1 ? own.maxs[0] : own.mins[0], c & 2 ? own.maxs[1] : own.mins[1],
                                    c & 4 ? own.maxs[2] : own.mins[2]);
      boxes[i].addPoint(s.worlds[i].mulPoint(corner));
    }
  }
  return boxes;
}

// Calls f(a, b, c) with the corners (placed, mm) of every triangle of
// primitive j.
template <typename F> void forPlacedTriangles(const CSGTreePolygonSlicer_Step &s, size_t j, F &&f)
{
  const Cadmo::Mesh::TriangleMesh &mesh = *s.scene->primitives[j];
  const m4x4f &w = s.worlds[j];
  const bool identity = w == m4x4f::identity();
  const size_t nt = mesh.numTriangles();
  for (size_t t = 0; t < nt; ++t) {
    const Cadmo::Mesh::uint *tri = mesh.triangleAt(Cadmo::Mesh::uint(t));
    TriangleMeshRay::D3 c[3];
    for (int v = 0; v < 3; ++v) {
      const float *p = mesh.posAt(tri[v]);
      const Cadmo::Math::v3f at =
          identity ? Cadmo::Math::v3f(p[0], p[1], p[2]) : w.mulPoint(Cadmo::Math::v3f(p[0], p[1], p[2]));
      for (int a = 0; a < 3; ++a) {
        c[v][size_t(a)] = double(at[a]);
      }
    }
    f(c[0], c[1], c[2]);
  }
}

bool placed(const CSGTreePolygonSlicer_Step &s, size_t j)
{
  return std::fabs(double(s.worlds[j].det())) > 1e-6;
}

// Whether the points (placed, mm) all lie inside primitive j (a ray from each
// crosses it an odd number of times) and, where points follow the first
// 'first', one of those at least: 1 yes, 0 no, -1 past the step's budget of
// triangles. Only a primitive whose placed box holds the first points is cast
// against.
int insidePrimitive(CSGTreePolygonSlicer_Step &s, size_t j, const std::vector<TriangleMeshRay::D3> &points,
                    size_t first)
{
  const Cadmo::Geometry::AAB<3, float> &box = s.placedBoxes[j];
  for (size_t k = 0; k < first; ++k) {
    for (int a = 0; a < 3; ++a) {
      if (!(points[k][size_t(a)] >= double(box.mins[a]) && points[k][size_t(a)] <= double(box.maxs[a]))) {
        return 0;
      }
    }
  }
  const size_t cost = s.scene->primitives[j]->numTriangles() * points.size();
  if (cost > s.insideBudget) {
    return -1;
  }
  s.insideBudget -= cost;
  TriangleMeshRay::Crossings crossings(points);
  forPlacedTriangles(s, j, [&](const TriangleMeshRay::D3 &a, const TriangleMeshRay::D3 &b,
                               const TriangleMeshRay::D3 &c) { crossings.add(a, b, c); });
  return crossings.allOddAndOneAfter(first) ? 1 : 0;
}

double boxVolume(const Cadmo::Geometry::AAB<3, float> &box)
{
  double v = 1.0;
  for (int a = 0; a < 3; ++a) {
    v *= std::max(0.0, double(box.maxs[a]) - double(box.mins[a]));
  }
  return v;
}

// Whether box 'inner' lies within 'outer' (to the depth of a probe).
bool boxWithin(const Cadmo::Geometry::AAB<3, float> &inner, const Cadmo::Geometry::AAB<3, float> &outer)
{
  for (int a = 0; a < 3; ++a) {
    if (double(inner.mins[a]) < double(outer.mins[a]) - k_ProbeDepthMm ||
        double(inner.maxs[a]) > double(outer.maxs[a]) + k_ProbeDepthMm) {
      return false;
    }
  }
  return true;
}

// Whether primitives i and j are united (CSGTreeUnitedGroups): only then may
// one be the other's cavity.
bool united(const CSGTreePolygonSlicer_Step &s, size_t i, size_t j)
{
  return s.groups[i] >= 0 && s.groups[i] == s.groups[j];
}

// Whether primitive j's placed box is larger than i's (its volume, then its
// index): the order in which meshes may hold one another.
bool largerBox(const CSGTreePolygonSlicer_Step &s, size_t j, size_t i)
{
  const double vj = boxVolume(s.placedBoxes[j]), vi = boxVolume(s.placedBoxes[i]);
  return vj != vi ? vj > vi : j < i;
}

// The volume (mm^3) primitive j bounds as placed: below zero where its
// triangles face in (above it, where it faces in, when mirrored). Computed
// once, when first asked.
double placedVolume(CSGTreePolygonSlicer_Step &s, size_t j)
{
  if (std::isnan(s.volumes[j])) {
    double v = 0.0;
    forPlacedTriangles(s, j, [&](const TriangleMeshRay::D3 &a, const TriangleMeshRay::D3 &b,
                                 const TriangleMeshRay::D3 &c) {
      v += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6.0;
    });
    s.volumes[j] = v;
  }
  return s.volumes[j];
}

bool facesIn(CSGTreePolygonSlicer_Step &s, size_t j)
{
  const double v = placedVolume(s, j);
  return (s.worlds[j].det() < 0.0f ? -v : v) < 0.0;
}

// Points just inside the solid primitive j bounds (the side its triangles
// face away from; face, where it faces in), near some of its triangles and
// at its extreme corners (a mesh that reaches out of another does so at one
// of them, or between them).
std::vector<TriangleMeshRay::D3> meshProbes(CSGTreePolygonSlicer_Step &s, size_t j)
{
  const size_t nt = s.scene->primitives[j]->numTriangles();
  const size_t stride = std::max<size_t>(1, nt / size_t(k_ProbesPerPiece));
  const double side = placedVolume(s, j) > 0.0 ? -1.0 : 1.0;
  std::array<double, 6> best{HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
  std::array<TriangleMeshRay::D3, 6> extreme{};
  std::vector<TriangleMeshRay::D3> points;
  size_t t = 0;
  forPlacedTriangles(s, j, [&](const TriangleMeshRay::D3 &a, const TriangleMeshRay::D3 &b,
                               const TriangleMeshRay::D3 &c) {
    const TriangleMeshRay::D3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const TriangleMeshRay::D3 nrm{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    const size_t at = t++;
    if (!(len > 0.0)) {
      return;
    }
    TriangleMeshRay::D3 q{};
    for (size_t k = 0; k < 3; ++k) {
      q[k] = (a[k] + b[k] + c[k]) / 3.0 + side * k_ProbeDepthMm * nrm[k] / len;
    }
    if (at % stride == 0) {
      points.push_back(q);
    }
    for (size_t k = 0; k < 3; ++k) {
      for (const TriangleMeshRay::D3 *corner : {&a, &b, &c}) {
        if ((*corner)[k] < best[2 * k]) {
          best[2 * k] = (*corner)[k];
          extreme[2 * k] = q;
        }
        if (-(*corner)[k] < best[2 * k + 1]) {
          best[2 * k + 1] = -(*corner)[k];
          extreme[2 * k + 1] = q;
        }
      }
    }
  });
  for (size_t k = 0; k < 6; ++k) {
    if (best[k] != HUGE_VAL) {
      points.push_back(extreme[k]);
    }
  }
  return points;
}

// Whether primitive i prints as the solid it bounds (else it is a cavity),
// decided once. Meshes nested in one another alternate as the shells of one
// mesh do (TriangleMeshPieces): a mesh facing in prints as its solid where no
// other mesh holds it or the innermost holding it is a cavity, and stays a
// cavity otherwise; a mesh facing out is a cavity only where the innermost
// mesh holding it faces in and prints as a solid (a letter written wholly
// inside out, its counter facing out). A mesh lies inside another, of a
// larger box, when its probes (meshProbes) all do. Past the step's budget
// of triangles a mesh stays as written.
bool printsSolid(CSGTreePolygonSlicer_Step &s, size_t i)
{
  if (s.solid[i] >= 0) {
    return s.solid[i] != 0;
  }
  const Cadmo::Geometry::AAB<3, float> &own = s.placedBoxes[i];
  std::vector<size_t> around;
  for (size_t j = 0; j < s.scene->primitives.size(); ++j) {
    if (j != i && placed(s, j) && united(s, i, j) && largerBox(s, j, i) && boxWithin(own, s.placedBoxes[j])) {
      around.push_back(j);
    }
  }
  long holder = -1;
  bool unknown = false;
  if (!around.empty()) {
    std::sort(around.begin(), around.end(), [&](size_t a, size_t b) { return largerBox(s, b, a); });
    const std::vector<TriangleMeshRay::D3> points = meshProbes(s, i);
    unknown = points.empty();
    for (size_t j : around) {
      const int inside = unknown ? 0 : insidePrimitive(s, j, points, points.size());
      if (inside != 0) {
        unknown = inside < 0;
        holder = inside > 0 ? long(j) : -1;
        break;
      }
    }
  }
  bool solid = true;
  if (unknown) {
    solid = !facesIn(s, i);
  } else if (holder >= 0) {
    const size_t h = size_t(holder);
    solid = facesIn(s, i) ? !printsSolid(s, h) : !(facesIn(s, h) && printsSolid(s, h));
  }
  s.solid[i] = solid ? 1 : 0;
  return solid;
}

// Whether an inward piece of primitive 'own' is a cavity of another mesh:
// the innermost other mesh (of the smallest box) holding its probes (placed,
// mm) all, and one of its wall probes at least where it has any
// (TriangleMeshInsideAnother), prints as a solid (printsSolid). Past the
// step's budget of triangles the piece is taken to lie inside a solid (it
// stays a cavity). A piece that no solid holds is turned to face out: its
// mesh is then known to print as a solid, which meshes facing out inside it
// are the cavities of.
bool insideAnotherPrimitive(CSGTreePolygonSlicer_Step &s, size_t own,
                            const std::vector<std::array<double, 3>> &probes,
                            const std::vector<std::array<double, 3>> &walls)
{
  const size_t n = s.scene->primitives.size();
  if (s.solid.empty()) {
    s.volumes.assign(n, std::nan(""));
    s.solid.assign(n, -1);
    s.turned.assign(n, 0);
  }
  std::vector<std::array<double, 3>> points = probes;
  points.insert(points.end(), walls.begin(), walls.end());
  long holder = -1;
  for (size_t j = 0; j < n; ++j) {
    if (j == own || !placed(s, j) || !united(s, own, j) || (holder >= 0 && !largerBox(s, size_t(holder), j))) {
      continue;
    }
    const int inside = insidePrimitive(s, j, points, probes.size());
    if (inside < 0) {
      return true;
    }
    if (inside > 0) {
      holder = long(j);
    }
  }
  const bool cavity = holder >= 0 && printsSolid(s, size_t(holder));
  if (!cavity) {
    s.turned[own] = 1;
  }
  return cavity;
}

// Once every mesh is cut: a mesh facing out inside a mesh facing in that was
// turned to print as its solid is its cavity, its contours turned round.
void turnCavitiesOfTurnedMeshes(CSGTreePolygonSlicer_Step &s)
{
  for (size_t t = 0; t < s.turned.size(); ++t) {
    if (s.turned[t] == 0) {
      continue;
    }
    for (size_t i = 0; i < s.scene->primitives.size(); ++i) {
      if (i == t || s.turned[i] != 0 || !placed(s, i) || !united(s, t, i) || !largerBox(s, t, i) ||
          !boxWithin(s.placedBoxes[i], s.placedBoxes[t]) || facesIn(s, i) || printsSolid(s, i)) {
        continue;
      }
      s.turned[i] = 1;
      for (uint32_t k = 0; k < s.slicers[i]->m_Contours.size(); ++k) {
        for (SliceContour &c : s.slicers[i]->m_Contours[k]) {
          std::reverse(c.points.begin(), c.points.end());
        }
      }
    }
  }
}

void appendPaths(ClipperLib::Paths &to, ClipperLib::Paths &&from)
{
  if (to.empty()) {
    to.swap(from);
    return;
  }
  to.reserve(to.size() + from.size());
  for (ClipperLib::Path &p : from) {
    to.push_back(std::move(p));
  }
}

void prependPaths(ClipperLib::Paths &to, ClipperLib::Paths &&from)
{
  if (to.empty()) {
    to.swap(from);
    return;
  }
  from.reserve(from.size() + to.size());
  for (ClipperLib::Path &p : to) {
    from.push_back(std::move(p));
  }
  to.swap(from);
}

ClipperLib::Paths clip(ClipperLib::ClipType type, const ClipperLib::Paths &subject, const ClipperLib::Paths &clipPaths,
                       ClipperLib::PolyFillType fill)
{
  ClipperLib::Clipper c;
  c.AddPaths(subject, ClipperLib::ptSubject, true);
  c.AddPaths(clipPaths, ClipperLib::ptClip, true);
  ClipperLib::Paths out;
  c.Execute(type, out, fill, fill);
  return out;
}

// Whether two contours of the same orientation have boxes that meet: the
// quick test before joinOverlappingShells unites anything (a part's holes run
// the other way round, and its outlines stand apart).
bool sameWayBoxesMeet(const ClipperLib::Paths &paths)
{
  struct Box
  {
    ClipperLib::cInt x0, y0, x1, y1;
    bool ccw;
  };
  std::vector<Box> boxes;
  boxes.reserve(paths.size());
  for (const ClipperLib::Path &p : paths) {
    if (p.size() < 3) {
      continue;
    }
    Box b{p[0].X, p[0].Y, p[0].X, p[0].Y, ClipperLib::Orientation(p)};
    for (const ClipperLib::IntPoint &q : p) {
      b.x0 = std::min(b.x0, q.X);
      b.y0 = std::min(b.y0, q.Y);
      b.x1 = std::max(b.x1, q.X);
      b.y1 = std::max(b.y1, q.Y);
    }
    boxes.push_back(b);
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.x0 < b.x0; });
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (size_t j = i + 1; j < boxes.size() && boxes[j].x0 <= boxes[i].x1; ++j) {
      if (boxes[j].ccw == boxes[i].ccw && boxes[j].y0 <= boxes[i].y1 && boxes[j].y1 >= boxes[i].y0) {
        return true;
      }
    }
  }
  return false;
}

// The contours of one mesh's slice whose closed shells overlap (a part's
// bodies written into one file, a post sunk into its base): the shells are
// one solid, as the modeler's union of them is, the plastic laid once where
// they overlap; read by parity their overlap would be a hole. Contours that
// do not overlap are kept as they came.
void joinOverlappingShells(ClipperLib::Paths &paths)
{
  if (paths.size() < 2 || !sameWayBoxesMeet(paths)) {
    return;
  }
  double sum = 0.0;
  for (const ClipperLib::Path &p : paths) {
    sum += ClipperLib::Area(p);
  }
  ClipperLib::Paths joined = clip(ClipperLib::ctUnion, paths, ClipperLib::Paths(), ClipperLib::pftNonZero);
  double area = 0.0;
  for (const ClipperLib::Path &p : joined) {
    area += ClipperLib::Area(p);
  }
  // Outlines that only touch, or nest as holes do, keep their area.
  if (std::abs(area) < std::abs(sum) - std::max(1.0, 1e-9 * std::abs(sum))) {
    paths.swap(joined);
  }
}

// The boolean operations of the tree for one slice. The recursion of the
// evaluation runs on an explicit stack of frames; a frame that finishes leaves
// its answer (whether its paths may overlap and still need a union) in
// 'result' for its parent.
class Evaluator
{
public:
  Evaluator(const CSGTreePolygonSlicer_Step &s, int slice) : m_Step(s), m_Slice(slice) {}

  void run(BrushPaths &out)
  {
    if (m_Step.tree.isNull()) {
      return;
    }
    push(m_Step.tree.raw(), m4x4f::identity() * m_Step.tree->transform(), -1, &out);
    bool result = false;
    evaluate(result);
    // Brushes joined by a union above any brush (each brush of a list given
    // on its own): where brushes of one number overlap, their solids are
    // one, as a brush's own union makes them.
    if (result) {
      for (auto &entry : out) {
        joinOverlappingShells(entry.second);
      }
    }
  }

private:
  // Runs the frames pushed; 'result' is left with the root's answer (whether
  // its paths may overlap and still need a union).
  void evaluate(bool &result)
  {
    while (!m_Frames.empty()) {
      const size_t top = m_Frames.size() - 1;
      Frame &f = m_Frames[top];
      switch (f.kind) {
      case Kind::Brush:
        if (f.phase == 0) {
          f.phase = 1;
          if (pushChild(top, 0, static_cast<CSGTree_brush *>(f.node)->brushNumber(), f.target)) {
            continue;
          }
          result = false;
        }
        if (result) {
          for (auto &entry : *f.target) {
            entry.second = clip(ClipperLib::ctUnion, entry.second, ClipperLib::Paths(), ClipperLib::pftPositive);
          }
        }
        result = false;
        m_Frames.pop_back();
        break;
      case Kind::Leaf:
        leaf(f);
        result = false;
        m_Frames.pop_back();
        break;
      case Kind::Op:
        if (f.phase == 0) {
          f.phase = 1;
          f.a = std::make_unique<BrushPaths>();
          if (pushChild(top, 0, f.brush, f.a.get())) {
            continue;
          }
        }
        if (f.phase == 1) {
          f.phase = 2;
          f.b = std::make_unique<BrushPaths>();
          if (pushChild(top, 1, f.brush, f.b.get())) {
            continue;
          }
        }
        result = combine(f);
        m_Frames.pop_back();
        break;
      case Kind::Merge: {
        if (f.brush < 0) {
          brushMissing();
        }
        const int n = f.node->getNumChildren();
        if (f.phase > 0) {
          // Child phase - 1 is done: its paths go ahead of those already there.
          for (auto &entry : *f.a) {
            prependPaths((*f.target)[entry.first], std::move(entry.second));
          }
          f.a.reset();
        }
        // Pushing a child may move the frames: f is not read after a push.
        bool pushed = false;
        while (!pushed && f.phase < n) {
          const int child = f.phase;
          f.phase += 1;
          f.a = std::make_unique<BrushPaths>();
          pushed = pushChild(top, child, f.brush, f.a.get());
          if (!pushed) {
            f.a.reset();
          }
        }
        if (pushed) {
          continue;
        }
        result = n > 0;
        m_Frames.pop_back();
        break;
      }
      case Kind::Nothing:
        result = false;
        m_Frames.pop_back();
        break;
      }
    }
  }

private:
  enum class Kind
  {
    Brush,
    Leaf,
    Op,
    Merge,
    Nothing
  };

  struct Frame
  {
    CSGTree *node;
    m4x4f world;
    int brush;
    BrushPaths *target;
    Kind kind;
    int phase = 0;
    std::unique_ptr<BrushPaths> a;
    std::unique_ptr<BrushPaths> b;
  };

  [[noreturn]] static void brushMissing()
  {
    throw Fatal("[CSGTreePolygonSlicer] a shape of the scene lies outside of every brush");
  }

  // Pushes the frame of a node. A node of another kind with exactly one child
  // passes the evaluation on to it, with the same map and brush.
  void push(CSGTree *node, const m4x4f &world, int brush, BrushPaths *target)
  {
    m4x4f w = world;
    for (;;) {
      Kind kind = Kind::Nothing;
      if (dynamic_cast<CSGTree_brush *>(node) != nullptr) {
        kind = Kind::Brush;
      } else if (dynamic_cast<CSGTree_op *>(node) != nullptr) {
        kind = Kind::Op;
      } else if (dynamic_cast<CSGTree_merge *>(node) != nullptr) {
        kind = Kind::Merge;
      } else if (dynamic_cast<CSGTree_mesh *>(node) != nullptr || dynamic_cast<CSGTree_tessellated *>(node) != nullptr) {
        kind = Kind::Leaf;
      } else if (node->getNumChildren() == 1) {
        const CSGTree::Holder &child = node->getChild(0);
        if (!child.isNull()) {
          w = w * child->transform();
          node = child.raw();
          continue;
        }
      }
      Frame f;
      f.node = node;
      f.world = w;
      f.brush = brush;
      f.target = target;
      f.kind = kind;
      m_Frames.push_back(std::move(f));
      return;
    }
  }

  // Pushes child i of the frame at 'parent'; false when the child is empty.
  bool pushChild(size_t parent, int i, int brush, BrushPaths *target)
  {
    CSGTree *node = m_Frames[parent].node;
    if (i >= node->getNumChildren()) {
      return false;
    }
    const CSGTree::Holder &child = node->getChild(i);
    if (child.isNull()) {
      return false;
    }
    const m4x4f world = m_Frames[parent].world * child->transform();
    push(child.raw(), world, brush, target);
    return true;
  }

  void leaf(const Frame &f)
  {
    if (f.brush < 0) {
      brushMissing();
    }
    const auto it = m_Step.scene->leaves.find(leafKey(f.node, f.world));
    if (it == m_Step.scene->leaves.end()) {
      return;
    }
    const TriangleMeshPolygonSlicer &ps = *m_Step.slicers[size_t(it->second)];
    if (ps.m_Contours.size() == 0 || m_Slice >= int(ps.m_Contours.size())) {
      // Skipped (degenerate placement): nothing to add.
      return;
    }
    ClipperLib::Paths own;
    own.reserve(ps.m_Contours[m_Slice].size());
    for (const SliceContour &c : ps.m_Contours[m_Slice]) {
      ClipperLib::Path path;
      path.reserve(c.points.size());
      for (const auto &p : c.points) {
        path.emplace_back(ClipperLib::cInt(p[0]), ClipperLib::cInt(p[1]), ClipperLib::cInt(0));
      }
      own.push_back(std::move(path));
    }
    joinOverlappingShells(own);
    appendPaths((*f.target)[f.brush], std::move(own));
  }

  // Combines the operands of an operation per brush; true for a union.
  bool combine(Frame &f)
  {
    const int kind = static_cast<CSGTree_op *>(f.node)->kind();
    BrushPaths &l = *f.a;
    BrushPaths &r = *f.b;
    std::vector<int> ids;
    for (const auto &e : l) {
      ids.push_back(e.first);
    }
    for (const auto &e : r) {
      ids.push_back(e.first);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int id : ids) {
      ClipperLib::Paths &lp = l[id];
      ClipperLib::Paths &rp = r[id];
      ClipperLib::Paths &to = (*f.target)[id];
      switch (kind) {
      case CSGTree_op::e_Union:
        appendPaths(to, std::move(lp));
        appendPaths(to, std::move(rp));
        break;
      case CSGTree_op::e_Difference:
        if (!lp.empty()) {
          appendPaths(to, clip(ClipperLib::ctDifference, lp, rp, ClipperLib::pftPositive));
        }
        break;
      case CSGTree_op::e_Intersection:
        if (!lp.empty() && !rp.empty()) {
          appendPaths(to, clip(ClipperLib::ctIntersection, lp, rp, ClipperLib::pftPositive));
        }
        break;
      default:
        break;
      }
    }
    return kind == CSGTree_op::e_Union;
  }

  const CSGTreePolygonSlicer_Step &m_Step;
  int m_Slice;
  std::vector<Frame> m_Frames;
};

// Lower brush ids take the area where brushes overlap.
void resolveBrushes(BrushPaths &slice)
{
  ClipperLib::Paths acc;
  size_t left = slice.size();
  for (auto &entry : slice) {
    ClipperLib::Paths before = std::move(entry.second);
    entry.second = clip(ClipperLib::ctDifference, before, acc, ClipperLib::pftEvenOdd);
    // No brush after the last one needs the area taken so far.
    if (--left > 0) {
      acc = clip(ClipperLib::ctUnion, acc, before, ClipperLib::pftEvenOdd);
    }
  }
}

int toOutput(ClipperLib::cInt v, ClipperLib::cInt offset)
{
  const ClipperLib::cInt r = v - offset;
  if (!(std::fabs(double(r)) <= k_MaxCoordinate)) {
    throw Fatal("[CSGTreePolygonSlicer] a contour point lies outside the integer grid (%lld units)",
                (long long)r);
  }
  return int(r);
}

// Each path cleaned of points within 1.415 units (the grid's diagonal) of
// their neighbours or of the line through them, or within 1/800 of the
// narrower side of the path's box (1/400 of a circle's radius) where that is
// less, but at least half a unit. The cleaning drops points one after
// another along a curve, each measured against the chord of the points
// left: its chords cut into the curve up to about the distance, which cost
// a small circle (a peg 0.4 mm across drawn with 192 sides) 2.5 % of its
// area.
void cleanPolygons(ClipperLib::Paths &paths)
{
  for (ClipperLib::Path &path : paths) {
    if (path.empty()) {
      continue;
    }
    ClipperLib::cInt x0 = path[0].X, x1 = x0, y0 = path[0].Y, y1 = y0;
    for (const ClipperLib::IntPoint &q : path) {
      x0 = std::min(x0, q.X);
      x1 = std::max(x1, q.X);
      y0 = std::min(y0, q.Y);
      y1 = std::max(y1, q.Y);
    }
    const double narrower = double(std::min(x1 - x0, y1 - y0));
    ClipperLib::CleanPolygon(path, std::max(0.5, std::min(1.415, narrower / 800.0)));
  }
}

// Whether the offsetter would misread the paths. It takes the path holding
// the lowest point (greatest y, then least x, the first path met on a tie;
// paths of fewer than three distinct points left out) for an outline, and
// reverses every path when that one runs clockwise. The paths are read as
// their total area says instead: drawn the other way round only where it is
// negative. The two differ where a hole holds that point, the cleaning having
// dropped the outline's point beside it (a crack between solids that met
// along an edge, closed at the outline's edge): the whole slice would be read
// inside out.
bool misread(const ClipperLib::Paths &paths, bool &reversed)
{
  const ClipperLib::Path *lowest = nullptr;
  ClipperLib::IntPoint at;
  double total = 0.0;
  for (const ClipperLib::Path &p : paths) {
    size_t distinct = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      distinct += (i == 0 || p[i] != p[i - 1]) ? 1 : 0;
    }
    if (distinct > 1 && p.front() == p.back()) {
      distinct -= 1;
    }
    if (distinct < 3) {
      continue;
    }
    total += ClipperLib::Area(p);
    for (const ClipperLib::IntPoint &q : p) {
      if (lowest == nullptr || q.Y > at.Y || (q.Y == at.Y && q.X < at.X)) {
        at = q;
        lowest = &p;
      }
    }
  }
  reversed = total < 0.0;
  return lowest != nullptr && ClipperLib::Orientation(*lowest) == reversed;
}

// The paths moved outwards by delta units (inwards when negative), corners rounded.
ClipperLib::Paths roundOffset(const ClipperLib::Paths &paths, double delta)
{
  ClipperLib::ClipperOffset off(2.0, 0.5);
  off.ArcTolerance = 0.5;
  bool reversed = false;
  if (misread(paths, reversed)) {
    // Drawn the way their area says, united (a hole's point past its
    // outline falls outside it), the outlines given before the holes: the
    // lowest point is then an outline's.
    ClipperLib::Paths drawn = paths;
    if (reversed) {
      ClipperLib::ReversePaths(drawn);
    }
    ClipperLib::Paths united = clip(ClipperLib::ctUnion, drawn, ClipperLib::Paths(), ClipperLib::pftPositive);
    std::stable_partition(united.begin(), united.end(),
                          [](const ClipperLib::Path &p) { return ClipperLib::Orientation(p); });
    off.AddPaths(united, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  } else {
    off.AddPaths(paths, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  }
  ClipperLib::Paths out;
  off.Execute(out, delta);
  return out;
}

// The point (mm, x and y, a multiple of k_BlockMm) nearest the origin, that
// the meshes are cut from: single precision keeps a part there as finely as
// one within half a block of 0 (a quarter of a micrometre at x 3000 mm, 4 nm
// at 60 mm). 0 for a part on any usual bed, which prints as it always has.
constexpr double k_BlockMm = 1024.0;
std::array<double, 2> blockOf(const Cadmo::Math::Tuple<float, 3> &origin)
{
  return {k_BlockMm * std::round(double(origin[0]) / k_BlockMm), k_BlockMm * std::round(double(origin[1]) / k_BlockMm)};
}

// Stage 3: cleans and closes every brush of every non-empty slice, slices on
// several threads.
void finish(CSGTreePolygonSlicer_Step &s, float mmPerInt, unsigned threads,
            Cadmo::Memory::Array::Array<std::vector<SliceContour>> &contours)
{
  if (s.firstNonEmptySlice < 0) {
    throw Fatal("All slices are empty after applying CSG operators");
  }
  // One entry per plan slice, as the discrete slicer gives: the slices below
  // an object that floats over the plan's bottom stay, empty, so that every
  // entry keeps the heights of its plan slice.
  const int first = 0;
  const int count = s.plan->numSlices();
  // The meshes' contours are given from the origin's block; the slicer's
  // from the origin, in whole units (the quotient taken in single precision).
  const std::array<double, 2> block = blockOf(s.origin);
  const float ox = std::trunc(float(double(s.origin[0]) - block[0]) / mmPerInt);
  const float oy = std::trunc(float(double(s.origin[1]) - block[1]) / mmPerInt);
  if (!(std::fabs(double(ox)) <= k_MaxCoordinate) || !(std::fabs(double(oy)) <= k_MaxCoordinate)) {
    throw Fatal("[CSGTreePolygonSlicer] the origin (%g, %g) mm lies outside the integer grid", double(s.origin[0]),
                double(s.origin[1]));
  }
  const ClipperLib::cInt offx = ClipperLib::cInt(ox);
  const ClipperLib::cInt offy = ClipperLib::cInt(oy);
  const double d = double(0.01f / mmPerInt);

  Cadmo::Memory::Array::Array<std::vector<SliceContour>> out{uint32_t(count)};
  size_t points = 0;
  for (int k = 0; k < count; ++k) {
    for (const auto &entry : s.results[size_t(first + k)]) {
      for (const ClipperLib::Path &p : entry.second) {
        points += p.size();
      }
    }
  }
  threads = SlicerThreads::forWork(threads, points, k_PointsPerThread);
  SlicerThreads::parallelFor(size_t(count), threads, [&](size_t k) {
    BrushPaths &slice = s.results[size_t(first) + k];
    for (auto &entry : slice) {
      ClipperLib::Paths &paths = entry.second;
      cleanPolygons(paths);
      const ClipperLib::Paths closed = roundOffset(roundOffset(paths, d), -d);
      for (const ClipperLib::Path &p : closed) {
        SliceContour c;
        c.brush = entry.first;
        c.points.reserve(p.size());
        for (const ClipperLib::IntPoint &q : p) {
          c.points.emplace_back(toOutput(q.X, offx), toOutput(q.Y, offy));
        }
        out[uint32_t(k)].push_back(std::move(c));
      }
    }
    slice.clear();
  });
  contours = std::move(out);
}

// The height at which slice s is printed, as the G-code gives it: its top
// above the bottom of the plan's first slice (mm), to the micrometre, without
// trailing zeros.
std::string printHeightText(const SlicingPlan &plan, int s)
{
  const double z = plan.m_Slices[size_t(s)].second - plan.m_Slices.front().first;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::round(z * 1000.0) / 1000.0 + 0.0);
  std::string out(text);
  out.erase(out.find_last_not_of('0') + 1);
  if (!out.empty() && out.back() == '.') {
    out.pop_back();
  }
  return out == "-0" ? "0" : out;
}

// Per plan slice, whether a mesh's contours there enclose area: one of them
// is wider on average than the distance within which the CSG stage cleans
// points away (twice its area over its length). A hole closed straight
// across a fold lays a line, which goes.
std::vector<char> slicesLaying(const TriangleMeshPolygonSlicer &ps)
{
  std::vector<char> laying(ps.m_Contours.size(), 0);
  for (uint32_t k = 0; k < ps.m_Contours.size(); ++k) {
    for (const SliceContour &c : ps.m_Contours[k]) {
      const size_t n = c.points.size();
      double twice = 0.0, length = 0.0;
      for (size_t i = 0; i < n && n >= 3; ++i) {
        const auto &p = c.points[i];
        const auto &q = c.points[(i + 1) % n];
        twice += double(p[0]) * double(q[1]) - double(q[0]) * double(p[1]);
        length += std::hypot(double(q[0]) - double(p[0]), double(q[1]) - double(p[1]));
      }
      if (std::fabs(twice) > 1.415 * length && n >= 3) {
        laying[k] = 1;
        break;
      }
    }
  }
  return laying;
}

// One notice per mesh whose holes were closed, on the error stream: the mesh
// by its name and the layers of the print it touches (numbered from 0, as the
// G-code and the other warnings number them, and the heights they are printed
// at), those where what was closed lays something.
void tellMended(const TriangleMeshMendReport &report, const std::vector<char> &laying, const std::string &name,
                const SlicingPlan &plan)
{
  std::vector<int> told;
  for (int k : report.closedSlices) {
    if (size_t(k) < laying.size() && laying[size_t(k)] != 0) {
      told.push_back(k);
    }
  }
  if (told.empty()) {
    return;
  }
  const std::string shown = CSGTree_mesh::shownName(name);
  const int first = told.front();
  const int last = told.back();
  std::cerr << Console::yellow << "WARNING: the mesh '" << shown << "' is not closed: " << report.holes
            << " hole(s) closed across their own rims on " << told.size() << " layer(s), from layer " << first
            << " to " << last << " (z " << printHeightText(plan, first) << " to " << printHeightText(plan, last)
            << " mm)" << Console::gray << std::endl;
}

} // namespace

CSGTreePolygonSlicer_Step::~CSGTreePolygonSlicer_Step()
{
  if (primitiveStep != nullptr) {
    slicers[size_t(currentPrimitive)]->deleteStep(primitiveStep);
  }
}

CSGTreePolygonSlicer::CSGTreePolygonSlicer() : Slicer(0.001f) {}

CSGTreePolygonSlicer::~CSGTreePolygonSlicer() = default;

int CSGTreePolygonSlicer::countSliceablePrimitives(const CSGTree::Holder &tree)
{
  std::vector<CSGTree::Holder> nodes;
  collectNodes(tree, nodes);
  int count = 0;
  for (const CSGTree::Holder &n : nodes) {
    if (!n->isPrimitive()) {
      continue;
    }
    if (dynamic_cast<const CSGTree_mesh *>(n.raw()) != nullptr ||
        dynamic_cast<const CSGTree_tessellated *>(n.raw()) != nullptr) {
      ++count;
    } else if (n->typeTag() != "<empty>") {
      return -1;
    }
  }
  return count;
}

Slicer::Step *CSGTreePolygonSlicer::start(const SlicingPlan *plan, const CSGTree::Holder &tree,
                                          const Cadmo::Math::Tuple<float, 3> &origin)
{
  CADMO_ASSERT(plan != nullptr);
  CSGTreePolygonSlicer_Step *s = new CSGTreePolygonSlicer_Step;
  s->plan = plan;
  s->tree = tree;
  s->origin = origin;
  return s;
}

bool CSGTreePolygonSlicer::step(Step *st)
{
  try {
    return stepImpl(st);
  } catch (const std::bad_alloc &) {
    throw Cadmo::Errors::Fatal("[CSGTreePolygonSlicer::step] out of memory while slicing");
  }
}

bool CSGTreePolygonSlicer::stepImpl(Step *st)
{
  CSGTreePolygonSlicer_Step &s = *ownStep(st);
  switch (s.stage) {
  case 0: {
    m_MeshesLayingNothing.clear();
    m_MeshesCut = 0;
    m_AllSlicesEmpty = false;
    s.scene = std::make_shared<CSGTreePolygonSlicer_CSGScene>();
    buildScene(s);
    s.placedBoxes = placedBoxes(s);
    s.slicers.clear();
    for (size_t i = 0; i < s.scene->primitives.size(); ++i) {
      s.slicers.push_back(std::make_unique<TriangleMeshPolygonSlicer>());
    }
    s.stage = 1;
    s.currentPrimitive = 0;
    // An empty scene goes straight to the CSG stage.
    if (s.slicers.empty()) {
      s.stage = 2;
      s.currentSlice = 0;
      s.results.assign(size_t(s.plan->numSlices()), BrushPaths());
    }
    return false;
  }
  case 1: {
    const int n = int(s.slicers.size());
    if (s.currentPrimitive < n) {
      TriangleMeshPolygonSlicer &ps = *s.slicers[size_t(s.currentPrimitive)];
      ps.mmPerInt() = m_MmPerInt;
      ps.setThreads(m_Threads);
      const size_t own = size_t(s.currentPrimitive);
      // The meshes are cut from the origin's block: one the scene places
      // (moves, turns) is placed from it, one in place already is cut from it.
      const std::array<double, 2> block = blockOf(s.origin);
      const bool placedFromBlock = !(s.worlds[own] == m4x4f::identity());
      const double shift[2] = {placedFromBlock ? block[0] : 0.0, placedFromBlock ? block[1] : 0.0};
      ps.setOrigin(block[0] - shift[0], block[1] - shift[1]);
      if (s.scene->primitives.size() > 1) {
        ps.setInsideAnother([&s, own, shift](const std::vector<std::array<double, 3>> &probes,
                                             const std::vector<std::array<double, 3>> &walls) {
          if (shift[0] == 0.0 && shift[1] == 0.0) {
            return insideAnotherPrimitive(s, own, probes, walls);
          }
          const auto moved = [&shift](std::vector<std::array<double, 3>> points) {
            for (std::array<double, 3> &p : points) {
              p[0] += shift[0];
              p[1] += shift[1];
            }
            return points;
          };
          return insideAnotherPrimitive(s, own, moved(probes), moved(walls));
        });
      }
      if (s.primitiveStep != nullptr) {
        if (ps.step(s.primitiveStep)) {
          ps.deleteStep(s.primitiveStep);
          m_MeshesCut += 1;
          const TriangleMeshMendReport &report = ps.mendReport();
          const std::string &name = s.scene->names[size_t(s.currentPrimitive)];
          if (report.mended) {
            // (A mesh that needed no mending is not looked at again.)
            const std::vector<char> laying = slicesLaying(ps);
            const bool none = std::find(laying.begin(), laying.end(), char(1)) == laying.end();
            if (none && (report.laid == 0 || !report.closedSlices.empty())) {
              m_MeshesLayingNothing.push_back(name);
            } else {
              tellMended(report, laying, name, *s.plan);
            }
          }
          s.currentPrimitive += 1;
        }
      } else {
        const m4x4f &w = s.worlds[size_t(s.currentPrimitive)];
        const double det = double(w.det());
        if (std::fabs(det) > 1e-6) {
          const TriangleMeshPolygonSlicer::MeshPtr &src = s.scene->primitives[size_t(s.currentPrimitive)];
          if (w == m4x4f::identity()) {
            // In place already: the slicer only reads the mesh, so it reads
            // the scene's own (the identity would change no coordinate but
            // the sign of a zero, which compares and rounds alike).
            s.primitiveStep = ps.start(s.plan, src, false);
          } else {
            TriangleMeshPolygonSlicer::MeshPtr placed(src->clone());
            m4x4f fromBlock = w;
            fromBlock.data()[3] = float(double(w.data()[3]) - block[0]);
            fromBlock.data()[7] = float(double(w.data()[7]) - block[1]);
            placed->applyTransform(fromBlock);
            placed->computeBBox();
            ps.setMirrored(det < 0.0);
            s.primitiveStep = ps.start(s.plan, placed, det < 0.0);
          }
        } else {
          // A flattened placement holds no material.
          s.currentPrimitive += 1;
        }
      }
    }
    if (s.currentPrimitive >= n) {
      turnCavitiesOfTurnedMeshes(s);
      for (const std::unique_ptr<TriangleMeshPolygonSlicer> &ps : s.slicers) {
        for (uint32_t k = 0; k < ps->m_Contours.size(); ++k) {
          for (const SliceContour &c : ps->m_Contours[k]) {
            s.cutPoints += c.points.size();
          }
        }
      }
      s.stage = 2;
      s.currentSlice = 0;
      s.results.assign(size_t(s.plan->numSlices()), BrushPaths());
    }
    return false;
  }
  case 2: {
    const int numSlices = s.plan->numSlices();
    if (s.currentSlice < numSlices) {
      // An eighth of the slices per step, at least one, on several threads.
      const int c = s.currentSlice;
      const int n = std::min(numSlices - c, std::max(1, numSlices / k_CSGStepsPerRun));
      const size_t points = s.cutPoints / size_t(std::max(numSlices, 1)) * size_t(n);
      SlicerThreads::parallelFor(size_t(n), SlicerThreads::forWork(m_Threads, points, k_PointsPerThread), [&](size_t k) {
        BrushPaths &slice = s.results[size_t(c) + k];
        Evaluator(s, c + int(k)).run(slice);
        resolveBrushes(slice);
      });
      for (int k = c; k < c + n && s.firstNonEmptySlice < 0; ++k) {
        for (const auto &entry : s.results[size_t(k)]) {
          if (!entry.second.empty()) {
            s.firstNonEmptySlice = k;
            break;
          }
        }
      }
      s.currentSlice = c + n;
    }
    if (s.currentSlice < numSlices) {
      return false;
    }
    s.stage = 3;
    m_AllSlicesEmpty = s.firstNonEmptySlice < 0;
    finish(s, m_MmPerInt, m_Threads, m_Contours);
    m_Warnings.clear();
    return true;
  }
  default:
    CADMO_ASSERT(false && "CSGTreePolygonSlicer::step - the run is complete");
    return true;
  }
}

int CSGTreePolygonSlicer::numStages() const
{
  return 2;
}

int CSGTreePolygonSlicer::currentStage(const Step *st) const
{
  return ownStep(st)->stage == 2 ? 1 : 0;
}

std::string CSGTreePolygonSlicer::stageName(const Step *st) const
{
  switch (ownStep(st)->stage) {
  case 1:
    return "slicing primitives";
  case 2:
    return "performing CSG";
  default:
    return "";
  }
}

float CSGTreePolygonSlicer::stageProgress(const Step *st) const
{
  const CSGTreePolygonSlicer_Step &s = *ownStep(st);
  if (s.stage == 1) {
    const int n = int(s.slicers.size());
    if (n == 0) {
      return 0.0f;
    }
    float p = 0.0f;
    if (s.primitiveStep != nullptr) {
      p = s.slicers[size_t(s.currentPrimitive)]->stageProgress(s.primitiveStep);
    }
    return (float(s.currentPrimitive) + p) / float(n);
  }
  if (s.stage == 2) {
    const int n = s.plan->numSlices();
    return n > 0 ? float(s.currentSlice) / float(n) : 0.0f;
  }
  return 0.0f;
}
