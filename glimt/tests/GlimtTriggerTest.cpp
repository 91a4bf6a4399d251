// Trigger stubs and lazy loading on a real headless context.
#include "GLTestSupport.h"

#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"

#include <gtest/gtest.h>

using glTest::runInChild;

TEST(GlimtTrigger, FirstCallLoadsTheExtensionThenGoesStraightToTheDriver)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glDeleteTextures(1, &texture);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    std::fprintf(stderr, "texture %d error %u\n", int(texture != 0), glGetError());
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  EXPECT_EQ(child.errors, "glimt - loading extension GL_VERSION_4_5 (triggered by glCreateTextures)\n"
                          "[ OK ] GL_VERSION_4_5 (required)\n"
                          "texture 1 error 0\n");
}

TEST(GlimtTrigger, UnusableExtensionEndsTheProcess)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glLockArraysEXT(0, 1);
  });
  EXPECT_EQ(child.status, 255);
  EXPECT_EQ(child.errors, "glimt - loading extension GL_EXT_compiled_vertex_array (triggered by glLockArraysEXT)\n"
                          "[FAIL] GL_EXT_compiled_vertex_array (required)\n"
                          "glimt - Fatal error\n"
                          "[FAIL] GL_EXT_compiled_vertex_array (required)\n");
}

TEST(GlimtTrigger, DeclaredExtensionThatIsNotAdvertisedStillReachesTheDriver)
{
  // A core profile does not advertise GL_ARB_multitexture: it is reported
  // "[FAIL]", yet the entry points the driver has were stored, so a call goes
  // straight to the driver and no stub runs.
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    glimtInit();
    std::fprintf(stderr, "initialised\n");
    glActiveTextureARB(GL_TEXTURE1);
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    std::fprintf(stderr, "unit %d\n", unit - GL_TEXTURE0);
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_NE(child.errors.find("[FAIL] GL_ARB_multitexture\n"), std::string::npos);
  size_t initialised = child.errors.find("initialised\n");
  ASSERT_NE(initialised, std::string::npos) << child.errors;
  EXPECT_EQ(child.errors.substr(initialised + 12), "unit 1\n");
}

TEST(GlimtTrigger, WglEntryPointsDoNotExist)
{
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    wglSwapIntervalEXT(1);
  });
  EXPECT_EQ(child.status, 255);
  EXPECT_NE(child.errors.find("[FAIL] WGL_EXT_swap_control (required)\n"), std::string::npos);
}

TEST(GlimtTrigger, LoadBeforeInitReadsTheExtensionListByIndex)
{
  // A core context has no legacy extension string: the load fills the
  // advertised set itself and leaves no GL error behind.
  auto child = runInChild([] {
    if (!glTest::makeContextCurrent())
      _exit(3);
    GLenum buffer = GL_NONE;
    glDrawBuffersARB(1, &buffer);
    std::fprintf(stderr, "error %u, advertised %d\n", glGetError(),
                 int(glimt::isExtensionAdvertised("GL_ARB_draw_buffers")));
    glimtInit();
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = glTest::splitLines(child.errors);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "glimt - loading extension GL_ARB_draw_buffers (triggered by glDrawBuffersARB)");
  EXPECT_EQ(lines[1], "[ OK ] GL_ARB_draw_buffers (required)");
  EXPECT_EQ(lines[2], "error 0, advertised 1");
  // Declared as only loaded, the name is required once a stub needed it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[ OK ] GL_ARB_draw_buffers (required)"), 2);
}

TEST(GlimtTrigger, EntryPointsStartAtTheirStubs)
{
  for (unsigned c = 0; c < glimt::detail::g_NumClasses; ++c)
    for (unsigned e = 0; e < glimt::detail::g_Classes[c].numEntries; ++e)
      ASSERT_EQ(*glimt::detail::g_Classes[c].entries[e].slot, glimt::detail::g_Classes[c].entries[e].stub)
        << glimt::detail::g_Classes[c].entries[e].name;
}
