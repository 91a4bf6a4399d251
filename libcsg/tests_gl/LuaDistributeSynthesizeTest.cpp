// distribute and synthesize of the scene language on llvmpipe: points over a
// sphere's mesh and over a CSG difference sampled in three views, the
// synthesis's refusals, its mesh and its volume over a flat square.
#include "DistanceFieldTestSupport.h"
#include "LuaScriptTestSupport.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_script.h"
#include "CSGTree_volume.h"
#include "KorvanScriptHost.h"
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageFormat.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <gtest/gtest.h>
#include <luabind/luabind.hpp>

#include <cmath>
#include <fstream>

using namespace distanceFieldTest;
using namespace luaScriptTest;

namespace {

// Lua checks of a distribution table D: entries 1..n without gaps, each a
// position, a normal and a number, in ascending x (the order of x, then y,
// then z in the service's frame, which the scale to the scene may round to
// ties in x).
const char *k_TableChecks = "local n = 0\n"
                            "for k, e in pairs(D) do n = n + 1 end\n"
                            "assert(n == #D and n > 10, 'entries ' .. n .. ' of ' .. #D)\n"
                            "for i = 2, #D do\n"
                            "  assert(D[i-1][1].x <= D[i][1].x, 'order at ' .. i)\n"
                            "  assert(type(D[i][3]) == 'number')\n"
                            "end\n";

} // namespace

// Each point must lie within 0.5 of the radius 5, with a normal of length 0.095 to within one
// percent. The dot product is taken absolute, so a normal may point in or out; 0.9 allows about 26
// degrees of tilt.
TEST(LuaDistribute, SphereMeshPoints)
{
  // The child's result is kept because the test also searches its error output, which is available
  // only after the child has ended.
  const glTest::ChildResult child = glTest::runWithContext([] {
    ContextScope scope;
    ScriptRun run("LuaDistribute_Sphere.lua",
                  std::string("D = distribute(sphere(5), 1)\n") + k_TableChecks +
                    "for i = 1, #D do\n"
                    "  local p, nrm = D[i][1], D[i][2]\n"
                    "  assert(math.abs(length(p) - 5) <= 0.5, 'radius ' .. length(p))\n"
                    "  assert(math.abs(dot(normalize(nrm), normalize(p))) >= 0.9, 'normal ' .. i)\n"
                    "  assert(math.abs(length(nrm) - 0.095) <= 0.00095, 'normal length ' .. length(nrm))\n"
                    "end\n");
    EXPECT_FALSE(run.failed) << run.script->errorMessage();
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_NE(child.errors.find("[distribute] total: "), std::string::npos);
}

// The Lua function box is the signed distance to a centred box with the given half sizes: the
// length of the positive excesses outside, the largest negative one inside. The maximum of the
// outer distance and the negated inner one is zero on the cut surface. On the hole's wall, (2, 0,
// 0) gives max(-3, 0) = 0. In the hole's open mouth, (0, 0, 5) gives max(0, 2) = 2 and would fail.
TEST(LuaDistribute, DifferenceSampledInThreeViews)
{
  const glTest::ChildResult child = glTest::runWithContext([] {
    ContextScope scope;
    ScriptRun run("LuaDistribute_Difference.lua",
                  std::string("D = distribute(difference({cube(v(10,10,10,0)),cube(v(4,4,20,0))}),1)\n") +
                    k_TableChecks +
                    "local function box(p, hx, hy, hz)\n"
                    "  local qx, qy, qz = math.abs(p.x) - hx, math.abs(p.y) - hy, math.abs(p.z) - hz\n"
                    "  local o = math.sqrt(math.max(qx,0)^2 + math.max(qy,0)^2 + math.max(qz,0)^2)\n"
                    "  return o + math.min(math.max(qx, qy, qz), 0)\n"
                    "end\n"
                    "for i = 1, #D do\n"
                    "  local p = D[i][1]\n"
                    "  local d = math.max(box(p, 5, 5, 5), -box(p, 2, 2, 10))\n"
                    "  assert(math.abs(d) <= 0.3, 'point ' .. tostring(p) .. ' at ' .. d)\n"
                    "end\n"
                    "E = distribute(Void, 1)\n"
                    "assert(next(E) == nil)\n"
                    "ok, e = pcall(function() distribute(nil, 1) end)\n");
    // Stops here on failure because the global e is read next, and the script sets it on its last
    // line. An empty shape yields an empty table, whereas nil raises an error.
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    EXPECT_NE(run.text("e").find("[distribute] nil shape"), std::string::npos) << run.text("e");
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_NE(child.errors.find("[distribute] gather::dxb: "), std::string::npos);
}

// The three refusals are caught by pcall, so the script itself succeeds and hands the messages
// over as globals. The polyhedron P is not synthesized; it goes straight to the mesh conversion
// below.
TEST(LuaSynthesize, RefusalsAndItsMesh)
{
  GL_CHILD([] {
    ContextScope scope;
    ScriptRun run("LuaSynthesize_Refusals.lua",
                  "ok1, e1 = pcall(function() synthesize(nil, 'nope.png', 0, '') end)\n"
                  "ok2, e2 = pcall(function() synthesize(cube(v(1,1,1,0)), 'nope.png', 0, '') end)\n"
                  "U = union({cube(v(1,1,1,0)), translate(v(3,0,0,0)) * cube(v(1,1,1,0))})\n"
                  "ok3, e3 = pcall(function() synthesize(U, 'LuaSynthesize_Refusals.lua', 0, '') end)\n"
                  "P = translate(v(1,2,3,0)) * polyhedron({v(0,0,0,0),v(2,0,0,0),v(0,2,0,0),v(4,0,0,0)},"
                  "{v(0,1,2,0),v(0,1,3,0)})\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    // The file named in this call does not exist either, so the message also shows that the shape
    // is checked before the file.
    EXPECT_NE(run.text("e1").find("[synthesize] nil shape"), std::string::npos) << run.text("e1");
    EXPECT_NE(run.text("e2").find("[synthesize] file 'nope.png' does not exist"), std::string::npos)
      << run.text("e2");
    // The file name given is the script's own, which ScriptRun has just written. The file
    // therefore exists, and the call gets as far as refusing the union without needing an image.
    EXPECT_NE(run.text("e3").find("[synthesize] input shape via CSG operations not yet supported!"),
              std::string::npos)
      << run.text("e3");

    const t_MeshPtr mesh = synthesisMeshOf(*run.shape("P"));
    ASSERT_FALSE(mesh.isNull());
    // The second triangle has its corners at x = 0, 2 and 4 on one line. It has no area and still
    // has to be kept.
    ASSERT_EQ(mesh->numTriangles(), 2u);
    // Corners are not shared: two triangles give 2 * 3 vertices, although the polyhedron has four
    // points.
    ASSERT_EQ(mesh->numVertices(), 6u);
    // The points after the translation by (1, 2, 3), in triangle order; the last one is (4, 0, 0)
    // moved to (5, 2, 3).
    const float want[6][3] = {{1, 2, 3}, {3, 2, 3}, {1, 4, 3}, {1, 2, 3}, {3, 2, 3}, {5, 2, 3}};
    for (unsigned i = 0; i < 6; ++i) {
      // With unshared corners the indices simply count up: vertex 4 is corner 1 of triangle 1.
      EXPECT_EQ(mesh->triangleAt(i / 3)[i % 3], i);
      // A vertex starts with three floats of position followed by three of normal. The flat
      // triangle's cross product is zero, so its normal has to stay zero instead of becoming NaN.
      const float *v = static_cast<const float *>(mesh->vertexAt(i));
      for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(v[a], want[i][a]) << i;
        // Unit normal (0, 0, 1) for the first, (0, 0, 0) for the flat one.
        EXPECT_FLOAT_EQ(v[3 + a], i < 3 && a == 2 ? 1.0f : 0.0f) << i;
      }
    }
  });
}

// Runs the same synthesis twice, differing in the last argument: first to check the volume and
// that no setting is touched, then to check the colour field handed to the named setting.
TEST(LuaSynthesize, FlatSquareAtLevelEight)
{
  GL_CHILD([] {
    ContextScope scope;
    Cadmo::Image::ImageRGB exemplar(8, 8, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if ((x / 2) % 2 == 0)
          exemplar.pixel(x, y) = Cadmo::Math::v3b(255, 255, 255);
    // Has to be written before the scripts run, since they open it by this name.
    Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save("LuaSynthesize_stripes.png", exemplar);
    // Holds plain copies of what the callback receives, so the checks after the run do not depend
    // on the texture still being alive.
    struct Call
    {
      std::string name;
      int kind, w, h, d;
      lua_Vector min, max;
    };
    std::vector<Call> calls;
    // Captures calls by reference, so the function must be uninstalled before that vector goes out
    // of scope.
    setSettingFieldFunction([&](lua_State *, const std::string &name, const lua_Texture3d *t, const lua_Vector &min,
                                const lua_Vector &max) {
      calls.push_back({name, int(t->kind()), t->w(), t->h(), t->d(), min, max});
    });
    ScriptRun run("LuaSynthesize_Flat.lua",
                  "S = synthesize(polyhedron({v(0,0,0,0),v(10,0,0,0),v(10,5,0,0),v(0,5,0,0)},"
                  "{v(0,1,2,0),v(0,2,3,0)}), 'LuaSynthesize_stripes.png', 0, '')\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    // No setting changed.
    EXPECT_TRUE(calls.empty());
    // Keeping the holder by value keeps the node alive for the raw pointer taken from it.
    const CSGTree::Holder node = run.shape("S");
    const CSGTree_volume *volume = dynamic_cast<const CSGTree_volume *>(node.raw());
    ASSERT_NE(volume, nullptr);
    EXPECT_FLOAT_EQ(volume->threshold(), 0.5f);
    // Level eight means 2^8 = 256 voxels on each axis.
    EXPECT_EQ(volume->currentGrid()->width, 256u);
    EXPECT_EQ(volume->currentGrid()->height, 256u);
    EXPECT_EQ(volume->currentGrid()->depth, 256u);
    const CSGTree::Box box = computeBBox(node);
    // The volume is a cube around the square's centre (5, 2.5, 0) with the longest side, 10, as
    // its edge. In y that is 2.5 - 5 = -2.5 to 2.5 + 5 = 7.5, and the flat z axis becomes -5 to 5.
    const float lo[3] = {0, -2.5f, -5}, hi[3] = {10, 7.5f, 5};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(box.mins[a], lo[a], 1e-4f) << a;
      EXPECT_NEAR(box.maxs[a], hi[a], 1e-4f) << a;
    }

    // With a setting's name: its colours (64^3 rgb8f) as that setting's field
    // over the volume's box.
    ScriptRun named("LuaSynthesize_Named.lua",
                    "S = synthesize(polyhedron({v(0,0,0,0),v(10,0,0,0),v(10,5,0,0),v(0,5,0,0)},"
                    "{v(0,1,2,0),v(0,2,3,0)}), 'LuaSynthesize_stripes.png', 0, 'fld')\n");
    ASSERT_FALSE(named.failed) << named.script->errorMessage();
    // The first run left the list empty, so this single entry comes from the named run; the size
    // must hold before calls[0] is read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "fld");
    EXPECT_EQ(calls[0].kind, int(lua_Texture3d::e_RGB8F));
    // The colours are coarser than the volume, 64 against 256 voxels per axis, but cover the same
    // box.
    EXPECT_TRUE(calls[0].w == 64 && calls[0].h == 64 && calls[0].d == 64);
    const float got[2][3] = {{calls[0].min.x, calls[0].min.y, calls[0].min.z},
                             {calls[0].max.x, calls[0].max.y, calls[0].max.z}};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(got[0][a], lo[a], 1e-4f) << a;
      EXPECT_NEAR(got[1][a], hi[a], 1e-4f) << a;
    }
    // Removes the callback while the vector it refers to still exists.
    setSettingFieldFunction(SettingFieldFunction());
  });
}
