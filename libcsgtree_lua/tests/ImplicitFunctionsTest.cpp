// The implicit functions and uniforms, and the voxel functions that need no
// GPU (image stacks, smoothing, iso levels).
#include "ScriptTestHelpers.h"

#include "CSGTree_implicit.h"
#include "CSGTree_volume.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <chrono>
#include <filesystem>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// Casting the Lua global gives the lua_Shape that Lua owns, and its tree is returned as a Holder
// on the same node, so callers can compare raw pointers to tell a shared node from a copy. The
// cast throws if the global is missing or not a shape.
CSGTree::Holder globalNode(Script &script, const char *name)
{
  return luabind::object_cast<lua_Shape *>(luabind::globals(script.luaState())[name])->tree;
}

// Moves the write time relative to the file's present one instead of waiting for the clock, so a
// change is seen at once even where file times are coarse.
void touch(const std::string &path, int seconds)
{
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(seconds));
}

// An RGB PNG of w x h pixels whose red channel is red(x, y).
void writePng(const std::string &path, int w, int h, const std::function<unsigned char(int, int)> &red)
{
  // Green and blue stay 7 everywhere, so a reader that takes the wrong channel gives values that
  // differ from what the tests expect from red.
  std::vector<unsigned char> rgb(size_t(w * h * 3), 7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows are packed without padding, three bytes a pixel: in a 4 pixel wide image, pixel (3,
      // 2) is number 11 and its red byte is at 33.
      rgb[size_t((y * w + x) * 3)] = red(x, y);
    }
  }
  // The writer returns 0 on failure. A failed ASSERT in a helper leaves just the helper, so the
  // test that called it still runs on.
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3), 0);
}

// Expects the box to start at the origin and to end at maxs; the axis number is printed with a
// failure.
void expectBoxNear(const CSGTree::Box &b, const Cadmo::Math::v3f &maxs)
{
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.mins[k], 0.0f, 1e-6f) << k;
    EXPECT_NEAR(b.maxs[k], maxs[k], 1e-6f) << k;
  }
}

} // namespace

// Both shapes come from one Lua function whose last argument picks the kind: false gives a
// distance field, true a solid.
TEST_F(ScriptTest, ImplicitMakesNodesOfBothKinds)
{
  ASSERT_FALSE(runScript("a = implicit(v(-1,-2,-3,0), v(1,2,3,0), 'float distance(vec3 p){return p.x;}', 0.5, false)\n"
                         "b = implicit(v(0,0,0,0), v(1,1,1,0), 'float solid(vec3 p){return 0.0;}', 0.25, true)\n"
                         "emit(a, 0)\n"))
    << err;
  CSGTree::Holder a = globalNode(*script, "a");
  CSGTree::Holder b = globalNode(*script, "b");
  EXPECT_EQ(a->typeTag(), "<implicit>");
  EXPECT_EQ(b->typeTag(), "<implicit_solid>");
  // A cast to a reference throws on a node of the wrong kind, so no null check is needed.
  const auto &solid = dynamic_cast<const CSGTree_implicit_solid &>(*b);
  // The script's single step of 0.25 is used for all three axes.
  EXPECT_EQ(solid.step(), Cadmo::Math::v3f(0.25f, 0.25f, 0.25f));
  EXPECT_EQ(solid.solidThreshold(), 0.0f);
  EXPECT_EQ(dynamic_cast<const CSGTree_implicit &>(*a).code(), "float distance(vec3 p){return p.x;}");
  EXPECT_EQ(script->nodeLine(a), 1);
  // b is never emitted, yet its line is known: lines are recorded when a node is made, not when it
  // is emitted.
  EXPECT_EQ(script->nodeLine(b), 2);
}

TEST_F(ScriptTest, ImplicitArgumentChecks)
{
  struct Case
  {
    const char *call;
    const char *message;
  };
  // Messages are compared whole. The first box has no extent in y (0 to 0), which is enough to
  // make it empty. 0/0 is nan in Lua and fails every ordered comparison, so a check written as
  // "step <= 0" would let it through. A size of 0.0000009 lies just under the 0.000001 limit. The
  // implicit rows show that a distance field cannot become a voxel solid, nor a solid a voxel
  // distance field.
  const Case cases[] = {
    {"implicit(v(0,0,0,0), v(1,0,1,0), 'c', 0.1, false)", "[implicit] empty implicit domain (check bboxMin and bbMax values)"},
    {"implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0, true)", "[implicit] step must be positive"},
    {"implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0/0, true)", "[implicit] step must be positive"},
    {"implicit_from_file(v(0,0,0,0), v(1,1,1,0), 'nope.glsl', 0.1, true)",
     "[implicit_solid_from_file] file 'nope.glsl' not found"},
    {"set_uniform_scalar(sphere(1), 'a', 1)", "[set_uniform] only applies to implicits"},
    {"set_uniform_scalar(nil, 'a', 1)", "[set_uniform] nil shape"},
    {"set_uniform_texture3d(implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0.1, false), 'a', sphere(1))",
     "[set_uniform] requires a voxel volume as input"},
    {"set_uniform_texture3d(implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0.1, false), 'a', nil)", "[set_uniform] nil texture"},
    {"enable_progressive_rendering(nil, true)", "[enable_progressive_rendering] nil implicit"},
    {"smooth_voxels(nil, 3, false)", "[smooth_voxels] nil shape"},
    {"smooth_voxels(sphere(1), 3, false)", "[smooth_voxels] requires a voxel volume as input"},
    {"set_distance_field_iso(nil, 1)", "[set_distance_field_iso] nil shape"},
    {"set_distance_field_iso(sphere(1), 1)", "[set_distance_field_iso] requires a voxel distance field as input"},
    {"to_voxel_solid(nil, 0.5)", "[to_voxel_solid] nil shape"},
    {"to_voxel_solid(sphere(1), 0.0000009)", "[to_voxel_solid] given voxel size is too small (< 1um)"},
    {"to_voxel_solid(sphere(1), 0/0)", "[to_voxel_solid] given voxel size is too small (< 1um)"},
    {"to_voxel_solid(implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0.1, false), 0.1)",
     "[to_voxel_solid] shape is an implicit_distance_field!"},
    {"to_voxel_distance_field(implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0.1, true), 0.1, 1)",
     "[to_voxel_distance_field] shape is an implicit_solid!"},
    {"to_voxel_distance_field(nil, 0.1, 1)", "[to_voxel_distance_field] nil shape"},
    {"to_voxel_distance_field(sphere(1), 0.0000009, 1)",
     "[to_voxel_distance_field] given voxel size is too small (< 1um)"},
    {"to_voxel_solid(nil, v(0,0,0,0), v(1,1,1,0))", "[to_voxel_solid] nil texture"},
    {"to_voxel_distance_field(sphere(1), 0.5, 1)", "[to_voxel_distance_field] no OpenGL context for distance fields"},
    {"to_voxel_solid(nil, nil, v(1,1,1,0))", "[to_voxel_solid] nil boxMin or boxMax"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
    EXPECT_EQ(script->errorLine(), 2);
  }
  // Nothing tracked but the script itself for a missing file.
  ASSERT_TRUE(runScript("implicit_from_file(v(0,0,0,0), v(1,1,1,0), 'nope.glsl', 0.1, true)"));
  EXPECT_EQ(script->trackedFiles().size(), 1u);
}

TEST_F(ScriptTest, ImplicitFromFileTracksTheCode)
{
  // The returned path goes into the script as it is and is also the key looked up among the
  // tracked files below.
  const std::string code = writeFile("float solid(vec3 p){return length(p)-1.0;}", ".glsl");
  ASSERT_FALSE(runScript("s = implicit_from_file(v(-1,-1,-1,0), v(1,1,1,0), '" + code +
                         "', 0.1, true)\nemit(s, 0)\n"))
    << err;
  EXPECT_EQ(dynamic_cast<const CSGTree_implicit &>(*globalNode(*script, "s")).code(),
            "float solid(vec3 p){return length(p)-1.0;}");
  EXPECT_EQ(script->trackedFiles().count(code), 1u);
  ::testing::internal::CaptureStderr();
  // Without this first check a reload flag that is always set would pass the test too. Nothing has
  // been changed since the run, so the answer must be false.
  EXPECT_FALSE(script->needsReload());
  // Five seconds is more than the resolution of common file systems, so the two times surely
  // differ.
  touch(code, 5);
  EXPECT_TRUE(script->needsReload());
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ScriptTest, UniformsGoToTheSharedNodeNotToCopies)
{
  // The order of the calls matters: the copy is made after the first three uniforms but before
  // 'late', 'm' and the switch of progressive rendering, which must then reach s alone. The last
  // call gets a cube, which is no implicit, and must pass without an error, unlike the nil case in
  // ImplicitArgumentChecks.
  ASSERT_FALSE(runScript("s = implicit(v(0,0,0,0), v(1,1,1,0), 'c', 0.1, false)\n"
                         "set_uniform_scalar(s, 'a', 1)\n"
                         "set_uniform_scalar(s, 'a', 2)\n"
                         "set_uniform_boolean(s, 'a', true)\n"
                         "emit(s, 0)\n"
                         "copy = translate(v(1,0,0,0)) * s\n"
                         "set_uniform_vector(s, 'late', v(1,2,3,0))\n"
                         "set_uniform_matrix(s, 'm', translate(v(1,2,3,0)))\n"
                         "enable_progressive_rendering(s, false)\n"
                         "enable_progressive_rendering(cube(v(1,1,1,0)), false)\n"))
    << err;
  CSGTree::Holder s = globalNode(*script, "s");
  const std::string key = s->hash();
  // The key holds the code, the two box corners, then the uniforms, each closed by '_'. The scalar
  // set twice keeps its last value, 2, and the boolean of the same name stands beside it instead
  // of replacing it. If 'late' were missing, find would give npos, the whole key would be compared
  // and the check would fail.
  EXPECT_EQ(key.substr(0, key.find("late")), "c(0,0,0)(1,1,1)a=true_a=2_") << key;
  // The matrix is written column by column, so the translation (1,2,3) stands in entries 13 to 15.
  EXPECT_NE(key.find("m=mat4(1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1)_"), std::string::npos) << key;
  // The emitted brush holds the very node.
  EXPECT_EQ(script->emittedShapes().at(0).at(0).raw(), s.raw());
  // The temporary Holder is gone after this line; the reference stays valid because the Lua global
  // still holds the node.
  const auto &copy = dynamic_cast<const CSGTree_implicit &>(*globalNode(*script, "copy"));
  EXPECT_EQ(copy.vectors().count("late"), 0u);
  // Progressive rendering is on unless switched off, and the copy was made before the switch.
  EXPECT_TRUE(copy.progressive());
  EXPECT_FALSE(dynamic_cast<const CSGTree_implicit &>(*s).progressive());
}

TEST_F(ScriptTest, VolumeStackSmoothingAndIso)
{
  std::filesystem::create_directories("d");
  for (int i = 0; i < 3; ++i) {
    // The digits of a value tell its place: x in the ones, y in the tens, slice in the hundreds,
    // so swapped axes show up. The largest, 3 + 30 + 200 = 233, still fits a byte.
    writePng("d/st_" + std::to_string(i) + ".png", 4, 4, [i](int x, int y) { return (unsigned char)(x + 10 * y + 100 * i); });
  }
  ASSERT_FALSE(runScript("vol = volume_stack('d/st_', 0.1, 0.2, 0.3, 0.5)\n"
                         "emit(vol, 0)\n"))
    << err;
  CSGTree::Holder node = globalNode(*script, "vol");
  // A cast of the pointer gives null for another kind of node, which the ASSERT below turns into a
  // clean stop.
  auto *vol = dynamic_cast<CSGTree_volume *>(node.raw());
  ASSERT_NE(vol, nullptr);
  const VoxelGrid &g = *vol->sourceGrid();
  ASSERT_EQ(g.width, 4u);
  ASSERT_EQ(g.height, 4u);
  ASSERT_EQ(g.depth, 3u);
  // 123 at x 3, y 2, slice 1: image rows are kept in order, not flipped.
  EXPECT_EQ(g.at(3, 2, 1), 3 + 20 + 100);
  EXPECT_EQ(g.at(0, 0, 2), 200);
  EXPECT_FLOAT_EQ(vol->threshold(), 0.5f);
  // Voxel count times voxel size on each axis: 4 * 0.1, 4 * 0.2 and 3 * 0.3.
  expectBoxNear(node->bbox(), Cadmo::Math::v3f(0.4f, 0.8f, 0.9f));
  EXPECT_EQ(script->trackedFiles().count("d/st_0.png"), 1u);

  // Same first file: the same node; a small change sets the value only, a
  // large one fills the regions again.
  ASSERT_FALSE(runScript("a = volume_stack('d/st_', 0.1, 0.2, 0.3, 0.5)\n"
                         "b = volume_stack('d/st_', 1, 1, 1, 0.55)\n"
                         "grid1 = a\n"
                         "emit(a, 0)\n"))
    << err;
  CSGTree::Holder a = globalNode(*script, "a");
  // The sizes and thresholds of the two calls differ, so neither takes part in finding the shared
  // node.
  EXPECT_EQ(a.raw(), globalNode(*script, "b").raw());
  auto *va = dynamic_cast<CSGTree_volume *>(a.raw());
  // The step from 0.5 to 0.55 counts as small; the later call wins, also for the variable a.
  EXPECT_FLOAT_EQ(va->threshold(), 0.55f);
  const VoxelGrid *current = va->currentGrid().raw();
  ASSERT_FALSE(runScript("a = volume_stack('d/st_', 0.1, 0.2, 0.3, 0.5)\n"
                         "b = volume_stack('d/st_', 1, 1, 1, 0.7)\n"
                         "emit(a, 0)\n"))
    << err;
  va = dynamic_cast<CSGTree_volume *>(globalNode(*script, "b").raw());
  // From 0.5 to 0.7 counts as a large change.
  EXPECT_FLOAT_EQ(va->threshold(), 0.7f);
  EXPECT_NE(va->currentGrid().raw(), current);

  // Errors: printed, nil returned.
  writePng("d/odd_0.png", 4, 4, [](int, int) { return 0; });
  // One pixel narrower than the first slice, which is enough to refuse the stack.
  writePng("d/odd_1.png", 3, 4, [](int, int) { return 0; });
  // The asserts run inside the script, so a false result here proves that both calls returned nil
  // and that neither stopped the script.
  ASSERT_FALSE(runScript("assert(volume_stack('d/none_', 1, 1, 1, 0.5) == nil)\n"
                         "assert(volume_stack('d/odd_', 1, 1, 1, 0.5) == nil)\n"
                         "emit(sphere(1), 0)\n"))
    << err;
  EXPECT_NE(err.find("[volume_stack] cannot find any file\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[volume_stack] inconsistent image sizes\n"), std::string::npos) << err;

  // A prefix without a folder: the working folder.
  writePng("top_0.png", 2, 2, [](int, int) { return 9; });
  ASSERT_FALSE(runScript("t = volume_stack('top_', 1, 1, 1, 0.5)\nemit(t, 0)\n")) << err;
  // The far corner of the single slice; a lone image makes a valid stack.
  EXPECT_EQ(dynamic_cast<CSGTree_volume &>(*globalNode(*script, "t")).sourceGrid()->at(1, 1, 0), 9);
}

TEST_F(ScriptTest, SmoothVoxelsAndIsoEditTheVolumeInPlace)
{
  std::filesystem::create_directories("s");
  for (int i = 0; i < 3; ++i) {
    // Of the 27 voxels the centre is 0 and the other 26 are 255.
    writePng("s/c_" + std::to_string(i) + ".png", 3, 3,
             [i](int x, int y) { return (unsigned char)(x == 1 && y == 1 && i == 1 ? 0 : 255); });
  }
  // A nil shape passes here because the size is 0, while ImplicitArgumentChecks expects an error
  // for nil with size 3: the size is looked at before the shape.
  ASSERT_FALSE(runScript("vol = volume_stack('s/c_', 1, 1, 1, 0.5)\n"
                         "smooth_voxels(nil, 0, true)\n"
                         "smooth_voxels(vol, 3, true)\n"
                         "emit(vol, 0)\n"))
    << err;
  auto &vol = dynamic_cast<CSGTree_volume &>(*globalNode(*script, "vol"));
  const VoxelGrid &g = *vol.currentGrid();
  for (uint32_t i = 0; i < g.size; ++i) {
    // In a grid three voxels wide, the 3x3x3 neighbourhood of every voxel meets the dark centre
    // once. The mean is 26 * 255 / 27 = 245.56, rounded to 246. Averaging just the voxels inside
    // the grid would give 7 * 255 / 8 = 223 at a corner.
    EXPECT_EQ(g.data[i], 246) << i;
  }
  // Smoothing changed the threshold too: the script gave 0.5.
  EXPECT_FLOAT_EQ(vol.threshold(), 0.75f);

  struct Iso
  {
    const char *iso;
    float threshold;
  };
  // Levels beyond the range of the stored bytes are clamped to a threshold of 0 or 1. Infinity is
  // clamped like a large number, whereas nan is refused below.
  for (const Iso &c : {Iso{"0.5", 144.0f / 255.0f}, Iso{"10", 1.0f}, Iso{"-5", 0.0f}, Iso{"1/0", 1.0f}}) {
    // Each round loads the stack again with threshold 0.5, so no case builds on the level set by
    // the one before.
    ASSERT_FALSE(runScript(std::string("vol = volume_stack('s/c_', 1, 1, 1, 0.5)\nset_distance_field_iso(vol, ") +
                           c.iso + ")\nemit(vol, 0)\n"))
      << err;
    EXPECT_FLOAT_EQ(dynamic_cast<CSGTree_volume &>(*globalNode(*script, "vol")).threshold(), c.threshold) << c.iso;
  }
  // Not a number: refused, the threshold kept.
  EXPECT_TRUE(runScript("vol = volume_stack('s/c_', 1, 1, 1, 0.5)\nset_distance_field_iso(vol, 0/0)\nemit(vol, 0)\n"));
  EXPECT_EQ(script->errorMessage(), "[set_distance_field_iso] the iso level must be a number, not nan");
}
