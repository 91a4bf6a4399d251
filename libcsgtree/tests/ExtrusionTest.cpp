/*
 * Checks the linear, rotational and section extrusions through the meshes they produce. Vertex and
 * triangle counts are compared with the counts the grid of contour points implies, while
 * orientation is judged by signed volume or by the side each triangle faces. Fixed vertex indices
 * pin the order in which rings are laid out. The last test runs a table of refused inputs and
 * compares the fatal messages.
 */
#include "CSGTree_mesh.h"
#include "ShapesTestHelpers.h"
#include "TestBoxes.h"
#include "extrusions/CSGTreeExtrusions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Cadmo::Math::m4x4f;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Holder = CSGTree::Holder;

namespace {

// Extruded points are expected in their final place, so the node must carry the identity
// transform; a box or cone placed by its matrix would not pass.
void expectPolyhedronNode(const Holder &h)
{
  EXPECT_EQ(meshNode(h).name(), "polyhedron");
  EXPECT_EQ(h->hash(), "");
  EXPECT_FALSE(meshNode(h).option());
  EXPECT_EQ(h->transform(), m4x4f::identity());
}

// +1 when every triangle's normal points away from c, -1 when every one points
// towards it, 0 otherwise.
int facing(const Cadmo::Mesh::TriangleMesh &m, v3f c)
{
  int out = 0, in = 0;
  for (unsigned t = 0; t < m.numTriangles(); ++t) {
    const unsigned *tri = m.triangleAt(t);
    const v3f a = posOf(m, tri[0]), b = posOf(m, tri[1]), d = posOf(m, tri[2]);
    const v3f e1 = b - a, e2 = d - a;
    const v3f n(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]);
    // Vector from c to the triangle's centroid. Its dot product with the normal gives the side, so
    // c has to lie where every outward face really points away from it, such as the middle of a
    // convex solid.
    const v3f centre = (a + b + d) * (1.0f / 3.0f) - c;
    const float s = n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2];
    (s > 0 ? out : in) += 1;
  }
  // A triangle with zero area, or one whose plane holds c, has s = 0 and counts as inward. A mesh
  // without triangles gives 1, so callers check the triangle count separately.
  return in == 0 ? 1 : (out == 0 ? -1 : 0);
}

// The two contours hold the same corners in exactly opposite order, so reversing the second yields
// the first, including its starting point. The index comparison in the linear test relies on that.
const std::vector<v3f> ccwSquare = {v3f(0, 0, 0), v3f(1, 0, 0), v3f(1, 1, 0), v3f(0, 1, 0)};
const std::vector<v3f> cwSquare = {v3f(0, 1, 0), v3f(1, 1, 0), v3f(1, 0, 0), v3f(0, 0, 0)};

} // namespace

TEST(Extrusion, LinearSquareIsAnOutwardBox)
{
  Holder h = linearExtrude(v3f(0, 0, 2), ccwSquare, false);
  expectPolyhedronNode(h);
  const t_MeshPtr &m = meshNode(h).mesh();
  EXPECT_EQ(m->numVertices(), 8u);
  // Four sides of two triangles each and two caps of two: 8 + 4 = 12.
  EXPECT_EQ(m->numTriangles(), 12u);
  EXPECT_EQ(facing(*m, v3f(0.5f, 0.5f, 1.0f)), 1);
  EXPECT_TRUE(isClosedManifold(*m));
  EXPECT_NEAR(signedVolume(*m), 2.0, 1e-6);
  expectBox(h->bbox(), v3f(0, 0, 0), v3f(1, 1, 2));
  // The second ring follows the first, so index 5 is 4 + 1: contour point 1, (1, 0, 0), moved by
  // the extrusion vector.
  EXPECT_EQ(posOf(*m, 5), v3f(1, 0, 2));

  // Clockwise: reversed first, then the same construction.
  Holder cw = linearExtrude(v3f(0, 0, 2), cwSquare, false);
  const t_MeshPtr &mc = meshNode(cw).mesh();
  EXPECT_EQ(posOf(*mc, 0), v3f(0, 0, 0));
  EXPECT_EQ(posOf(*mc, 1), v3f(1, 0, 0));
  EXPECT_EQ(facing(*mc, v3f(0.5f, 0.5f, 1.0f)), 1);
  for (unsigned t = 0; t < 12; ++t) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(mc->triangleAt(t)[k], m->triangleAt(t)[k]);
    }
  }

  // Kept as given, a clockwise contour faces inward.
  Holder kept = linearExtrude(v3f(0, 0, 2), cwSquare, true);
  // The last argument suppresses the reversal, so the normals point inward and the signed volume
  // of the 1 x 1 x 2 box becomes -2.
  EXPECT_EQ(facing(*meshNode(kept).mesh(), v3f(0.5f, 0.5f, 1.0f)), -1);
  EXPECT_NEAR(signedVolume(*meshNode(kept).mesh()), -2.0, 1e-6);

  // Any direction: the contour is turned about d itself.
  Holder slanted = linearExtrude(v3f(0.5f, -1.0f, -3.0f), cwSquare, false);
  // Only the sign is checked: the direction runs downward and sideways, and the result must still
  // face outward.
  EXPECT_GT(signedVolume(*meshNode(slanted).mesh()), 0.0);
}

TEST(Extrusion, LinearZeroVector)
{
  // Without the keep flag the contour's winding is judged relative to the direction, and a zero
  // vector has none, so building its frame fails.
  EXPECT_EQ(fatalOf([] { linearExtrude(v3f(0, 0, 0), ccwSquare, false); }),
            "Cadmo::Math::Vector::frame - cannot create frame!");
  // Keeping the contour as given avoids the frame. Both rings then coincide; the mesh keeps its 8
  // vertices and 12 triangles, but the node's box is empty.
  Holder flat = linearExtrude(v3f(0, 0, 0), ccwSquare, true);
  EXPECT_EQ(meshNode(flat).mesh()->numVertices(), 8u);
  EXPECT_EQ(meshNode(flat).mesh()->numTriangles(), 12u);
  expectEmptyBox(flat->bbox());
}

TEST(Extrusion, RotateCountsAndFirstRing)
{
  // A counter-clockwise square profile away from the axis: a square torus.
  const std::vector<v2f> profile = {v2f(1, 0), v2f(2, 0), v2f(2, 1), v2f(1, 1)};
  Holder h = rotateExtrude(profile, 8);
  expectPolyhedronNode(h);
  const t_MeshPtr &m = meshNode(h).mesh();
  // Four profile points times 8 steps give 32 vertices, and each of the 32 grid cells gives two
  // triangles. The last ring joins the first, so no caps are needed.
  EXPECT_EQ(m->numVertices(), 32u);
  EXPECT_EQ(m->numTriangles(), 64u);
  EXPECT_TRUE(isClosedManifold(*m));
  EXPECT_GT(signedVolume(*m), 0.0);
  for (unsigned i = 0; i < 4; ++i) {
    const v3f p = posOf(*m, i);
    // The first ring starts at -1 radian rather than on the x axis. The profile's x is the
    // distance from the z axis and its y becomes z.
    EXPECT_NEAR(std::atan2(p[1], p[0]), -1.0, 1e-6);
    EXPECT_NEAR(std::hypot(p[0], p[1]), profile[i][0], 1e-6);
    // The height goes through no trigonometry and can be compared exactly, unlike the angle and
    // the radius.
    EXPECT_EQ(p[2], profile[i][1]);
  }
  // The ring k lies at k * 2pi / 8 - 1.
  const v3f r3 = posOf(*m, 3 * 4);
  EXPECT_NEAR(std::atan2(r3[1], r3[0]), 3 * 6.2831855 / 8 - 1.0, 1e-5);

  // Touching the axis and a single step are valid (degenerate) output.
  Holder cone = rotateExtrude({v2f(0, 0), v2f(1, 0), v2f(0, 1)}, 16);
  // Two triangles for each of the 3 * 16 cells, those collapsed on the axis included: 96.
  EXPECT_EQ(meshNode(cone).mesh()->numTriangles(), 96u);
  Holder one = rotateExtrude({v2f(1, 0)}, 1);
  // With one point and one step both triangles can only use vertex 0, yet they are still emitted.
  EXPECT_EQ(meshNode(one).mesh()->numVertices(), 1u);
  EXPECT_EQ(meshNode(one).mesh()->numTriangles(), 2u);
}

TEST(Extrusion, SectionsPrism)
{
  const std::vector<std::vector<v3f>> sections = {
      {v3f(0, 0, 0), v3f(1, 0, 0), v3f(0, 1, 0)},
      {v3f(0, 0, 1), v3f(1, 0, 1), v3f(0, 1, 1)},
  };
  Holder h = sectionsExtrude(sections);
  expectPolyhedronNode(h);
  const t_MeshPtr &m = meshNode(h).mesh();
  EXPECT_EQ(m->numVertices(), 6u);
  // Six side triangles and one for each cap. In general S sections of P points give 2P(S-1) +
  // 2(P-2) = 2SP - 4, here 12 - 4 = 8.
  EXPECT_EQ(m->numTriangles(), 8u);
  EXPECT_TRUE(isClosedManifold(*m));
  EXPECT_NEAR(signedVolume(*m), 0.5, 1e-6);

  // Three sections of four points: 12 vertices, 2 * 3 * 4 - 4 triangles.
  std::vector<std::vector<v3f>> three;
  for (int j = 0; j < 3; ++j) {
    std::vector<v3f> s;
    for (const v3f &p : ccwSquare) {
      s.push_back(p + v3f(0, 0, (float)j));
    }
    three.push_back(s);
  }
  Holder t = sectionsExtrude(three);
  EXPECT_EQ(meshNode(t).mesh()->numVertices(), 12u);
  EXPECT_EQ(meshNode(t).mesh()->numTriangles(), 20u);
  // The three unit squares lie at z = 0, 1 and 2, so the solid has area 1 and height 2.
  EXPECT_NEAR(signedVolume(*meshNode(t).mesh()), 2.0, 1e-6);
  // Two points per section: a flat band, still valid.
  Holder band = sectionsExtrude({{v3f(0, 0, 0), v3f(1, 0, 0)}, {v3f(0, 0, 1), v3f(1, 0, 1)}});
  // A cap of two points has no triangles, which leaves the four of the closed band: 2 * 2 * 2 - 4.
  EXPECT_EQ(meshNode(band).mesh()->numTriangles(), 4u);
}

TEST(Extrusion, RefusesInputOutsideThePreconditions)
{
  const v3f p(0, 0, 0);
  struct Case
  {
    std::function<void()> call;
    const char *message;
  };
  // The count checks apply whether or not the contour is kept as given. Section numbers in
  // messages start at 1, so the short third section is reported as 3. 70000 * 70000 is 4.9e9,
  // which would wrap in 32 bits, so the product has to be formed in a wider type. The last two
  // cases fit 32 bits, the final one with 2 * (2^24 + 1) = 33554434 vertices, and are refused all
  // the same.
  const Case cases[] = {
      {[] { linearExtrude(v3f(0, 0, 1), {}, false); },
       "[linear_extrude] (second arg) not enough points (needs three or more)"},
      {[p] { linearExtrude(v3f(0, 0, 1), {p, p}, true); },
       "[linear_extrude] (second arg) not enough points (needs three or more)"},
      {[] { rotateExtrude({}, 8); }, "[rotate_extrude] (first arg) not enough points (needs one or more)"},
      {[] { rotateExtrude({v2f(1, 0), v2f(1, 1)}, 0); },
       "[rotate_extrude] (second arg) not enough steps (needs one or more)"},
      {[] { rotateExtrude({v2f(1, 0), v2f(1, 1)}, -3); },
       "[rotate_extrude] (second arg) not enough steps (needs one or more)"},
      {[] { sectionsExtrude({}); }, "[sections_extrude] not enough sections (needs two or more)"},
      {[p] { sectionsExtrude({{p, p, p}}); }, "[sections_extrude] not enough sections (needs two or more)"},
      {[p] { sectionsExtrude({{p, p, p}, {p, p, p}, {p, p}}); },
       "[sections_extrude] section 3 has 2 points, the first one 3 (all need the same number)"},
      {[p] { sectionsExtrude({{p}, {p}, {p}}); },
       "[sections_extrude] not enough points per section (needs two or more)"},
      {[] { sectionsExtrude({{}, {}}); }, "[sections_extrude] not enough points per section (needs two or more)"},
      {[] { rotateExtrude(std::vector<v2f>(70000, v2f(1, 0)), 70000); },
       "[rotate_extrude] too many points for one mesh"},
      // Refused before allocating: within 32-bit indices, beyond any sane mesh.
      {[] { rotateExtrude({v2f(1, 0)}, 2000000000); }, "[rotate_extrude] too many points for one mesh"},
      {[] { rotateExtrude({v2f(1, 0), v2f(1, 1)}, (1 << 24) + 1); }, "[rotate_extrude] too many points for one mesh"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(fatalOf(c.call), c.message);
  }
}
