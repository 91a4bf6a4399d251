// voronoi3d: the tables it returns and its errors.
#include "ScriptTestHelpers.h"

namespace {

const char *const k_Emit = "emit(sphere(1),0)\n";

} // namespace

// Three points have three pairs, so three faces, and each cell touches two of them. In the second
// set the centre point is cut off from each corner such as (1, 1, 1) by the plane x + y + z = 1.5.
// That leaves an octahedron of 8 triangles whose corners satisfy |x| + |y| + |z| = 1.5. The
// corners' w of 7 must not affect this.
TEST_F(ScriptTest, VoronoiOfThreePointsAndOfACube)
{
  ASSERT_FALSE(runScript(std::string("r = voronoi3d({v(0,0,0,0), v(1,0,0,0), v(0,1,0,0)})\n"
                                     "assert(#r.cells == 3 and #r.faces == 3)\n"
                                     "for _, cell in ipairs(r.cells) do\n"
                                     "  assert(#cell == 2)\n"
                                     "  for _, face in ipairs(cell) do assert(#face == 4 and face[1].w == 0) end\n"
                                     "end\n"
                                     "assert(#r.edges % 2 == 0 and #r.edges > 0)\n"
                                     "pts = {}\n"
                                     "for x = -1, 1, 2 do for y = -1, 1, 2 do for z = -1, 1, 2 do\n"
                                     "  pts[#pts + 1] = v(x, y, z, 7)\n"
                                     "end end end\n"
                                     "pts[#pts + 1] = v(0, 0, 0, 0)\n"
                                     "c = voronoi3d(pts).cells\n"
                                     "assert(#c == 9 and #c[9] == 8)\n"
                                     "for _, face in ipairs(c[9]) do\n"
                                     "  assert(#face == 3)\n"
                                     "  for _, p in ipairs(face) do\n"
                                     "    assert(math.abs(math.abs(p.x) + math.abs(p.y) + math.abs(p.z) - 1.5) < 1e-4)\n"
                                     "  end\n"
                                     "end\n") +
                         k_Emit))
    << err << script->errorMessage();
  // The builder writes its progress to the error output even when the run succeeds.
  EXPECT_NE(err.find("VorBuilder: "), std::string::npos) << err;
}

TEST_F(ScriptTest, VoronoiErrors)
{
  struct Case
  {
    const char *call;
    const char *message;
  };
  // In the third case two points coincide, so no direction exists between them and the maths
  // library's own message comes through. In the last, the two points on the z axis share a face in
  // the plane z = 0, and the ring of 64 points at radius 2 trims it to a polygon of 64 sides, 0.75
  // from the centre, which is more than 48.
  const Case cases[] = {
    {"voronoi3d({v(0,0,0,0), v(1,0,0,0)})", "[voronoi3d] (first arg) not enough points (needs three or more)"},
    {"voronoi3d(5)", "[voronoi3d] (first arg) expecting a table of points"},
    {"voronoi3d({v(0,0,0,0), v(1,0,0,0), v(0,0,0,0)})", "Cadmo::Math::Vector::frame - cannot create frame!"},
    {"p = {v(0,0,1,0), v(0,0,-1,0)}\n"
     "for i = 1, 64 do local a = 2 * math.pi * i / 64 p[#p + 1] = v(2 * math.cos(a), 2 * math.sin(a), 0, 0) end\n"
     "voronoi3d(p)",
     "[voronoi3d] a cell face needs more than 48 vertices"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string(k_Emit) + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
  }
  // A value that is not a Vector: the binding's cast error.
  EXPECT_TRUE(runScript(std::string(k_Emit) + "voronoi3d({v(0,0,0,0), 5, v(0,1,0,0)})\n"));
  // Three entries pass the count check, so it is the 5 that is refused.
  EXPECT_EQ(script->errorLine(), 2);
  EXPECT_FALSE(script->errorMessage().empty());
}
