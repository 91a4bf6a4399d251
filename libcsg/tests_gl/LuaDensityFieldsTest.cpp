// The density fields on llvmpipe: the scene language's Field and its two
// functions with the fields the distance-field context installs, and the
// overhang field of shapes a script builds.
#include "DistanceFieldTestSupport.h"
#include "LuaScriptTestSupport.h"

#include "CSGTree_script.h"
#include "DensityFields.h"
#include "KorvanScriptHost.h"
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include <gtest/gtest.h>
#include <luabind/luabind.hpp>

#include <cmath>
#include <fstream>
#include <set>

using namespace distanceFieldTest;
using namespace luaScriptTest;

namespace {

// The byte of the field's voxel nearest p (scene coordinates).
int byteNear(const lua_Field &f, float x, float y, float z)
{
  const lua_Texture3d t = f.tex3d();
  const float p[3] = {x, y, z};
  const int n[3] = {t.w(), t.h(), t.d()};
  int i[3];
  for (int a = 0; a < 3; ++a) {
    // The voxels span the box corner to corner, so n voxels make n - 1 steps. In the cover test,
    // 9.84375 / 63 = 0.15625, and z = 4.5 gives 9.421875 / 0.15625 = 60.3, so voxel 60 at z =
    // 4.453125.
    const float step = (f.box().maxs[a] - f.box().mins[a]) / float(n[a] - 1);
    // A point outside the box reads the border voxel instead of running past the texture's bytes.
    i[a] = std::clamp(int(std::lround((p[a] - f.box().mins[a]) / step)), 0, n[a] - 1);
  }
  // x runs fastest, then y, then z. The casts come before the products so that these are not
  // computed in int.
  return t.shadow()[size_t(i[0]) + size_t(n[0]) * (size_t(i[1]) + size_t(n[1]) * size_t(i[2]))];
}

// The counterpart of byteNear for fields computed without a script, where the box arrives beside
// the grid instead of inside a lua_Field.
int at(const VoxelGrid &g, const CSGTree::Box &box, float x, float y, float z)
{
  const float p[3] = {x, y, z};
  const int n[3] = {int(g.width), int(g.height), int(g.depth)};
  int i[3];
  for (int a = 0; a < 3; ++a) {
    const float step = (box.maxs[a] - box.mins[a]) / float(n[a] - 1);
    i[a] = std::clamp(int(std::lround((p[a] - box.mins[a]) / step)), 0, n[a] - 1);
  }
  return g.at(uint32_t(i[0]), uint32_t(i[1]), uint32_t(i[2]));
}

// Collapses the grid to its distinct bytes, so one comparison with a set covers all voxels and
// also rules out in-between values.
std::set<int> valuesOf(const VoxelGrid &g)
{
  return std::set<int>(g.data, g.data + size_t(g.width) * g.height * g.depth);
}

} // namespace

// With b = 1, c = 2 and densities of 20 and 100 percent, the byte is 255 down to depth 1 under the
// top face, falls linearly until depth 3, and is 51 (20 percent of 255) below that.
TEST(LuaDensityFields, CoverFieldOfACube)
{
  GL_CHILD([] {
    // Declared before the script run, so it is destroyed after it and the script's textures go
    // while the scope still exists.
    ContextScope scope;
    ScriptRun run("LuaDensityFields_Cover.lua", "F = cover_density_field(cube(v(10,10,10,0)),1,2,20,100)");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    // The object belongs to the Lua state; the global F keeps it from being collected, and the
    // reference must not outlive run.
    const lua_Field &f = *run.field("F");
    const lua_Vector lo = f.min_corner(), hi = f.max_corner();
    // The corners are centres of the outer voxels: 64 voxels over the cube's 10 units are 0.15625
    // wide, and half of that inside 5 is 4.921875.
    EXPECT_FLOAT_EQ(lo.x, -4.921875f);
    EXPECT_FLOAT_EQ(lo.y, -4.921875f);
    EXPECT_FLOAT_EQ(lo.z, -4.921875f);
    EXPECT_EQ(lo.w, 0.0f);
    EXPECT_FLOAT_EQ(hi.x, 4.921875f);
    EXPECT_FLOAT_EQ(hi.z, 4.921875f);
    EXPECT_EQ(hi.w, 0.0f);
    const lua_Texture3d t = f.tex3d();
    EXPECT_EQ(t.w(), 64);
    EXPECT_EQ(t.h(), 64);
    EXPECT_EQ(t.d(), 64);
    EXPECT_EQ(t.kind(), lua_Texture3d::e_R8F);
    EXPECT_EQ(byteNear(f, 0, 0, 4.5f), 255);
    // Depth 2 is halfway down the ramp: 60 percent of 255 is 153. One voxel in z changes the ramp
    // by 102 * 0.15625, about 16, hence the tolerance.
    EXPECT_NEAR(byteNear(f, 0, 0, 3.0f), 153, 16);
    // This point is 2.5 above the bottom face, which would put it on the ramp if depth counted
    // from there too. The base value shows that depth is taken from the top.
    EXPECT_EQ(byteNear(f, 0, 0, -2.5f), 51);
  });
}

// Density goes from 50 percent at the surface to 10 percent at depth 2 and deeper. Outside the
// shape the surface value holds, which the loop checks above the box.
TEST(LuaDensityFields, DistanceFieldOfAFlatBox)
{
  GL_CHILD([] {
    ContextScope scope;
    ScriptRun run("LuaDensityFields_Distance.lua", "F = distance_density_field(cube(v(10,10,6,0)),2,10,50)");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    const lua_Field &f = *run.field("F");
    const lua_Texture3d t = f.tex3d();
    ASSERT_EQ(t.d(), 64);
    // Counts the checked voxels: without it the loop would pass without a single comparison if the
    // field ended at the shape's top.
    int above = 0;
    for (int z = 0; z < 64; ++z) {
      const float zc = f.box().mins[2] + float(z) * (f.box().maxs[2] - f.box().mins[2]) / 63.0f;
      // The top face lies at z = 3; the margin of 0.2 keeps voxels next to the surface out of the
      // exact comparison.
      if (zc <= 3.2f) {
        continue;
      }
      for (int i = 0; i < 64 * 64; ++i) {
        ASSERT_EQ(t.shadow()[size_t(z) * 64 * 64 + size_t(i)], 127) << z;
        ++above;
      }
    }
    EXPECT_GT(above, 64 * 64 * 10);
    // The centre is 3 below the nearest face, past the crust of 2, so it holds the inner 10
    // percent.
    EXPECT_EQ(byteNear(f, 0, 0, 0), 26);
  });
}

// The script writes through one call of tex3d and keeps the result of another. If either returned
// a copy, the write or the texture id would not be seen here.
TEST(LuaDensityFields, TheFieldsTextureIsTheSameObject)
{
  GL_CHILD([] {
    ContextScope scope;
    ScriptRun run("LuaDensityFields_Shared.lua", "F = distance_density_field(cube(v(10,10,10,0)),2,10,50)\n"
                                                 "F:tex3d():set(1,2,3,v(1,1,1,1))\n"
                                                 "T = F:tex3d()\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    const lua_Field &f = *run.field("F");
    const lua_Texture3d *t = luabind::object_cast<lua_Texture3d *>(run.global("T"));
    EXPECT_EQ(t->glId(), f.tex3d().glId());
    // The index is that of voxel (1, 2, 3), 12417. The field itself stays within 50 percent, about
    // 127, so 255 can come from the script's write alone.
    EXPECT_EQ(t->shadow()[1 + 64 * (2 + 64 * 3)], 255);
  });
}

TEST(LuaDensityFields, FieldsAreCollectedAndNilShapesRefused)
{
  GL_CHILD([] {
    // A small field from the installed engine: only the Lua side is at stake.
    SceneFieldEngine engine;
    // Stands in for the cover computation: eight bytes of 7 over the unit box, so 201 fields cost
    // next to nothing.
    engine.cover = [](const CSGTree::Holder &, int, float, float, float, float, VoxelGrid &g, CSGTree::Box &box) {
      unsigned char *bytes = g.allocate(2, 2, 2);
      std::fill(bytes, bytes + 8, 7);
      box = CSGTree::Box(Cadmo::Math::v3f(0.0f), Cadmo::Math::v3f(1.0f));
    };
    // The script reaches this function with a nil shape alone, which has to be refused before the
    // engine is asked.
    engine.distance = [](const CSGTree::Holder &, int, float, float, float, bool, bool, VoxelGrid &,
                         CSGTree::Box &) { FAIL() << "not called"; };
    setSceneFieldEngine(engine);
    // Taken before the script runs, so the later comparison counts just the textures the script
    // leaves behind.
    const int live = lua_Texture3d::numLive();
    ScriptRun run("LuaDensityFields_Collected.lua",
                  "for i = 1, 200 do\n"
                  "  local g = cover_density_field(cube(v(1,1,1,0)),1,2,20,100)\n"
                  "  local t = g:tex3d()\n"
                  "  if i % 20 == 0 then collectgarbage() end\n"
                  "end\n"
                  "collectgarbage()\n"
                  "F = cover_density_field(cube(v(1,1,1,0)),1,2,20,100)\n"
                  "ok1, e1 = pcall(function() cover_density_field(nil,1,2,20,100) end)\n"
                  "ok2, e2 = pcall(function() distance_density_field(nil,2,10,50) end)\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    // F's texture only.
    EXPECT_EQ(lua_Texture3d::numLive(), live + 1);
    EXPECT_EQ(run.field("F")->tex3d().shadow()[7], 7);
    EXPECT_NE(luabind::object_cast<std::string>(run.global("e1")).find("[cover_density_field] nil shape"),
              std::string::npos);
    EXPECT_NE(luabind::object_cast<std::string>(run.global("e2")).find("[distance_density_field] nil shape"),
              std::string::npos);
    // The engine is set globally, so an empty one replaces the stub before the test ends.
    setSceneFieldEngine(SceneFieldEngine());
  });
}

// The cube fills 0 to 10 on each axis. The shelf spans x from 0 to 20 and z from 10 to 12, so half
// of its underside rests on the cube and the other half hangs free.
TEST(DensityFields, OverhangFieldOfACubeAndOfAShelf)
{
  GL_CHILD([] {
    ContextScope scope;
    ScriptRun run("DensityFields_Overhang.lua", "C = translate(v(5,5,5,0)) * cube(v(10,10,10,0))\n"
                                                "S = union({C, translate(v(10,5,11,0)) * cube(v(20,10,2,0))})\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    VoxelGrid g;
    CSGTree::Box box;
    overhangField(run.shape("C"), 20, 100, 45, g, box);
    // The loop below indexes with 64 by 64 layers, so a different width has to stop the test here.
    ASSERT_EQ(g.width, 64u);
    // The lowest layers hold the minimum although the cube's bottom face looks down: the face the
    // shape stands on is no overhang.
    for (uint32_t z = 0; z < 6; ++z) {
      for (uint32_t i = 0; i < 64 * 64; ++i) {
        ASSERT_EQ(g.data[z * 64 * 64 + i], 51) << z;
      }
    }
    // The top face looks up: the minimum.
    EXPECT_EQ(at(g, box, 5, 5, 9.9f), 51);

    overhangField(run.shape("S"), 20, 100, 45, g, box);
    // The shelf's free underside at z = 10, over x in [10, 20].
    const float step = (box.maxs[2] - box.mins[2]) / 63.0f;
    // Rounds down to the last voxel layer not above z = 10, so the lookup lands just under the
    // shelf and not inside it.
    const float below = box.mins[2] + std::floor((10.0f - box.mins[2]) / step) * step;
    EXPECT_LT(below, 10.0f);
    EXPECT_EQ(at(g, box, 15, 5, below), 255) << below;
    // Eight units under the shelf, the overhang no longer raises the density.
    EXPECT_EQ(at(g, box, 15, 5, 2.0f), 51);
  });
}

// A zero width would be a zero divisor in a linear ramp, so these calls check that the fields turn
// into steps with usable values.
TEST(DensityFields, ZeroCrustsAndRampsGiveStepsNotNaN)
{
  GL_CHILD([] {
    ContextScope scope;
    ScriptRun run("DensityFields_Zero.lua", "C = cube(v(10,10,10,0))\nB = cube(v(10,10,6,0))\n");
    ASSERT_FALSE(run.failed) << run.script->errorMessage();
    VoxelGrid g;
    CSGTree::Box box;
    // A crust of 0: a step at the surface.
    distanceDensityField(run.shape("B"), 0, 0.0f, 10, 50, false, false, g, box);
    EXPECT_EQ(at(g, box, 0, 0, 0), 26);
    // Depth 1 would lie on the ramp of a crust of 2, as in the test above; with no crust it
    // already has the inner value.
    EXPECT_EQ(at(g, box, 0, 0, 2.0f), 26);
    EXPECT_EQ(at(g, box, 0, 0, 3.5f), 127);
    EXPECT_TRUE(std::isfinite(box.mins[0]) && std::isfinite(box.maxs[0]));
    // b = c = 0: the base density everywhere.
    coverDensityField(run.shape("C"), 0, 0.0f, 0.0f, 20, 100, g, box);
    EXPECT_EQ(valuesOf(g), std::set<int>({51}));
    // c = 0: the maximum down to b, then the base.
    coverDensityField(run.shape("C"), 0, 1.0f, 0.0f, 20, 100, g, box);
    // Exactly two values means that no voxel was blended between maximum and base.
    EXPECT_EQ(valuesOf(g), std::set<int>({51, 255}));
    EXPECT_EQ(at(g, box, 0, 0, 4.5f), 255);
    EXPECT_EQ(at(g, box, 0, 0, 2.0f), 51);
  });
}
