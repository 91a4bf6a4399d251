// The builders of scene nodes: booleans over lists and pairs of shapes, the
// primitive solids (box, sphere, cone, polyhedron), the magnet and the brush.
// Inputs are shared, never copied. Degenerate sizes (negative or non-finite)
// give the empty node, not an error. Sizes are in scene units (millimetres).
#pragma once

#include "CSGTree.h"
#include "SceneMesh.h"

#include "Cadmo/Math/Tuple.h"

#include <string>
#include <vector>

// Balanced tree of unions: the empty node for no shape, the shape itself for
// one, op(op(s0, s1), s2) for three, op(op(s0, s1), op(s2, s3)) for four.
CSGTree::Holder makeUnion(const std::vector<CSGTree::Holder> &shapes);
// The union operation (a, b).
CSGTree::Holder makeUnion(const CSGTree::Holder &a, const CSGTree::Holder &b);
// Balanced tree of intersections, as makeUnion.
CSGTree::Holder makeIntersection(const std::vector<CSGTree::Holder> &shapes);
// The first shape minus the union of the others; the shape itself when alone.
// Throws Fatal for an empty list.
CSGTree::Holder makeDifference(const std::vector<CSGTree::Holder> &shapes);
// The operation node (kind, a, b): 0 union, 1 difference, 2 intersection.
CSGTree::Holder makeOp(int kind, const CSGTree::Holder &a, const CSGTree::Holder &b);
// The balanced tree of one operation kind over nodes[a..b] (a <= b): the right
// part is built before the left one.
CSGTree::Holder makeBalancedTree(int kind, const std::vector<CSGTree::Holder> &nodes, int a, int b);

// Box of sizes sx, sy, sz: [0, s] on each axis, or [-s/2, s/2] when centred.
// A mesh node "box,1.00" with hash "box" over its own unit cube mesh.
CSGTree::Holder makeBox(float sx, float sy, float sz, bool centred);
// Sphere of radius r centred at the origin.
CSGTree::Holder makeSphere(float r);
// Cone of radius r1 at the bottom and r2 at the top over the height [0, h]
// ([-h/2, h/2] when centred).
CSGTree::Holder makeCone(float r1, float r2, float h, bool centred);
// Mesh node "polyhedron" (empty hash) of the points and index triples, copied
// unchanged. Throws Fatal when there is no point, no triangle, or an index
// outside the point list.
CSGTree::Holder makePolyhedron(const std::vector<Cadmo::Math::v3f> &points,
                               const std::vector<Cadmo::Math::v3i> &triangles);
CSGTree::Holder makeMagnet(const std::string &name);
// The shape under the brush number (stored unchanged; callers keep 0 to 255).
CSGTree::Holder makeBrush(const CSGTree::Holder &shape, int brushNumber);

// The cube of the given side centred at the origin: 8 vertices, 12 triangles,
// counter-clockwise seen from outside.
t_SceneMesh *makeUnitCubeMesh(float side);
