// The application's Lua functions that need no GL context: boxes of meshes,
// spheres and cones measured from their vertices, the class AAB, mesh loading
// shared between loads of one file, the brush colours, and screenshot without
// a view.
#include "AppScriptTest.h"

#include "CSGTree_mesh.h"

#include <chrono>
#include <filesystem>

using namespace app_test;

namespace {

// The smallest useful mesh file, a single facet; the load test needs a node from it, not a solid.
const char *const Triangle = "solid t\n"
                             "facet normal 0 0 1\nouter loop\n"
                             "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                             "endsolid t\n";

} // namespace

TEST_F(AppScriptTest, BoxesOfMeshesAreExact)
{
  // The rotated triangle tells vertices from boxes: its corner (2, 0) turns to (1.414, 1.414),
  // while turning its axis-aligned box would carry (2, 2) to a y of 2.828.
  ASSERT_FALSE(run("local b = bbox(cube(v(2,2,2,0)))\n"
                   "print('min=' .. b:min_corner():toString()) print('max=' .. b:max_corner():toString())\n"
                   "local r = bbox(rotate(45, v(0,0,1,0)) * polyhedron({v(0,0,0,0), v(2,0,0,0), v(0,2,0,0)},"
                   " {v(0,1,2,0)}))\n"
                   "print(string.format('maxy=%.7f', r:max_corner().y))\n"
                   "local c = bbox(translate(v(2.5,4,5.5,0)) * cube(v(3,4,5,0)))\n"
                   "print('extent=' .. c:extent():toString()) print('center=' .. c:center():toString())\n"
                   "print('empty=' .. tostring(c:empty()))\n"
                   "c:enlarge(1) print('big=' .. c:min_corner():toString() .. c:max_corner():toString())\n"
                   "local s = bbox(sphere(2)) print(string.format('sphere=%.3f,%.3f', s:min_corner().z,"
                   " s:max_corner().x))"))
      << error();
  EXPECT_TRUE(logged("min=(-1,-1,-1,0)"));
  EXPECT_TRUE(logged("max=(1,1,1,0)"));
  EXPECT_TRUE(logged("maxy=1.4142135"));
  EXPECT_TRUE(logged("extent=(3,4,5,0)"));
  EXPECT_TRUE(logged("center=(2.5,4,5.5,0)"));
  EXPECT_TRUE(logged("empty=false"));
  // The cube of 3 x 4 x 5 centred at (2.5, 4, 5.5) spans (1, 2, 3) to (4, 6, 8); enlarge(1) moves
  // each side outwards by 1.
  EXPECT_TRUE(logged("big=(0,1,2,0)(5,7,9,0)"));
  EXPECT_TRUE(logged("sphere=-2.000,2.000"));

  // A nil shape is refused with the function's own message, while AAB() fails in Lua itself:
  // scripts get boxes from bbox and cannot construct one.
  for (const auto &[text, message] :
       {std::pair<const char *, const char *>{"bbox(nil)", "[bbox] nil shape"},
        {"volume_and_com(nil)", "[lua_volume_and_com] nil shape as input"},
        {"AAB()", "attempt to call"}}) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find(message), std::string::npos) << text << ": " << error();
  }
}

TEST_F(AppScriptTest, LoadSharesOneNodePerUnchangedFile)
{
  std::ofstream("fn_tri.stl", std::ios::binary) << Triangle;
  std::ofstream("fn_notes.txt", std::ios::binary) << "text";
  // Both loads return the same node, so the transform set through 'a' is read through 'b', where
  // entry (3, 0) is the x translation of 1. A file that is not a mesh gives Void.
  ASSERT_FALSE(run("local a = load('fn_tri.stl') local b = load('fn_tri.stl')\n"
                   "a.Transform = translate(v(1,0,0,0))\n"
                   "print('shared=' .. b.Transform:at(3, 0))\n"
                   "print('void=' .. tostring(load('fn_notes.txt') == Void))\n"
                   "emit(a, 1)"))
      << error();
  EXPECT_TRUE(logged("shared=1"));
  EXPECT_TRUE(logged("void=true"));
  EXPECT_NE(err.find("[LUA-loading] fn_tri.stl\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("[LUA-loading] fn_notes.txt"), std::string::npos) << err;
  // Kept as the node that the later runs are compared with.
  const CSGTree::Holder first = script->emittedShapes().at(1).front();
  ASSERT_NE(dynamic_cast<const CSGTree_mesh *>(first.raw()), nullptr);
  EXPECT_EQ(script->trackedFiles().count("fn_tri.stl"), 1u);
  // The text file is tracked too, although loading it gave only Void.
  EXPECT_EQ(script->trackedFiles().count("fn_notes.txt"), 1u);

  // The same file again in the next run: the same node. Rewritten: a new one.
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(script->run()) << error();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(script->emittedShapes().at(1).front(), first);
  // The content is the same as before, so only the file's time can tell the two versions apart. It
  // is pushed 5 seconds ahead so that the change does not depend on how finely the file system
  // counts time.
  std::ofstream("fn_tri.stl", std::ios::binary) << Triangle;
  std::filesystem::last_write_time("fn_tri.stl",
                                   std::filesystem::last_write_time("fn_tri.stl") + std::chrono::seconds(5));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(script->needsReload());
  ASSERT_FALSE(script->run()) << error();
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(script->emittedShapes().at(1).front(), first);

  // Lua's own load (a chunk from a reader function) stays available.
  ASSERT_FALSE(run("local parts = {'return 6'} local f = load(function() return table.remove(parts) end)\n"
                   "print('chunk=' .. f())"))
      << error();
  // The reader returns 'return 6' first and nil on the next call, which ends the chunk, so calling
  // the result gives 6.
  EXPECT_TRUE(logged("chunk=6"));

  EXPECT_TRUE(run("load('nope.stl')"));
  EXPECT_NE(error().find("[load] file 'nope.stl' not found"), std::string::npos) << error();
}

TEST_F(AppScriptTest, BrushColoursAreClampedAndBrushIdsChecked)
{
  // 1.5 is cut to 1 and -2 to 0. Brush 255 is the highest id accepted, and 256 and -1 below are
  // the nearest ones refused.
  ASSERT_FALSE(run("set_brush_color(3, 1.5, -2, 0.5) set_brush_color(255, 0.25, 0.5, 0.75)")) << error();
  auto &korvan = dynamic_cast<KorvanScriptHost &>(*host);
  EXPECT_EQ(korvan.brushColor(3), Cadmo::Math::v3f(1.0f, 0.0f, 0.5f));
  EXPECT_EQ(korvan.brushColor(255), Cadmo::Math::v3f(0.25f, 0.5f, 0.75f));
  for (const char *text : {"set_brush_color(256, 1, 1, 1)", "set_brush_color(-1, 1, 1, 1)"}) {
    EXPECT_TRUE(run(text)) << text;
    EXPECT_NE(error().find("[set_brush_color] brush id is currently limited to the range 0-255"), std::string::npos)
        << error();
  }
  // The refused calls did not disturb a colour set earlier.
  EXPECT_EQ(korvan.brushColor(3), Cadmo::Math::v3f(1.0f, 0.0f, 0.5f));
}

TEST_F(AppScriptTest, ScreenshotWithoutAViewDoesNothing)
{
  // The precondition of the test: with a view present, screenshot would set its request instead.
  ASSERT_TRUE(app.getView().isNull());
  // The print after the call proves that the script went on past screenshot.
  ASSERT_FALSE(run("screenshot() print('after')")) << error();
  EXPECT_TRUE(logged("after"));
}
