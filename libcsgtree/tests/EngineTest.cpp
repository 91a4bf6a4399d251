/*
 * Checks the builder functions by examining the node trees they return: node kinds and tags, child
 * identity, text forms, bounding boxes, transforms and mesh data. Small helpers make
 * distinguishable boxes, view a holder as an operation node and map unit-frame points through a
 * node's transform. Invalid input is covered in both of its forms: some builders return an empty
 * node, others throw a fatal error whose exact message is compared.
 */
#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "CSGTree_cone.h"
#include "CSGTree_magnet.h"
#include "CSGTree_merge.h"
#include "CSGTree_mesh.h"
#include "CSGTree_op.h"
#include "CSGTree_sphere.h"
#include "TestBoxes.h"
#include "engine.h"
#include "../../Cadmo/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using Holder = CSGTree::Holder;

namespace {

// Each element comes from its own makeBox call, so the tests can tell equal-looking boxes apart by
// comparing holders.
std::vector<Holder> boxes(int n)
{
  std::vector<Holder> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(makeBox(1, 1, 1, true));
  }
  return v;
}

// Gives null when the node is not an operation, so callers assert on the result before using it.
// The pointer is borrowed: the holder, or the tree it belongs to, must outlive it.
const CSGTree_op *asOp(const Holder &h)
{
  return dynamic_cast<const CSGTree_op *>(h.raw());
}

// The unit-frame point p under the node's transform.
v3f place(const Holder &h, v3f p)
{
  return h->transform().mulPoint(p);
}

void expectPoint(v3f got, v3f want)
{
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
  }
}

} // namespace

TEST(Builders, UnionOfFiveBoxesAndTheTwoTextForms)
{
  Holder u = makeUnion(boxes(5));
  // Five shapes split into the first three and the last two, and the three again into two and one:
  // the larger half goes to the left.
  EXPECT_EQ(treeToString(u), "(((<mesh: box,1.00> || <mesh: box,1.00>) || <mesh: box,1.00>) || "
                             "(<mesh: box,1.00> || <mesh: box,1.00>))");

  Holder merge(new CSGTree_merge(boxes(2)));
  // The node's own toString leaves a comma after the last child, while treeToString does not; both
  // forms are pinned here.
  EXPECT_EQ(merge->toString(), "<merge>(<mesh: box,1.00>,<mesh: box,1.00>,)");
  EXPECT_EQ(treeToString(merge), "<merge>(<mesh: box,1.00>,<mesh: box,1.00>)");
}

TEST(Builders, BalancedTreeShapesAndIdentifierOrder)
{
  std::vector<Holder> s = boxes(5);
  Holder u = makeUnion(s);
  // op(op(op(s0, s1), s2), op(s3, s4))
  const CSGTree_op *root = asOp(u);
  ASSERT_NE(root, nullptr);
  const CSGTree_op *left = asOp(root->a());
  const CSGTree_op *right = asOp(root->b());
  ASSERT_TRUE(left && right);
  const CSGTree_op *leftLeft = asOp(left->a());
  ASSERT_NE(leftLeft, nullptr);
  // Comparing holders checks that the leaves are the very nodes passed in and that their order
  // survived the balancing, which the text form cannot show because all the boxes print alike.
  EXPECT_EQ(leftLeft->a(), s[0]);
  EXPECT_EQ(leftLeft->b(), s[1]);
  EXPECT_EQ(left->b(), s[2]);
  EXPECT_EQ(right->a(), s[3]);
  EXPECT_EQ(right->b(), s[4]);
  for (const CSGTree_op *op : {root, left, right, leftLeft}) {
    EXPECT_EQ(op->kind(), 0);
  }
  // Right part, then left part, then the root.
  EXPECT_TRUE(right->uniqueId() < leftLeft->uniqueId());
  EXPECT_TRUE(leftLeft->uniqueId() < left->uniqueId());
  EXPECT_TRUE(left->uniqueId() < root->uniqueId());

  EXPECT_EQ(treeToString(makeUnion(boxes(3))), "((<mesh: box,1.00> || <mesh: box,1.00>) || <mesh: box,1.00>)");
  EXPECT_EQ(treeToString(makeUnion(boxes(4))),
            "((<mesh: box,1.00> || <mesh: box,1.00>) || (<mesh: box,1.00> || <mesh: box,1.00>))");
}

TEST(Builders, EmptyAndSingleLists)
{
  Holder empty = makeUnion(std::vector<Holder>{});
  EXPECT_EQ(empty->typeTag(), "<empty>");
  EXPECT_EQ(makeIntersection(std::vector<Holder>{})->typeTag(), "<empty>");
  Holder one = makeBox(1, 1, 1, false);
  // A list of one returns that same node without wrapping it in an operation.
  EXPECT_EQ(makeUnion(std::vector<Holder>{one}), one);
  EXPECT_EQ(makeIntersection(std::vector<Holder>{one}), one);
  EXPECT_EQ(makeDifference(std::vector<Holder>{one}), one);
  // The temporary lists and results above are gone by now, so only the local holder still counts.
  EXPECT_EQ(one.refCount(), 1);
  // Unlike union and intersection, which give an empty node for an empty list, a difference has no
  // first shape to subtract from and throws.
  try {
    makeDifference(std::vector<Holder>{});
    FAIL() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "[difference] needs at least one shape");
  }
}

TEST(Builders, IntersectionDifferenceAndPairs)
{
  std::vector<Holder> s = boxes(3);
  Holder i = makeIntersection({s[0], s[1]});
  ASSERT_NE(asOp(i), nullptr);
  // The kind numbers seen in these tests are 0 for union, 1 for difference and 2 for intersection.
  EXPECT_EQ(asOp(i)->kind(), 2);
  EXPECT_EQ(asOp(i)->a(), s[0]);
  EXPECT_EQ(asOp(i)->b(), s[1]);

  Holder d = makeDifference(s);
  ASSERT_NE(asOp(d), nullptr);
  EXPECT_EQ(asOp(d)->kind(), 1);
  EXPECT_EQ(asOp(d)->a(), s[0]);
  // With more than two shapes, everything after the first is united and then subtracted once: s0 -
  // (s1 || s2).
  const CSGTree_op *rest = asOp(asOp(d)->b());
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->kind(), 0);
  EXPECT_EQ(rest->a(), s[1]);
  EXPECT_EQ(rest->b(), s[2]);
  // With a single shape to subtract there is no union node in between; the second operand is s[1]
  // itself.
  Holder d2 = makeDifference({s[0], s[1]});
  EXPECT_EQ(asOp(d2)->b(), s[1]);

  Holder u = makeUnion(s[0], s[1]);
  EXPECT_EQ(asOp(u)->kind(), 0);
  Holder op = makeOp(2, s[1], s[2]);
  EXPECT_EQ(asOp(op)->kind(), 2);
  EXPECT_EQ(asOp(op)->a(), s[1]);
  // Shared, not copied.
  EXPECT_EQ(s[0].refCount(), 5);
}

TEST(Builders, Boxes)
{
  Holder b = makeBox(1, 2, 3, false);
  expectBox(computeBBox(b), v3f(0, 0, 0), v3f(1, 2, 3));
  expectBox(b->bbox(), v3f(0, 0, 0), v3f(1, 2, 3));
  Holder c = makeBox(1, 2, 3, true);
  // Centring shifts the box by half of each extent, so sides 1, 2, 3 span -0.5 to 0.5, -1 to 1 and
  // -1.5 to 1.5.
  expectBox(computeBBox(c), v3f(-0.5f, -1, -1.5f), v3f(0.5f, 1, 1.5f));
  for (const Holder &h : {b, c}) {
    const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(h.raw());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name(), "box,1.00");
    EXPECT_EQ(m->hash(), "box");
    EXPECT_FALSE(m->option());
  }
  {
    CommaLocale comma; // the name keeps its point
    // The temporary holder lives until the comparison has finished, which keeps the raw pointer
    // valid.
    EXPECT_EQ(dynamic_cast<const CSGTree_mesh *>(makeBox(1, 1, 1, false).raw())->name(), "box,1.00");
  }
  // Every box has its own mesh.
  EXPECT_NE(dynamic_cast<const CSGTree_mesh *>(b.raw())->mesh().raw(),
            dynamic_cast<const CSGTree_mesh *>(c.raw())->mesh().raw());

  // A zero extent still gives a mesh node; negative, NaN and infinite extents give the empty node.
  EXPECT_EQ(makeBox(0, 1, 1, false)->typeTag(), "<mesh>");
  const float inf = std::numeric_limits<float>::infinity();
  for (v3f bad : {v3f(-1, 1, 1), v3f(1, std::nanf(""), 1), v3f(1, 1, inf), v3f(1, -inf, 1)}) {
    EXPECT_EQ(makeBox(bad[0], bad[1], bad[2], true)->typeTag(), "<empty>");
  }
  expectEmptyBox(computeBBox(makeBox(-1, 1, 1, true)));
}

TEST(Builders, UnitCubeMesh)
{
  t_MeshPtr mesh(makeUnitCubeMesh(2.0f));
  ASSERT_EQ(mesh->numVertices(), 8u);
  ASSERT_EQ(mesh->numTriangles(), 12u);
  // Twelve bytes per vertex are three floats: positions and nothing else.
  EXPECT_EQ(mesh->sizeOfVertexData(), 12);
  // The argument is the side length, so side 2 puts the corners at -1 and 1. Two fixed indices pin
  // the vertex order as well.
  expectPoint(mesh->position(0), v3f(-1, -1, -1));
  expectPoint(mesh->position(5), v3f(1, -1, 1));
  // Every triangle faces away from the centre.
  for (unsigned t = 0; t < 12; ++t) {
    const unsigned *tri = mesh->triangleAt(t);
    v3f a = mesh->position(tri[0]), b = mesh->position(tri[1]), c = mesh->position(tri[2]);
    v3f n = Cadmo::Math::cross(b - a, c - a);
    // The cube is centred at the origin, so the triangle's centroid is also the direction outward
    // from the centre, and a positive dot product with the normal means counter-clockwise winding
    // seen from outside.
    v3f centre = (a + b + c) / 3.0f;
    EXPECT_GT(Cadmo::Math::dot(n, centre), 0.0f) << "triangle " << t;
  }
}

TEST(Builders, Spheres)
{
  Holder s = makeSphere(2.5f);
  EXPECT_EQ(s->typeTag(), "<sphere>");
  expectBox(s->bbox(), v3f(-2.5f, -2.5f, -2.5f), v3f(2.5f, 2.5f, 2.5f));
  // As with boxes, zero is accepted and only a negative or non-finite radius gives the empty node.
  EXPECT_EQ(makeSphere(0.0f)->typeTag(), "<sphere>");
  EXPECT_EQ(makeSphere(-0.5f)->typeTag(), "<empty>");
  EXPECT_EQ(makeSphere(std::numeric_limits<float>::infinity())->typeTag(), "<empty>");
  EXPECT_EQ(makeSphere(std::nanf(""))->typeTag(), "<empty>");
}

TEST(Builders, Cones)
{
  // Radius 2 at z = 0, 1 at z = 4; ratio 0.5.
  Holder a = makeCone(2, 1, 4, false);
  const CSGTree_cone *ca = dynamic_cast<const CSGTree_cone *>(a.raw());
  ASSERT_NE(ca, nullptr);
  EXPECT_FLOAT_EQ(ca->ratio(), 0.5f);
  // The unit cone has radius 0.5 at its base, so radius 2 needs a scale of 4 in x; the unit top
  // radius 0.25 then lands on 1, at the full height 4.
  expectPoint(place(a, v3f(0.5f, 0, 0)), v3f(2, 0, 0));
  expectPoint(place(a, v3f(0.25f, 0, 1)), v3f(1, 0, 4));

  // Radius 1 at z = 0, 2 at z = 4: the larger radius goes on top.
  Holder b = makeCone(1, 2, 4, false);
  // The unit base is always the wide end, so the transform has to turn the cone over: unit z = 0
  // goes to z = 4 and unit z = 1 to z = 0.
  expectPoint(place(b, v3f(0.5f, 0, 0)), v3f(2, 0, 4));
  expectPoint(place(b, v3f(0.25f, 0, 1)), v3f(1, 0, 0));
  expectBox(b->bbox(), v3f(-2, -2, 0), v3f(2, 2, 4));

  EXPECT_EQ(makeCone(0, 0, 1, false)->typeTag(), "<empty>");
  EXPECT_EQ(makeCone(1, 1, -1, false)->typeTag(), "<empty>");
  EXPECT_EQ(makeCone(-1, 1, 1, false)->typeTag(), "<empty>");
  EXPECT_EQ(makeCone(1, std::nanf(""), 1, false)->typeTag(), "<empty>");
  // A zero height keeps its cone node, whereas two zero radii above give the empty node.
  EXPECT_EQ(makeCone(1, 1, 0, false)->typeTag(), "<cone>");

  // Centred with a zero top radius: the apex lies at z = 0.5.
  Holder c = makeCone(1, 0, 1, true);
  EXPECT_FLOAT_EQ(dynamic_cast<const CSGTree_cone *>(c.raw())->ratio(), 0.0f);
  // Centring moves a cone of height 1 down by 0.5, so unit z = 1 lands on 0.5 and the base on
  // -0.5.
  expectPoint(place(c, v3f(0, 0, 1)), v3f(0, 0, 0.5f));
  expectPoint(place(c, v3f(0.5f, 0, 0)), v3f(1, 0, -0.5f));
  expectBox(c->bbox(), v3f(-1, -1, -0.5f), v3f(1, 1, 0.5f));
}

TEST(Builders, Polyhedron)
{
  std::vector<v3f> pts{v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0), v3f(0, 0, 1)};
  std::vector<v3i> tris{v3i(0, 2, 1), v3i(0, 1, 3), v3i(0, 3, 2), v3i(1, 2, 3)};
  Holder p = makePolyhedron(pts, tris);
  const CSGTree_mesh *m = dynamic_cast<const CSGTree_mesh *>(p.raw());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mesh()->numVertices(), 4u);
  EXPECT_EQ(m->mesh()->numTriangles(), 4u);
  EXPECT_EQ(m->mesh()->sizeOfVertexData(), 12);
  EXPECT_EQ(m->name(), "polyhedron");
  EXPECT_EQ(m->hash(), "");
  EXPECT_EQ(p->toString(), "<mesh: polyhedron>");
  // The indices are kept in the order given; the last one of triangle {1, 2, 3} is 3.
  EXPECT_EQ(m->mesh()->triangleAt(3)[2], 3u);
  expectPoint(m->mesh()->position(3), v3f(0, 0, 1));
  expectBox(p->bbox(), v3f(0, 0, 0), v3f(1, 1, 1));

  struct Bad
  {
    std::vector<v3f> pts;
    std::vector<v3i> tris;
    const char *message;
  };
  // With four points the valid indices are 0 to 3, so 4 is just past the end and -1 just before
  // it. The last case puts a valid triangle first, which shows that the message counts triangles
  // from 0.
  for (const Bad &bad : {Bad{{}, tris, "[polyhedron] no points"}, Bad{pts, {}, "[polyhedron] no triangles"},
                         Bad{pts, {v3i(0, 1, 4)}, "[polyhedron] triangle 0 refers to point 4, outside 0 to 3"},
                         Bad{pts, {v3i(0, 1, 2), v3i(-1, 1, 2)},
                             "[polyhedron] triangle 1 refers to point -1, outside 0 to 3"}}) {
    try {
      makePolyhedron(bad.pts, bad.tris);
      // Records the failure and goes on, so the remaining cases still run; FAIL would leave the
      // test here.
      ADD_FAILURE() << "no exception for " << bad.message;
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_STREQ(e.message(), bad.message);
    }
  }
}

TEST(Builders, MagnetAndBrush)
{
  Holder m = makeMagnet("top");
  EXPECT_EQ(m->toString(), "<magnet:top>");
  EXPECT_EQ(m->transform(), m4x4f::identity());
  Holder shape = makeBox(1, 1, 1, false);
  Holder b = makeBrush(shape, 300);
  const CSGTree_brush *brush = dynamic_cast<const CSGTree_brush *>(b.raw());
  ASSERT_NE(brush, nullptr);
  // 300 does not fit in a byte, so this would also show a brush number narrowed on its way into
  // the node.
  EXPECT_EQ(brush->brushNumber(), 300);
  EXPECT_EQ(brush->child(), shape);
  EXPECT_EQ(b->transform(), m4x4f::identity());
  EXPECT_TRUE(b->getChild(5).isNull());
  // Compares addresses: an index past the only child must return the shared empty holder itself,
  // not a reference to some other null holder.
  EXPECT_EQ(&b->getChild(5), &CSGTree::emptyHolder());
}
