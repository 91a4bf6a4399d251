// Start-up of the loader on a headless llvmpipe context. Start-up runs once per
// process, so every scenario runs in a child process of its own.
#include "GLTestSupport.h"

#include "glimt/glimt.h"
#include "glimt/glimtRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using glTest::runInChild;
using glTest::splitLines;

namespace {

// Each scenario starts the loader in a child process, then judges it by exit status and by the
// text it left on the error stream. Most children first make a context current, and some change
// the registry, the environment or the flags before start-up, because the loader reads these when
// it initializes. Expected report lines are built from one table of declared extensions, which the
// plain, profile and developer-mode scenarios share. Status 0 means start-up returned, 255 that
// the loader ended the process, and 3 that no context could be made.
const char *const Separator = "-=-=-=-=-=-=-=-=-=-=-=-=-";

// One row of the expected report; the rows follow the registry's byte-wise name order, because
// lines are compared by position.
struct Declared
{
  const char *name;
  bool ok;       // on llvmpipe's core profile
  bool required;
};

// The extensions the loader declares, in report order.
const Declared DeclaredOnLlvmpipe[] = {
  {"GL_ARB_base_instance", true, false},
  {"GL_ARB_clear_buffer_object", true, false},
  {"GL_ARB_compute_shader", true, false},
  {"GL_ARB_draw_buffers", true, false},
  {"GL_ARB_draw_instanced", true, false},
  {"GL_ARB_fragment_shader", true, false},
  {"GL_ARB_half_float_pixel", true, false},
  {"GL_ARB_map_buffer_range", true, false},
  {"GL_ARB_multitexture", false, false},
  {"GL_ARB_occlusion_query", false, false},
  {"GL_ARB_shader_atomic_counters", true, false},
  {"GL_ARB_shader_image_load_store", true, false},
  {"GL_ARB_shader_objects", true, false},
  {"GL_ARB_sync", true, true},
  {"GL_ARB_texture_buffer_object", true, false},
  {"GL_ARB_texture_float", true, false},
  {"GL_ARB_timer_query", true, false},
  {"GL_ARB_vertex_array_object", true, false},
  {"GL_ARB_vertex_buffer_object", true, false},
  {"GL_ARB_vertex_program", false, false},
  {"GL_ARB_vertex_shader", true, false},
  {"GL_ATI_texture_float", true, false},
  {"GL_EXT_framebuffer_object", true, false},
  {"GL_EXT_geometry_shader4", false, false},
  {"GL_EXT_gpu_shader4", false, false},
  {"GL_EXT_texture3D", false, false},
  {"GL_NV_mesh_shader", false, false},
  {"GL_NV_shader_buffer_load", false, false},
  {"GL_NV_texture_shader2", false, false},
  {"GL_VERSION_3_0", true, true},
  {"GL_VERSION_3_1", true, true},
  {"GL_VERSION_4_0", true, true},
};

// The tag replaces "[ OK ]" only in rows that load; a row with ok false gives "[FAIL]" whatever is
// passed. With "[XXXX]", GL_ARB_timer_query becomes "[XXXX] GL_ARB_timer_query", while
// GL_ARB_multitexture stays "[FAIL] GL_ARB_multitexture".
std::string reportLine(const Declared &d, const char *okTag = "[ OK ]")
{
  return std::string(d.ok ? okTag : "[FAIL]") + " " + d.name + (d.required ? " (required)" : "");
}

bool startsWith(const std::string &s, const char *prefix)
{
  // With position 0, rfind tries only the start of the string, so a later occurrence does not
  // count.
  return s.rfind(prefix, 0) == 0;
}

std::string writeFile(const char *name, const std::string &text)
{
  // The temporary stream is closed at the end of this statement, so the text is on disk before a
  // child opens the file. The name is relative to the working directory.
  std::ofstream(name) << text;
  return name;
}

} // namespace

TEST(GlimtInit, ReportsEveryDeclaredExtensionOnce)
{
  auto child = runInChild([] {
    // A status of its own keeps a missing context apart from the loader's exit code, which some
    // scenarios expect.
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimtInit();
    glimtInit();
    std::fprintf(stderr, "second call done\n");
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = splitLines(child.errors);
  // Seven header lines, 32 extensions, a separator with a blank line, and the marker printed after
  // the second call: 42 lines, indices 0 to 41.
  ASSERT_EQ(lines.size(), 7u + 32u + 2u + 1u) << child.errors;
  EXPECT_EQ(lines[0], Separator);
  EXPECT_EQ(lines[1], "      glimt v1.96");
  EXPECT_EQ(lines[2], Separator);
  EXPECT_TRUE(startsWith(lines[3], "Vendor   string: Mesa")) << lines[3];
  EXPECT_TRUE(startsWith(lines[4], "Renderer string: llvmpipe")) << lines[4];
  EXPECT_TRUE(startsWith(lines[5], "Version  string: 4.5 (Core Profile) Mesa")) << lines[5];
  EXPECT_EQ(lines[6], "-> initializing extensions");
  int ok = 0, required = 0;
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(lines[7 + i], reportLine(DeclaredOnLlvmpipe[i]));
    ok += DeclaredOnLlvmpipe[i].ok;
    required += DeclaredOnLlvmpipe[i].required;
  }
  // These totals guard the table itself: 32 rows less the 9 that fail leave 23.
  EXPECT_EQ(ok, 23);
  EXPECT_EQ(required, 4);
  EXPECT_EQ(lines[39], Separator);
  EXPECT_EQ(lines[40], "");
  // The second call printed nothing.
  EXPECT_EQ(lines[41], "second call done");
}

TEST(GlimtInit, WithoutContextEndsTheProcess)
{
  auto child = runInChild([] { glimtInit(); });
  // The loader exits with -1, of which the parent sees the low eight bits: 255.
  EXPECT_EQ(child.status, 255);
  std::vector<std::string> lines = splitLines(child.errors);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], Separator);
  EXPECT_EQ(lines[1], "      glimt v1.96");
  EXPECT_EQ(lines[2], Separator);
  EXPECT_EQ(lines[3], "OpenGL should be initialized before calling glimtInit() !");
  EXPECT_NE(child.errors.find("glimt - Fatal error\n"), std::string::npos);
  // The process ended before the driver strings were asked for.
  EXPECT_EQ(child.errors.find("Vendor"), std::string::npos);
}

TEST(GlimtInit, MissingRequiredExtensionEndsTheProcess)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    // Declared ahead of start-up so that the report includes it. This first plugin becomes the
    // root of the name; the second one links to it, and link() keeps "required" if either side has
    // it.
    glimt::declarePlugin(new glimt::glimtPlugin_GL_NV_path_rendering(true), "GL_NV_path_rendering");
    // The same name declared as only loaded elsewhere stays required.
    glimt::declarePlugin(new glimt::glimtPlugin_GL_NV_path_rendering(false), "GL_NV_path_rendering");
    glimtInit();
  });
  EXPECT_EQ(child.status, 255);
  std::vector<std::string> lines = splitLines(child.errors);
  // The report reaches the error stream through the message box only.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Sorry, glimt cannot find required extensions");
  // Two declarations share one root, so the name is reported once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[FAIL] GL_NV_path_rendering (required)"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ OK ] GL_ARB_sync (required)"), 1);
  auto failed = std::find(lines.begin(), lines.end(), "Failed to load at least one required extension !");
  ASSERT_NE(failed, lines.end());
  // GL_VERSION_4_0 is last in name order, so the failure line comes after the complete report and
  // not at the first missing extension.
  EXPECT_EQ(*(failed - 1), "[ OK ] GL_VERSION_4_0 (required)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Separator), 2) << child.errors;
}

TEST(GlimtInit, ProfileOfCommentsDisablesNothing)
{
  // The profile has a blank line and a commented-out name, neither of which may count as a listed
  // extension.
  std::string path = writeFile("comments.profile", "# only comments\n\n#GL_ARB_sync\n");
  auto child = runInChild([&] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(0, path.c_str());
    glimt::glimtPlugin *sync = glimt::findPlugin("GL_ARB_sync");
    std::fprintf(stderr, "sync available: %d\n", int(sync && sync->isAvailable()));
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = splitLines(child.errors);
  auto header = std::find(lines.begin(), lines.end(), "  Using profile " + path);
  ASSERT_NE(header, lines.end()) << child.errors;
  EXPECT_EQ(*(header - 2), "");
  EXPECT_EQ(*(header - 1), Separator);
  EXPECT_EQ(*(header + 1), Separator);
  EXPECT_EQ(*(header + 2), "# only comments");
  // The comment lines are echoed one after the other; the blank line between them in the file is
  // dropped.
  EXPECT_EQ(*(header + 3), "#GL_ARB_sync");
  EXPECT_EQ(*(header + 4), Separator);
  EXPECT_EQ(*(header + 5), "");
  EXPECT_EQ(*(header + 6), "");
  EXPECT_EQ(*(header + 7), "-> initializing extensions");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ OK ] GL_ARB_sync (required)"), 1);
  // A profile that lists no names leaves everything enabled instead of disabling everything.
  EXPECT_EQ(child.errors.find("[XXXX]"), std::string::npos);
  EXPECT_EQ(lines.back(), "sync available: 1");
}

TEST(GlimtInit, ProfileDisablesWhatItDoesNotList)
{
  // Lists exactly the four required extensions, since leaving one out would disable it and end the
  // process.
  std::string path = writeFile("required.profile",
                               "GL_ARB_sync\nGL_VERSION_3_0\nGL_VERSION_3_1\nGL_VERSION_4_0\n");
  auto child = runInChild([&] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(0, path.c_str());
    std::fprintf(stderr, "timer query available: %d\n",
                 int(glimt::findPlugin("GL_ARB_timer_query")->isAvailable()));
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = splitLines(child.errors);
  for (const Declared &d : DeclaredOnLlvmpipe) {
    // Of the 23 rows that load, the 4 listed ones keep "[ OK ]" and the other 19 turn to "[XXXX]";
    // the 9 that fail anyway stay "[FAIL]".
    std::string expected = d.required ? reportLine(d) : reportLine(d, "[XXXX]");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
  }
  // The extension did load, but isAvailable() also requires that its root is not disabled.
  EXPECT_EQ(lines.back(), "timer query available: 0");
}

TEST(GlimtInit, ProfileNameWithTrailingBlankDoesNotMatch)
{
  // The blank after GL_ARB_sync is part of the name as read, so the real extension counts as
  // unlisted.
  std::string path = writeFile("blank.profile",
                               "GL_ARB_sync \nGL_VERSION_3_0\nGL_VERSION_3_1\nGL_VERSION_4_0\n");
  auto child = runInChild([&] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(0, path.c_str());
  });
  EXPECT_EQ(child.status, 255);
  // Being required does not protect an extension from the profile: it is disabled first and then
  // counts as failed.
  EXPECT_NE(child.errors.find("[XXXX] GL_ARB_sync (required)\n"), std::string::npos) << child.errors;
  EXPECT_NE(child.errors.find("Failed to load at least one required extension !"), std::string::npos);
}

TEST(GlimtInit, ListedExtensionThatDoesNotLoadEndsTheProcess)
{
  // GL_NV_mesh_shader is not required by any declaration; listing it in the profile is what makes
  // its failure fatal.
  std::string path = writeFile("nv.profile", "GL_ARB_sync\nGL_NV_mesh_shader\n");
  auto child = runInChild([&] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(0, path.c_str());
  });
  EXPECT_EQ(child.status, 255);
  // The message follows the extension's own line directly, so no later extension is reported in
  // between.
  EXPECT_NE(child.errors.find("[FAIL] GL_NV_mesh_shader\n\nCannot fully support profile " + path +
                              " : \nExtension GL_NV_mesh_shader not supported.\n"),
            std::string::npos)
    << child.errors;
}

TEST(GlimtInit, MissingProfileFileAppliesNothing)
{
  auto child = runInChild([&] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(0, "no-such.profile");
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  // The header line is printed even though the file cannot be read, and start-up goes on as if no
  // names were listed.
  EXPECT_NE(child.errors.find("  Using profile no-such.profile\n"), std::string::npos);
  EXPECT_EQ(child.errors.find("[XXXX]"), std::string::npos);
}

TEST(GlimtInit, DeveloperModeAcceptsWhatIsNotAdvertised)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimt::init(glimt::DeveloperMode, nullptr);
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = splitLines(child.errors);
  for (const Declared &d : DeclaredOnLlvmpipe) {
    // Classes with entry points load without the advertisement; the
    // advertise-only class cannot.
    bool advertiseOnly = std::string(d.name) == "GL_NV_texture_shader2";
    // Gives 23 "[ OK ]" rows, 8 "[DEVL]" rows and one "[FAIL]" row. The developer flag forgives a
    // missing advertisement only after load() succeeded, and an advertise-only class fails in
    // load() itself. No "[DEVL]" row is required, so none needs the suffix.
    std::string expected = d.ok ? reportLine(d)
                           : advertiseOnly ? reportLine(d)
                                           : std::string("[DEVL] ") + d.name;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
  }
}

TEST(GlimtInit, CoreVersionAboveTheContextIsMissing)
{
  // An OpenGL 3.3 context: the dispatch would answer for 4.0's entry points.
  auto child = runInChild([] {
    // Must be set before the context is created; done in the child, it leaves the other scenarios'
    // version alone.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    if (!glTest::makeContextCurrent(3, 3))
      _exit(3);
    glimtInit();
  });
  EXPECT_EQ(child.status, 255);
  EXPECT_NE(child.errors.find("Version  string: 3.3 (Core Profile)"), std::string::npos) << child.errors;
  // The context counts as 33: entry points of 3.1 (31) pass, those of 4.0 (40) are reported
  // missing by platformGetProcAddress().
  EXPECT_NE(child.errors.find("[ OK ] GL_VERSION_3_1 (required)\n[FAIL] GL_VERSION_4_0 (required)\n"),
            std::string::npos);
  EXPECT_NE(child.errors.find("Failed to load at least one required extension !"), std::string::npos);
}

TEST(GlimtInit, NothingDeclared)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    // Drops the declarations that the loader registers for every binary; without this the registry
    // would never be empty here.
    glimt::detail::forgetRegistry();
    glimtInit();
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = splitLines(child.errors);
  // Six header lines, the message in place of "-> initializing extensions", a separator and a
  // blank line make 9. An empty registry is reported but does not end the process.
  ASSERT_EQ(lines.size(), 9u) << child.errors;
  EXPECT_EQ(lines[6], "-> No Plugin loaded: you have to use GLIMT_LOAD or GLIMT_REQUIRE before using extensions.");
  EXPECT_EQ(lines[7], Separator);
  EXPECT_EQ(lines[8], "");
}
