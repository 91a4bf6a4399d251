// Trigger stubs and lazy loading on a real headless context.
#include "GlimtTestSupport.h"

#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"

#include <gtest/gtest.h>

using glimtTest::runInChild;

TEST(GlimtTrigger, FirstCallLoadsTheExtensionThenGoesStraightToTheDriver)
{
  auto child = runInChild([] {
    if (!glimtTest::makeContextCurrent())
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
    if (!glimtTest::makeContextCurrent())
      _exit(3);
    glLockArraysEXT(0, 1);
  });
  EXPECT_EQ(child.status, 255);
  EXPECT_EQ(child.errors, "glimt - loading extension GL_EXT_compiled_vertex_array (triggered by glLockArraysEXT)\n"
                          "[FAIL] GL_EXT_compiled_vertex_array (required)\n"
                          "glimt - Fatal error\n"
                          "[FAIL] GL_EXT_compiled_vertex_array (required)\n");
}

TEST(GlimtTrigger, WglEntryPointsDoNotExist)
{
  auto child = runInChild([] {
    if (!glimtTest::makeContextCurrent())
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
    if (!glimtTest::makeContextCurrent())
      _exit(3);
    GLenum buffer = GL_NONE;
    glDrawBuffersARB(1, &buffer);
    std::fprintf(stderr, "error %u, advertised %d\n", glGetError(),
                 int(glimt::isExtensionAdvertised("GL_ARB_draw_buffers")));
    glimtInit();
  });
  ASSERT_EQ(child.status, 0) << child.errors;
  std::vector<std::string> lines = glimtTest::splitLines(child.errors);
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
