// What the scene functions that make values of files and counts charge to the
// script's memory: the bound of the Lua values they make, and each function
// within a small limit and past it, refused before it makes what it needs.
#include "ScriptTestHelpers.h"

#include "LuaLimits.h"
#include "LuaValueCost.h"
#include "luabindings.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Image/Image.h"
#include "ZeroStream.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr size_t MB = size_t(1) << 20;

// Callable from Lua: returns the bytes the current budget counts, or -1 when no budget is current,
// so a script gets a number either way.
int budgetUsed(lua_State *L)
{
  const LuaMemoryBudget *budget = LuaMemoryBudget::current();
  lua_pushnumber(L, budget != nullptr ? double(budget->used()) : -1.0);
  return 1;
}

void writeImage(const std::string &path, const Cadmo::Image::Image &image)
{
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save(path.c_str(), image);
}

// A w x h RGB image, black, or with 'dots' a white pixel in every other
// column of every other row (each a region of its own).
void writeRgbPng(const std::string &path, uint32_t w, uint32_t h, bool dots)
{
  Cadmo::Image::ImageRGB image(w, h, 0);
  // Without 'dots' the loop ends before its first row and the image stays black.
  for (uint32_t y = 0; y < h && dots; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // In a 1024 x 1024 image this sets 512 x 512 = 262,144 pixels, no two of them touching, not
      // even at a corner.
      if (x % 2 == 0 && y % 2 == 0) {
        image.pixel(x, y) = Cadmo::Image::ImageRGB::Pixel(255);
      }
    }
  }
  writeImage(path, image);
}

// Binary mode keeps the bytes as given, which matters because PNG data is written through here
// too. The temporary stream closes at the end of the statement, so the file is complete before a
// script reads it.
void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string repeated(const std::string &piece, int count)
{
  std::string s;
  for (int i = 0; i < count; ++i) {
    s += piece;
  }
  return s;
}

// Adds budget_used to the Lua states of the host, so that a script can measure itself: it reads
// the budget before and after a call and prints the difference, which countedFor picks out of the
// captured output.
class SceneMemory : public ScriptTest
{
protected:
  void SetUp() override
  {
    ScriptTest::SetUp();
    host->addBinder([](lua_State *L) { lua_register(L, "budget_used", &budgetUsed); });
  }

  // What the budget counts for the value 'call' makes and keeps, garbage
  // included (the collector is stopped).
  double countedFor(const std::string &call)
  {
    // The full collection clears what the script made before the first reading; stopping the
    // collector then keeps a later collection from lowering the difference.
    EXPECT_FALSE(runScript("emit(sphere(1),0)\ncollectgarbage('collect')\ncollectgarbage('stop')\n"
                           "local a = budget_used()\nlocal kept = " +
                           call + "\nprint(string.format('counted %.0f', budget_used() - a))\n"))
      << script->errorMessage();
    // The prefix "[lua] counted " is 14 characters long, so the number starts right after it. A
    // script that failed before printing gives -1.
    const size_t at = err.find("[lua] counted ");
    return at == std::string::npos ? -1.0 : Cadmo::CppHelpers::parseNumber(err.c_str() + at + 14);
  }
};

} // namespace

// The bound a function charges before it makes a table is at least what the
// budget then counts for it, and not far above.
TEST_F(SceneMemory, TheBoundOfATablesValuesHoldsWhatTheyTake)
{
  struct Case
  {
    uint32_t w, h;
  } sizes[] = {{1, 1}, {1000, 1}, {1, 1000}, {300, 200}};
  // The sizes cover a single pixel, one long row, one long column and a full grid, so the cost of
  // many rows and that of many columns are each tried alone.
  for (const Case &c : sizes) {
    writeRgbPng("SceneMemory_image.png", c.w, c.h, false);
    const double counted = countedFor("load_image('SceneMemory_image.png')");
    const double bound = double(LuaValueCost::vectorGrid(c.w, c.h));
    EXPECT_GE(bound, counted) << c.w << " x " << c.h;
    // The extra 1024 bytes matter only for small tables, where fixed costs outweigh the values: a
    // count of 200 allows a bound of up to 1324, while a count of 1,000,000 allows 1,501,024.
    EXPECT_LE(bound, 1.5 * counted + 1024) << c.w << " x " << c.h;
  }
  // A mesh of 2 x 5000 vertices read into Vectors and into numbers.
  const std::string mesh = "rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 5000)";
  // Two profile points in 5000 steps make the 10000 vertices that both bounds are computed for.
  for (const auto &[call, bound] :
       {std::pair<std::string, uint64_t>{"mesh_vertices(" + mesh + ")", LuaValueCost::vectorList(10000)},
        {"mesh_local_edge_size(" + mesh + ")", LuaValueCost::numberList(10000)}}) {
    // The mesh is charged to the same budget, so it is measured alone as well and subtracted; what
    // is left is the table.
    const double all = countedFor(call);
    const double meshOnly = countedFor(mesh);
    EXPECT_GE(double(bound), all - meshOnly) << call;
    EXPECT_LE(double(bound), 1.5 * (all - meshOnly) + 1024) << call;
  }
  // Outlines: two Vectors a segment.
  writeText("SceneMemory_bones.txt", "v 0 0 0\nv 0 0 1\n" + repeated("s 1 2\n", 3000));
  // The 3000 segments are all the same, yet each yields its own outline: 3000 x 2 = 6000 Vectors.
  // Merging the repeats would leave the count far below the bound and fail the upper check.
  const double bones = countedFor("load_skeleton('SceneMemory_bones.txt')");
  EXPECT_GE(double(LuaValueCost::vectorList(6000)), bones);
  EXPECT_LE(double(LuaValueCost::vectorList(6000)), 1.5 * bones);
}

namespace {

// One function's pair of calls. 'refusal' is only the start of the expected message and stops
// before the number of bytes, so a changed estimate doesn't break the test. 'name' becomes part of
// the test's name and has to be unique among the cases.
struct BoundCase
{
  const char *name;
  // Writes the files that both calls read; it runs before either script.
  void (*prepare)();
  const char *within; // a call that fits a limit of 64 MB
  const char *past;   // one that does not
  const char *refusal;
};

// Lets the test call 'prepare' without checking for null in the cases that read no files.
void noFiles() {}

void imageFiles()
{
  writeRgbPng("SceneMemory_small.png", 64, 64, false);
  // 4096 x 4096 is 16,777,216 pixels, so 64 MB leaves 4 bytes for each, too little for Lua values.
  // The data is already an encoded PNG and is written as plain bytes.
  writeText("SceneMemory_large.png", test_support::pngOfZeros(4096, 4096, 3));
  // This image is small enough to get past the check on its pixels, and is refused only for its
  // 262,144 separate outlines. It reaches the second of image_contouring's two refusals.
  writeRgbPng("SceneMemory_dots.png", 1024, 1024, true);
}

// The large file is only about 12 kB of text, but its 400 curves come to 400 x 1,024 = 409,600
// points. A charge based on the file's size would miss that.
void svgFiles()
{
  writeText("SceneMemory_small.svg", "<svg width=\"10\" height=\"10\"><path d=\"M 0 0 L 5 5 L 0 5\"/></svg>");
  // Curves flat only after ten halvings: 1,024 points each.
  writeText("SceneMemory_large.svg", "<svg width=\"10\" height=\"10\"><path d=\"M 0 0 " +
                                         repeated("C 0 30000 30000 30000 30000 0 ", 400) + "\"/></svg>");
}

void skeletonFiles()
{
  writeText("SceneMemory_small.txt", "v 0 0 0\nv 0 0 1\ns 1 2\n");
  // 300,000 segments make 600,000 Vectors, which leaves about 111 bytes of the 64 MB for each.
  writeText("SceneMemory_large.txt", "v 0 0 0\nv 0 0 1\n" + repeated("s 1 2\n", 300000));
}

// The counts in the messages follow from the calls: 2 points in 200000 steps are 400000 vertices.
// In the mesh_ cases the mesh itself has to fit the limit, since the refusal expected is the one
// for the table. Likewise the 120000 points of the large outline are built in Lua within the
// limit, so that the union is what gets refused.
const BoundCase BoundCases[] = {
    {"LoadImage", imageFiles, "load_image('SceneMemory_small.png')", "load_image('SceneMemory_large.png')",
     "not enough memory: load_image of the 4096 x 4096 image 'SceneMemory_large.png' needs "},
    {"ImageContouringPixels", imageFiles, "image_contouring('SceneMemory_small.png', 1)",
     "image_contouring('SceneMemory_large.png', 1)",
     "not enough memory: image_contouring of the 4096 x 4096 image 'SceneMemory_large.png' needs "},
    {"ImageContouringOutlines", imageFiles, "image_contouring('SceneMemory_small.png', 1)",
     "image_contouring('SceneMemory_dots.png', 1)",
     "not enough memory: image_contouring's outlines of 'SceneMemory_dots.png' needs "},
    {"SvgContouring", svgFiles, "svg_contouring('SceneMemory_small.svg', 96)",
     "svg_contouring('SceneMemory_large.svg', 96)", "not enough memory: svg_contouring of 'SceneMemory_large.svg' needs "},
    {"LoadSkeleton", skeletonFiles, "load_skeleton('SceneMemory_small.txt')", "load_skeleton('SceneMemory_large.txt')",
     "not enough memory: load_skeleton of 'SceneMemory_large.txt' needs "},
    {"MeshVertices", noFiles, "mesh_vertices(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 100))",
     "mesh_vertices(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 200000))",
     "not enough memory: the table mesh_vertices makes of 400000 vertices needs "},
    {"MeshTriangles", noFiles, "mesh_triangles(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 100))",
     "mesh_triangles(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 200000))",
     "not enough memory: the table mesh_triangles makes of 800000 triangles needs "},
    {"MeshNormals", noFiles, "mesh_normals(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 100))",
     "mesh_normals(rotate_extrude({v(1,0,0,0), v(1,1,0,0)}, 200000))",
     "not enough memory: the table mesh_normals makes of 400000 vertices needs "},
    {"RotateExtrude", noFiles, "rotate_extrude({v(1,0,0,0)}, 1000)", "rotate_extrude({v(1,0,0,0)}, 30000000)",
     "not enough memory: rotate_extrude of 1 points in 30000000 steps needs "},
    {"ContoursByNestLevel", noFiles,
     "contours_by_nest_level({{v(0,0,0,0), v(1,0,0,0), v(1,1,0,0)}})",
     "contours_by_nest_level((function() local o = {} for i = 1, 120000 do "
     "o[i] = v(math.cos(i), math.sin(i), 0, 0) end return {o} end)())",
     "not enough memory: contours_by_nest_level's union of the outlines needs "},
    {"Voronoi3d", noFiles,
     "voronoi3d((function() local o = {} for i = 1, 20 do o[i] = v(math.random(), math.random(), math.random(), 0) "
     "end return o end)())",
     "voronoi3d((function() local o = {} for i = 1, 3000 do o[i] = v(math.random(), math.random(), math.random(), 0) "
     "end return o end)())",
     "not enough memory: voronoi3d of 3000 points needs "},
};

// Joins the script fixture with a parameter, which TEST_P needs; it adds nothing of its own.
class SceneMemoryBounds : public ScriptTest, public testing::WithParamInterface<BoundCase>
{
};

} // namespace

TEST_P(SceneMemoryBounds, WithinTheLimitItRunsPastItItIsRefusedAtItsLine)
{
  const BoundCase &c = GetParam();
  c.prepare();
  // Set on the host before both runs, so the call that fits and the one that doesn't meet the same
  // limit.
  host->setMemoryLimit(64 * MB);
  EXPECT_FALSE(runScript(std::string("emit(sphere(1),0)\nlocal kept = ") + c.within + "\n")) << script->errorMessage();
  ASSERT_TRUE(runScript(std::string("emit(sphere(1),0)\nlocal kept = ") + c.past + "\n")) << c.past;
  // rfind with position 0 can match only at the start, so this is a prefix test; the number of
  // bytes that follows is left open.
  EXPECT_EQ(script->errorMessage().rfind(c.refusal, 0), 0u) << script->errorMessage();
  // The call stands on the script's second line, after the emit, so the refusal has to carry the
  // line of the call.
  EXPECT_EQ(script->errorLine(), 2);
}

INSTANTIATE_TEST_SUITE_P(Functions, SceneMemoryBounds, testing::ValuesIn(BoundCases),
                         [](const testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });
