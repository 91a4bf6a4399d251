/*
 * Builds scene nodes and combines them into trees. Lists of shapes become balanced trees of
 * two-operand nodes, and a difference first joins everything it subtracts into one union. Box,
 * sphere and cone start from a shape of fixed size that the node's transform scales and places,
 * while a polyhedron carries its sizes in its own vertices. Sizes that make no solid give the
 * empty node, but a bad list or index throws Fatal.
 */
#include "engine.h"

#include "CSGTree_brush.h"
#include "CSGTree_cone.h"
#include "CSGTree_magnet.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "CSGTree_sphere.h"

#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <cmath>
#include <string>

using Cadmo::Math::m4x4f;
using Cadmo::Math::scaleMatrix;
using Cadmo::Math::translationMatrix;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Holder = CSGTree::Holder;

namespace {

// Infinities and NaNs (all eight exponent bits set).
bool nonFinite(float v)
{
  return !std::isfinite(v);
}

Holder emptyNode()
{
  return Holder(new CSGTree());
}

} // namespace

Holder makeOp(int kind, const Holder &a, const Holder &b)
{
  return Holder(new CSGTree_op(kind, a, b));
}

// Halves the range until one or two nodes are left, so the depth grows with the logarithm of the
// count. Five shapes split at c = 2 into 0..2 and 3..4, giving op(op(op(s0, s1), s2), op(s3, s4)).
// A range with a > b never reaches a base case, which is why the list builders handle an empty
// list themselves.
Holder makeBalancedTree(int kind, const std::vector<Holder> &nodes, int a, int b)
{
  if (a == b) {
    return nodes[size_t(a)];
  }
  if (b == a + 1) {
    return makeOp(kind, nodes[size_t(a)], nodes[size_t(b)]);
  }
  const int c = (a + b) / 2;
  // Right before left: identifiers grow from the right part to the left part
  // to the root.
  Holder right = makeBalancedTree(kind, nodes, c + 1, b);
  Holder left = makeBalancedTree(kind, nodes, a, c);
  // Both parts are named locals because C++ leaves the evaluation order of call arguments open,
  // and the identifiers depend on that order.
  return makeOp(kind, left, right);
}

Holder makeUnion(const std::vector<Holder> &shapes)
{
  if (shapes.empty()) {
    return emptyNode();
  }
  return makeBalancedTree(CSGTree_op::e_Union, shapes, 0, int(shapes.size()) - 1);
}

Holder makeUnion(const Holder &a, const Holder &b)
{
  return makeOp(CSGTree_op::e_Union, a, b);
}

Holder makeIntersection(const std::vector<Holder> &shapes)
{
  if (shapes.empty()) {
    return emptyNode();
  }
  return makeBalancedTree(CSGTree_op::e_Intersection, shapes, 0, int(shapes.size()) - 1);
}

Holder makeDifference(const std::vector<Holder> &shapes)
{
  if (shapes.empty()) {
    throw Cadmo::Errors::Fatal("[difference] needs at least one shape");
  }
  std::vector<Holder> rest(shapes.begin() + 1, shapes.end());
  // Tested before the union is built: makeUnion of an empty list would give an empty node and a
  // needless operation around the single shape.
  if (rest.empty()) {
    return shapes[0];
  }
  return makeOp(CSGTree_op::e_Difference, shapes[0], makeUnion(rest));
}

t_SceneMesh *makeUnitCubeMesh(float side)
{
  // Indices follow the corner numbering below, where bit 0 of the number is x, bit 1 is y and bit
  // 2 is z. The first triangle, 0 2 3, lies on the low z face and its normal points to -z.
  static const unsigned s_Triangles[12][3] = {{0, 2, 3}, {0, 3, 1}, {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2},
                                              {4, 7, 6}, {4, 5, 7}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4}};
  t_SceneMesh *mesh = newSceneMesh(8, 12);
  for (unsigned k = 0; k < 8; ++k) {
    float *p = mesh->posAt(k);
    // A set bit puts the corner on the high side: with side 1, corner 5 (binary 101) is at (0.5,
    // -0.5, 0.5).
    p[0] = float(k & 1) * side - side / 2.0f;
    p[1] = float((k >> 1) & 1) * side - side / 2.0f;
    p[2] = float((k >> 2) & 1) * side - side / 2.0f;
  }
  for (unsigned t = 0; t < 12; ++t) {
    unsigned *tri = mesh->triangleAt(t);
    tri[0] = s_Triangles[t][0];
    tri[1] = s_Triangles[t][1];
    tri[2] = s_Triangles[t][2];
  }
  return mesh;
}

Holder makeBox(float sx, float sy, float sz, bool centred)
{
  // A NaN would pass the sign test below, as each comparison with it is false, so it is caught
  // here. A size of zero passes both tests and gives a flat box.
  if (nonFinite(sx) || nonFinite(sy) || nonFinite(sz)) {
    return emptyNode();
  }
  if (std::min(sx, std::min(sy, sz)) < 0.0f) {
    return emptyNode();
  }
  // printf's "%.2f" of the unit size, spelled out: the process locale could
  // turn the point into a comma.
  const std::string name = "box,1.00";
  Holder box(new CSGTree_mesh(t_MeshPtr(makeUnitCubeMesh(1.0f)), name, false, "box"));
  const m4x4f s = scaleMatrix(v3f(sx, sy, sz));
  // The scale acts first, then the shift: for sx = 10 the cube's -0.5 to 0.5 becomes -5 to 5, then
  // 0 to 10.
  box->setTransform(centred ? s : translationMatrix(v3f(sx / 2.0f, sy / 2.0f, sz / 2.0f)) * s);
  return box;
}

Holder makeSphere(float r)
{
  if (nonFinite(r) || r < 0.0f) {
    return emptyNode();
  }
  Holder sphere(new CSGTree_sphere());
  sphere->setTransform(scaleMatrix(v3f(2.0f * r, 2.0f * r, 2.0f * r)));
  return sphere;
}

Holder makeCone(float r1, float r2, float h, bool centred)
{
  if (nonFinite(r1) || nonFinite(r2) || nonFinite(h)) {
    return emptyNode();
  }
  if (h < 0.0f || r1 < 0.0f || r2 < 0.0f || (r1 == 0.0f && r2 == 0.0f)) {
    return emptyNode();
  }
  // At least one radius is above zero here, so the division is defined and the ratio lies in 0 to
  // 1. Radii 2 and 4 give the ratio 0.5 and a scale of 8 across.
  const float m = std::max(r1, r2);
  Holder cone(new CSGTree_cone(std::min(r1, r2) / m));
  m4x4f t = scaleMatrix(v3f(2.0f * m, 2.0f * m, h));
  if (centred) {
    t = translationMatrix(v3f(0.0f, 0.0f, -h / 2.0f)) * t;
  }
  // The rightmost factor acts first: z becomes -z, then 1 - z, and only then is scaled by h. The
  // end at z = 0 therefore lands at height h and the one at z = 1 at 0, before any centring shift.
  if (r1 < r2) {
    // The larger radius belongs at the top: height z becomes 1 - z.
    t = t * translationMatrix(v3f(0.0f, 0.0f, 1.0f)) * scaleMatrix(v3f(1.0f, 1.0f, -1.0f));
  }
  cone->setTransform(t);
  return cone;
}

Holder makePolyhedron(const std::vector<v3f> &points, const std::vector<v3i> &triangles)
{
  if (points.empty()) {
    throw Cadmo::Errors::Fatal("[polyhedron] no points");
  }
  if (triangles.empty()) {
    throw Cadmo::Errors::Fatal("[polyhedron] no triangles");
  }
  // Signed, so that a negative index is compared as negative and not converted to a large unsigned
  // number.
  const long long n = (long long)points.size();
  for (size_t t = 0; t < triangles.size(); ++t) {
    for (int k = 0; k < 3; ++k) {
      const int index = triangles[t][k];
      if (index < 0 || index >= n) {
        throw Cadmo::Errors::Fatal("[polyhedron] triangle %d refers to point %d, outside 0 to %lld", int(t), index,
                                   n - 1);
      }
    }
  }
  t_SceneMesh *mesh = newSceneMesh(unsigned(points.size()), unsigned(triangles.size()));
  t_MeshPtr held(mesh);
  for (size_t i = 0; i < points.size(); ++i) {
    float *p = mesh->posAt(unsigned(i));
    p[0] = points[i][0];
    p[1] = points[i][1];
    p[2] = points[i][2];
  }
  for (size_t t = 0; t < triangles.size(); ++t) {
    unsigned *tri = mesh->triangleAt(unsigned(t));
    tri[0] = unsigned(triangles[t][0]);
    tri[1] = unsigned(triangles[t][1]);
    tri[2] = unsigned(triangles[t][2]);
  }
  return Holder(new CSGTree_mesh(held, "polyhedron", false, ""));
}

Holder makeMagnet(const std::string &name)
{
  return Holder(new CSGTree_magnet(name));
}

Holder makeBrush(const Holder &shape, int brushNumber)
{
  return Holder(new CSGTree_brush(shape, brushNumber));
}
