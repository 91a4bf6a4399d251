#include "CSGTreeUnionBox.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_cone.h"
#include "CSGTree_handle.h"
#include "CSGTree_magnet.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "CSGTree_sphere.h"
#include "SceneMesh.h"
#include "SceneMeshSolid.h"

#include "Cadmo/Geometry/TransformBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

using Cadmo::Math::m4x4f;

namespace {

using Box = CSGTree::Box;

// Meshes of fewer triangles are split into pieces without looking first.
constexpr uint32_t s_SplitAtOnce = 4096;

bool emptyOnSomeAxis(const Box &box)
{
  for (int a = 0; a < 3; ++a) {
    if (!(box.mins[a] < box.maxs[a])) {
      return true;
    }
  }
  return false;
}

bool finite(const Box &box)
{
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(box.mins[a]) || !std::isfinite(box.maxs[a])) {
      return false;
    }
  }
  return true;
}

// Whether m moves each axis onto one axis (scales, mirrors, swaps and
// moves): then each placed coordinate grows or falls with one coordinate of
// the mesh's own frame alone, and the placed box is the own box placed.
bool movesAxesOntoAxes(const m4x4f &m)
{
  const float *p = m.data();
  for (int row = 0; row < 3; ++row) {
    int nonZero = 0;
    for (int column = 0; column < 3; ++column) {
      nonZero += p[row * 4 + column] != 0.0f ? 1 : 0;
    }
    if (nonZero != 1) {
      return false;
    }
  }
  return true;
}

// m's row 'row' applied to x, as Matrix4x4::mulPoint computes it.
float placed(const float *p, int row, const float *x)
{
  return p[row * 4 + 0] * x[0] + p[row * 4 + 1] * x[1] + p[row * 4 + 2] * x[2] + p[row * 4 + 3];
}

// A mesh of the triangles of 'mesh' marked in 'keep' (with the vertices they
// use), or null when none is.
t_MeshPtr drawnTriangles(const t_SceneMesh &mesh, const std::vector<uint8_t> &keep)
{
  const uint32_t nv = mesh.vertices().size();
  const uint32_t nt = mesh.triangles().size();
  const auto *triangles = mesh.triangles().raw();
  const t_VertexData *vertices = mesh.vertices().raw();
  std::vector<uint32_t> index(nv, ~uint32_t(0));
  uint32_t kept = 0, used = 0;
  for (uint32_t t = 0; t < nt; ++t) {
    if (keep[t] == 0) {
      continue;
    }
    ++kept;
    for (int k = 0; k < 3; ++k) {
      uint32_t &i = index[triangles[t][k]];
      if (i == ~uint32_t(0)) {
        i = used++;
      }
    }
  }
  if (kept == 0) {
    return t_MeshPtr();
  }
  t_SceneMesh *out = newSceneMesh(used, kept);
  t_MeshPtr held(out);
  for (uint32_t v = 0; v < nv; ++v) {
    if (index[v] != ~uint32_t(0)) {
      float *p = out->posAt(index[v]);
      for (int a = 0; a < 3; ++a) {
        p[a] = vertices[v].pos[a];
      }
    }
  }
  uint32_t next = 0;
  for (uint32_t t = 0; t < nt; ++t) {
    if (keep[t] != 0) {
      unsigned *tri = out->triangleAt(next++);
      for (int k = 0; k < 3; ++k) {
        tri[k] = index[triangles[t][k]];
      }
    }
  }
  return held;
}

enum class LeafMeasure
{
  // The box of the triangles that bound the solid.
  e_Counts,
  // No piece encloses volume at print resolution, none is open.
  e_Nothing,
  // Only drawing tells.
  e_Drawn,
};

// The box of the corners of the triangles of 'mesh' that bound its solid
// (SceneMeshSolid: non-zero area, on a closed piece that encloses volume at
// print resolution), placed by m, and the box of those corners in the mesh's
// own frame (e_Counts). e_Drawn when a triangle names a vertex the mesh does
// not have, when a piece is open (what the slicer lays of it is what drawing
// finds), or when the triangles that count enclose no volume in the mesh's
// own frame (a mesh turned inside out encloses its volume the other way
// round, and counts); e_Nothing when every piece is left out.
LeafMeasure placedCornersBox(const t_SceneMesh &mesh, const m4x4f &m, Box &box, Box &own, t_MeshPtr &drawn)
{
  const uint32_t nv = mesh.vertices().size();
  const uint32_t nt = mesh.triangles().size();
  if (nv == 0 || nt == 0) {
    return LeafMeasure::e_Drawn;
  }
  const t_VertexData *vertices = mesh.vertices().raw();
  const bool axisAligned = movesAxesOntoAxes(m);
  // Vertices no triangle uses are not drawn (marked only where the box of
  // the used corners in the mesh's own frame does not give the placed box).
  std::vector<uint8_t> used;
  float lo[3], hi[3];
  // Six times the enclosed volume, about the first vertex (for precision).
  const float o[3] = {vertices[0].pos[0], vertices[0].pos[1], vertices[0].pos[2]};
  double volume6 = 0.0;
  // A triangle reaching each side of the box (the first to reach it).
  uint32_t loAt[3] = {0, 0, 0}, hiAt[3] = {0, 0, 0};
  // counts: per triangle whether it bounds the solid, or empty for "each of
  // non-zero area".
  const auto measure = [&](const std::vector<uint8_t> &counts) {
    used.assign(axisAligned ? 0 : nv, 0);
    for (int a = 0; a < 3; ++a) {
      lo[a] = INFINITY;
      hi[a] = -INFINITY;
    }
    volume6 = 0.0;
    return SceneMeshSolid::forEachTriangle(mesh, [&](uint32_t t, const uint32_t *corner, const float *const x[3]) {
      const float e1[3] = {x[1][0] - x[0][0], x[1][1] - x[0][1], x[1][2] - x[0][2]};
      const float e2[3] = {x[2][0] - x[0][0], x[2][1] - x[0][1], x[2][2] - x[0][2]};
      const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
      if (counts.empty() ? SceneMeshSolid::zeroArea(x[0], e1, e2, c) : counts[t] == 0) {
        return;
      }
      for (int k = 0; k < 3; ++k) {
        if (!axisAligned) {
          used[corner[k]] = 1;
        }
        for (int a = 0; a < 3; ++a) {
          if (x[k][a] < lo[a]) {
            lo[a] = x[k][a];
            loAt[a] = t;
          }
          if (x[k][a] > hi[a]) {
            hi[a] = x[k][a];
            hiAt[a] = t;
          }
        }
      }
      // The tetrahedron from o: (x0 - o) . ((x1 - o) x (x2 - o)) = (x0 - o) . c.
      volume6 += double((x[0][0] - o[0]) * c[0] + (x[0][1] - o[1]) * c[1] + (x[0][2] - o[2]) * c[2]);
    });
  };
  // Most meshes are closed: one pass measures them (and, for a large one, a
  // sum over its edges on several threads tells it closed). Else its pieces
  // are looked at: an open one leaves the mesh to drawing, those that enclose
  // no volume are left out, and the rest is measured again.
  if (!measure({})) {
    return LeafMeasure::e_Drawn;
  }
  // A coordinate that is not a finite number: no triangle of it has zero
  // area, and the measure is no number.
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(lo[a]) || !std::isfinite(hi[a])) {
      return LeafMeasure::e_Drawn;
    }
  }
  if (!std::isfinite(volume6)) {
    return LeafMeasure::e_Drawn;
  }
  // A small mesh is split into pieces at once (a millisecond or two). A
  // larger one only when its edges do not balance, or where a triangle
  // reaching a side of the box has a reversed twin (a sheet with two sides
  // balances its edges and encloses nothing) or may lie on a piece too small
  // or too thin to count: a closed mesh keeps the speed of one pass and the
  // sum.
  bool split = nt < s_SplitAtOnce;
  if (!split) {
    std::vector<uint32_t> sides = {loAt[0], loAt[1], loAt[2], hiAt[0], hiAt[1], hiAt[2]};
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    const SceneMeshSolid::Balance balance = SceneMeshSolid::balance(mesh, sides);
    split = balance.sum != 0 || balance.twinned || balance.folded;
  }
  // So is a mesh whose volume sums to nothing: it may be solids sharing
  // faces that face opposite ways, which its pieces tell apart from a flat
  // or inside-out twin of a solid.
  const auto enclosesVolume = [&] { return SceneMeshSolid::beyondRounding(std::fabs(volume6), lo, hi); };
  split = split || !enclosesVolume();
  if (split) {
    const SceneMeshSolid::Pieces pieces = SceneMeshSolid::pieces(mesh);
    if (pieces.open) {
      drawn = drawnTriangles(mesh, pieces.drawn);
      return LeafMeasure::e_Drawn;
    }
    if (std::find(pieces.counts.begin(), pieces.counts.end(), uint8_t(1)) == pieces.counts.end()) {
      return LeafMeasure::e_Nothing;
    }
    if (!measure(pieces.counts)) {
      return LeafMeasure::e_Drawn;
    }
  }
  // A mesh turned inside out (an export after a mirroring) is printed as the
  // solid it bounds: its corners measure it as well. Pieces that count each
  // enclose volume, whatever their sum (a solid inside out beside another of
  // the same volume).
  if (!split && !enclosesVolume()) {
    return LeafMeasure::e_Drawn;
  }
  for (int a = 0; a < 3; ++a) {
    own.mins[a] = lo[a];
    own.maxs[a] = hi[a];
  }
  const float *p = m.data();
  if (axisAligned) {
    for (int row = 0; row < 3; ++row) {
      const float a = placed(p, row, lo), b = placed(p, row, hi);
      box.mins[row] = std::min(a, b);
      box.maxs[row] = std::max(a, b);
    }
    return emptyOnSomeAxis(box) ? LeafMeasure::e_Drawn : LeafMeasure::e_Counts;
  }
  float plo[3] = {INFINITY, INFINITY, INFINITY};
  float phi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t v = 0; v < nv; ++v) {
    if (used[v] == 0) {
      continue;
    }
    const float *x = vertices[v].pos.data();
    for (int row = 0; row < 3; ++row) {
      const float q = placed(p, row, x);
      plo[row] = std::min(plo[row], q);
      phi[row] = std::max(phi[row], q);
    }
  }
  for (int a = 0; a < 3; ++a) {
    box.mins[a] = plo[a];
    box.maxs[a] = phi[a];
  }
  return emptyOnSomeAxis(box) ? LeafMeasure::e_Drawn : LeafMeasure::e_Counts;
}

} // namespace

CSGTreeUnionMeasure measureUnionOfMeshes(const CSGTree::Holder &root)
{
  CSGTreeUnionMeasure result;
  if (root.isNull()) {
    return result;
  }
  struct Datum
  {
    m4x4f m;
    // The brush the node lies in, -1 outside every brush.
    int brush;
  };
  CSGTreeUnionBoxes boxes;
  std::vector<CSGTree::Holder> parts;
  bool drawable = true;
  auto step = [&](const CSGTree::Holder &holder, int, const Datum &in) {
    Datum out{in.m * holder.raw()->transform(), in.brush};
    if (!drawable) {
      return out;
    }
    const CSGTree &node = *holder.raw();
    if (const auto *brush = dynamic_cast<const CSGTree_brush *>(&node)) {
      // A brush inside another hides or shares its solid: drawn.
      const int number = brush->brushNumber();
      if (in.brush != -1 || number < 0 || number > 255) {
        drawable = false;
      }
      out.brush = number;
      return out;
    }
    if (node.getNumChildren() > 0) {
      const auto *op = dynamic_cast<const CSGTree_op *>(&node);
      if (op != nullptr) {
        drawable = op->kind() == CSGTree_op::e_Union;
      } else if (dynamic_cast<const CSGTree_merge *>(&node) == nullptr &&
                 dynamic_cast<const CSGTree_handle *>(&node) == nullptr && node.getNumChildren() != 1) {
        // (A node of one child passes its solid on.)
        drawable = false;
      }
      return out;
    }
    const std::type_info &kind = typeid(node);
    if (kind == typeid(CSGTree) || kind == typeid(CSGTree_magnet)) {
      // No solid.
      return out;
    }
    t_MeshPtr mesh;
    if (kind == typeid(CSGTree_mesh)) {
      mesh = static_cast<const CSGTree_mesh &>(node).mesh();
    } else if (kind == typeid(CSGTree_sphere) || kind == typeid(CSGTree_cone)) {
      const auto &shape = static_cast<const CSGTree_tessellated &>(node);
      shape.updateTessellation(out.m);
      mesh = shape.cachedMesh();
    }
    const auto *scene = dynamic_cast<const t_SceneMesh *>(mesh.raw());
    if (in.brush == -1 || scene == nullptr) {
      drawable = false;
      return out;
    }
    Box corners, own;
    t_MeshPtr drawn;
    switch (placedCornersBox(*scene, out.m, corners, own, drawn)) {
    case LeafMeasure::e_Counts:
      boxes.tight.addBox(corners);
      boxes.primitives.addBox(transformBox(out.m, own));
      break;
    case LeafMeasure::e_Nothing:
      break;
    case LeafMeasure::e_Drawn:
      if (drawn.isNull()) {
        drawable = false;
        break;
      }
      {
        // The mesh's open pieces and those that count, alone in its brush,
        // placed as the leaf, under the leaf's name.
        const std::string name =
            kind == typeid(CSGTree_mesh) ? static_cast<const CSGTree_mesh &>(node).name() : std::string();
        CSGTree::Holder part(new CSGTree_brush(
            CSGTree::Holder(new CSGTree_mesh(drawn, name.empty() ? std::string("drawn part") : name, false, "")),
            out.brush));
        part->setTransform(out.m);
        parts.push_back(part);
      }
      break;
    }
    return out;
  };
  CSGTreeIterativeVisitor<Datum, decltype(step)> visitor(0, step);
  visitor.visit(root, 0, Datum{m4x4f::identity(), -1});
  if (!drawable || !finite(boxes.primitives)) {
    return result;
  }
  if (!parts.empty()) {
    result.kind = CSGTreeUnionMeasure::e_Partly;
    result.boxes = boxes;
    result.drawnParts = std::move(parts);
    return result;
  }
  if (emptyOnSomeAxis(boxes.tight)) {
    // Only leaves that lay nothing (an empty box), or corners that are no
    // box (a flat placement): the latter is drawn.
    const Box none;
    for (int a = 0; a < 3; ++a) {
      if (boxes.tight.mins[a] != none.mins[a] || boxes.tight.maxs[a] != none.maxs[a]) {
        return result;
      }
    }
    result.kind = CSGTreeUnionMeasure::e_Nothing;
    return result;
  }
  if (!finite(boxes.tight)) {
    return result;
  }
  result.kind = CSGTreeUnionMeasure::e_Exact;
  result.boxes = boxes;
  return result;
}

std::optional<CSGTreeUnionBoxes> unionOfMeshesBoxes(const CSGTree::Holder &root)
{
  CSGTreeUnionMeasure measure = measureUnionOfMeshes(root);
  if (measure.kind != CSGTreeUnionMeasure::e_Exact) {
    return std::nullopt;
  }
  return measure.boxes;
}

namespace {

// The name of the first mesh leaf below 'root' (depth first) whose mesh
// 'matches', or an empty string.
template <typename Match> std::string firstMeshWhere(const CSGTree::Holder &root, const Match &matches)
{
  std::string found;
  auto step = [&](const CSGTree::Holder &holder, int, const int &datum) {
    if (!found.empty()) {
      return datum;
    }
    const auto *leaf = dynamic_cast<const CSGTree_mesh *>(holder.raw());
    if (leaf == nullptr) {
      return datum;
    }
    const auto *mesh = dynamic_cast<const t_SceneMesh *>(leaf->mesh().raw());
    if (mesh != nullptr && matches(*mesh)) {
      found = leaf->name().empty() ? std::string("mesh") : leaf->name();
    }
    return datum;
  };
  CSGTreeIterativeVisitor<int, decltype(step)> visitor(0, step);
  if (!root.isNull()) {
    visitor.visit(root, 0, 0);
  }
  return found;
}

} // namespace

std::string firstMeshWithAnOpenPiece(const CSGTree::Holder &root)
{
  return firstMeshWhere(root, [](const t_SceneMesh &mesh) {
    return SceneMeshSolid::balance(mesh).sum != 0 && SceneMeshSolid::pieces(mesh).open;
  });
}

std::string firstMeshNotDrawnWhole(const CSGTree::Holder &root)
{
  return firstMeshWhere(root, [](const t_SceneMesh &mesh) {
    // Closed or not: solids written inside out beside others may make up
    // any share of its volume. A closed mesh is drawn with its triangles of
    // no area, which close its pieces: what slicing alone can judge there is
    // solids whose volumes cancel, not thin pieces sharing an edge.
    const bool closed = SceneMeshSolid::balance(mesh).sum == 0;
    const SceneMeshSolid::Pieces pieces = SceneMeshSolid::pieces(mesh, closed);
    return (closed ? pieces.cancels : pieces.open) || pieces.turned;
  });
}

std::string firstClosedMeshEnclosingNothing(const CSGTree::Holder &root)
{
  return firstMeshWhere(root, [](const t_SceneMesh &mesh) {
    if (mesh.triangles().size() == 0 || SceneMeshSolid::balance(mesh).sum != 0) {
      return false;
    }
    // Its triangles of no area close its pieces. A thin piece with an edge of
    // more than two triangles (two plates sharing an edge) encloses nothing
    // either; solids whose volumes cancel may.
    const SceneMeshSolid::Pieces p = SceneMeshSolid::pieces(mesh, true);
    return !p.cancels && std::find(p.counts.begin(), p.counts.end(), uint8_t(1)) == p.counts.end();
  });
}
