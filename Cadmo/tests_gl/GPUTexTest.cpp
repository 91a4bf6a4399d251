// 2D and 3D textures and render targets on llvmpipe.
#include "GLHelpersTestSupport.h"

#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <string>

using namespace Cadmo::GPUTex;
using Cadmo::GLHelpers::GLException;
using Cadmo::Math::Tuple;
using Cadmo::Math::v4b;
using Cadmo::Math::v4f;
using Cadmo::Memory::Array::Array2D;
using Cadmo::Memory::Array::Array3D;

namespace {

// Drives textures and render targets through real GL and checks what GL itself reports or hands
// back. Scenarios that should survive run inside GL_CHILD; those expected to end the process go
// through glTest::runWithContext, whose exit status and error text are then examined. messageOf
// turns a thrown error into a prefixed string, so that its kind and its wording are compared
// together, and levelParameter asks GL what storage a mip level received. Level queries act on the
// texture currently bound, so each one has to follow a bind or a constructor that leaves its
// texture bound.
template <class F>
std::string messageOf(F f)
{
  try {
    f();
  } catch (const GLException &e) {
    // GLException is itself a Fatal, so this handler must stay first; in the other order GL errors
    // would be labelled "Fatal:".
    return std::string("GL:") + e.message();
  } catch (const Cadmo::Errors::Fatal &e) {
    return std::string("Fatal:") + e.message();
  }
  // Matches no expected message, so a missing throw fails the comparison with a readable reason.
  // Exceptions of other types pass through.
  return "<nothing thrown>";
}

GLint levelParameter(GLenum target, GLint level, GLenum name)
{
  // GL writes nothing when it rejects a query, so -1 remains and cannot be mistaken for a size or
  // a format.
  GLint v = -1;
  glGetTexLevelParameteriv(target, level, name, &v);
  return v;
}

} // namespace

TEST(RenderTarget2D, ClearedTargetReadsBackItsColour)
{
  GL_CHILD([] {
    RenderTarget2D<v4b> rt(4, 4);
    EXPECT_EQ(rt.numTargets(), 1);
    rt.bind();
    glViewport(0, 0, 4, 4);
    Cadmo::GLHelpers::clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 1, 0, 0, 1, 1, 0);
    rt.unbind();
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    EXPECT_EQ(GLuint(fb), SimpleUI::windowFramebuffer()); // the window's stand-in again

    Array2D<v4b> pixels; // empty: sized to the target
    rt.readBack(pixels, 0);
    ASSERT_EQ(pixels.xsize(), 4u);
    ASSERT_EQ(pixels.ysize(), 4u);
    for (const v4b &p : pixels) {
      EXPECT_EQ(p, v4b(255, 0, 0, 255));
    }
    Array2D<v4b> same(4, 4);
    rt.readBack(same, 0);
    EXPECT_EQ(same.at(3, 3), v4b(255, 0, 0, 255));
    // A non-empty array has to match the target exactly: 2 x 4 against 4 x 4 is refused with a
    // plain Fatal, not a GL error.
    Array2D<v4b> wrong(2, 4);
    EXPECT_EQ(messageOf([&] { rt.readBack(wrong, 0); }),
              "Fatal:RenderTarget2D::readBack - array is not empty and has wrong size!");

    // A stale error is reported through the GL check, not by ending the process.
    glEnable(0xFFFF);
    // The unknown capability above leaves GL_INVALID_ENUM (1280) pending, and readBack is the
    // first to notice it. rfind with position 0 returns 0 only if the message starts with this
    // text, so the source line number that follows is not pinned.
    EXPECT_EQ(messageOf([&] { rt.readBack(same, 0); }).rfind("GL:Cadmo::GLHelpers - OpenGL error (1280), line ", 0),
              0u);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(RenderTarget2D, RowsAndUnalignedWidthsReadBackInOrder)
{
  GL_CHILD([] {
    // Five pixels wide: rows are not multiples of four bytes.
    RenderTarget2D<v4b> rt(5, 3, 0, 2);
    EXPECT_EQ(rt.numTargets(), 2);
    rt.bind();
    glViewport(0, 0, 5, 3);
    glClearColor(0, 0, 1, 1);
    // Paints every enabled draw buffer blue, so target 1 has a known colour before one of its rows
    // is overwritten.
    glClear(GL_COLOR_BUFFER_BIT);
    // The bottom row of target 1 only.
    glEnable(GL_SCISSOR_TEST);
    // The scissor box covers x 0 to 4 and y 0 only. glClearBufferfv respects it, so rows 1 and 2
    // keep their blue.
    glScissor(0, 0, 5, 1);
    const GLfloat green[4] = {0, 1, 0, 1};
    // The 1 is a draw buffer index, not an attachment name; it reaches target 1 because bind
    // enables the targets in order.
    glClearBufferfv(GL_COLOR, 1, green);
    glDisable(GL_SCISSOR_TEST);
    rt.unbind();
    Array2D<v4b> pixels;
    rt.readBack(pixels, 1);
    // Column 4 is the last texel of the row, so a wrong row stride shows here, and a vertical flip
    // would put the green in row 2.
    EXPECT_EQ(pixels.at(4, 0), v4b(0, 255, 0, 255)); // texture row 0 is array row 0
    EXPECT_EQ(pixels.at(4, 1), v4b(0, 0, 255, 255));
    EXPECT_EQ(pixels.at(0, 2), v4b(0, 0, 255, 255));
    rt.bindTexture(1);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), rt.texture(1));
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(RenderTarget2D, FormatsAndMipmaps)
{
  GL_CHILD([] {
    {
      RenderTarget2D<Tuple<unsigned char, 1>> rt(8, 8, GPUTEX_INTEGER);
      glBindTexture(GL_TEXTURE_2D, rt.texture(0));
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R8UI);
    }
    {
      RenderTarget2D<v4f> rt(8, 8);
      glBindTexture(GL_TEXTURE_2D, rt.texture(0));
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA32F);
      // The same flag that worked for bytes is refused for floats. The constructor throws, so no
      // target is left to destroy.
      EXPECT_EQ(messageOf([] { RenderTarget2D<v4f> bad(8, 8, GPUTEX_INTEGER); }),
                "GL:GLPolicy::createRenderTarget2D - format does not support integer mapping");
    }
    // A mipmapped target regenerates its levels from what was drawn at unbind.
    RenderTarget2D<v4b> rt(8, 8, GPUTEX_MIPMAP);
    rt.bind();
    glViewport(0, 0, 8, 8);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    rt.unbind();
    glBindTexture(GL_TEXTURE_2D, rt.texture(0));
    unsigned char texel[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Level 3 of an 8 x 8 texture is a single texel (8, 4, 2, 1), so four bytes are enough. The
    // buffer starts at zero, so a green of 255 must have come from the regenerated chain.
    glGetTexImage(GL_TEXTURE_2D, 3, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    EXPECT_EQ(texel[1], 255);
    EXPECT_EQ(texel[0], 0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(RenderTarget2D, WrongTargetCountsEndTheProcess)
{
  const struct
  {
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*body)();
    const char *assertion;
  } cases[] = {
    {[] { RenderTarget2D<v4b> rt(4, 4, 0, 0); }, "**ASSERT FAILED** num <uint(maxRenterTargets) && num > 0"},
    {[] {
       // The assertion is strict, so the driver's own limit is already too many: with a limit of
       // 8, 8 < 8 fails and 7 is the largest count to pass. The count 5 in the next case has to
       // get past this check to reach the one on MaxTargets.
       GLint maxTargets = 0;
       glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxTargets);
       RenderTarget2D<v4b> rt(4, 4, 0, unsigned(maxTargets));
     },
     "**ASSERT FAILED** num <uint(maxRenterTargets) && num > 0"},
    {[] { RenderTarget2D<v4b> rt(4, 4, 0, 5); }, "**ASSERT FAILED** num <= uint(RenderTargetHandles::MaxTargets)"},
    {[] {
       // One target is the default, so index 0 is the only valid one and 1 < 1 fails.
       RenderTarget2D<v4b> rt(4, 4);
       rt.bindTexture(1);
     },
     "**ASSERT FAILED** target < rt.numtargets"},
  };
  for (const auto &c : cases) {
    auto child = glTest::runWithContext(c.body);
    EXPECT_EQ(child.status, 255);
    EXPECT_NE(child.errors.find(c.assertion), std::string::npos) << child.errors;
  }
}

TEST(Tex2D, FormatsFilteringAndRows)
{
  GL_CHILD([] {
    Array2D<v4b> a(2, 3);
    // Each texel carries its own x in red and y in green, so swapped axes or flipped rows change
    // the values read back.
    for (unsigned y = 0; y < 3; ++y)
      for (unsigned x = 0; x < 2; ++x)
        a.at(x, y) = v4b((unsigned char)(x), (unsigned char)(y), 7, 255);
    {
      Tex2D<v4b> t(a, 0);
      EXPECT_EQ(t.width(), 2u);
      EXPECT_EQ(t.height(), 3u);
      glBindTexture(GL_TEXTURE_2D, t.texture());
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
      GLint minFilter = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
      EXPECT_EQ(minFilter, GL_NEAREST);
      // A row takes 2 * 4 = 8 bytes, a multiple of the default pack alignment of 4, so the rows
      // follow each other without padding.
      unsigned char back[2 * 3 * 4];
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
      // Byte 0 * 8 + 1 * 4 + 0 = 4 is the red of texel (1, 0), which holds x = 1. Byte 2 * 8 + 0 *
      // 4 + 1 = 17 below is the green of texel (0, 2), which holds y = 2.
      EXPECT_EQ(back[0 * 8 + 1 * 4 + 0], 1); // row 0, texel 1: the array's first row
      EXPECT_EQ(back[2 * 8 + 0 * 4 + 1], 2); // row 2 is the array's last row
    }
    {
      Tex2D<v4b> t(a, GPUTEX_MIPMAP);
      glBindTexture(GL_TEXTURE_2D, t.texture());
      GLint minFilter = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
      EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
      // Level 1 of 2 x 3 halves and rounds down to 1 x 1; a level that was never built would
      // report 0.
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 1); // the chain exists
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_HEIGHT), 1);
    }
    {
      Tex2D<v4b> t(a, GPUTEX_INTEGER);
      glBindTexture(GL_TEXTURE_2D, t.texture());
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8UI);
    }
    Array2D<Tuple<unsigned char, 3>> rgb(3, 1);
    rgb.fill(Tuple<unsigned char, 3>(1, 2, 3));
    {
      Tex2D<Tuple<unsigned char, 3>> t(rgb, 0);
      glBindTexture(GL_TEXTURE_2D, t.texture());
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    }
    Array2D<Tuple<float, 1>> f(2, 2);
    f.fill(Tuple<float, 1>(0.5f));
    {
      Tex2D<Tuple<float, 1>> t(f, 0);
      glBindTexture(GL_TEXTURE_2D, t.texture());
      EXPECT_EQ(levelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    }
    GLint before = 0;
    glGenTextures(1, reinterpret_cast<GLuint *>(&before));
    // Each flag is accepted alone above; only the combination is refused.
    EXPECT_EQ(messageOf([&] { Tex2D<v4b> t(a, GPUTEX_MIPMAP | GPUTEX_INTEGER); }),
              "GL:GLPolicy::create2D - to the best of our knowledge, GL does not support filtering of integer textures");
    EXPECT_EQ(messageOf([&] { Tex2D<Tuple<float, 1>> t(f, GPUTEX_INTEGER); }),
              "GL:GLPolicy::send2D - format does not support integer mapping");
    // The refused textures' names were released.
    GLuint after = 0;
    glGenTextures(1, &after);
    // Where names are handed out in sequence, the first refused texture received before + 1. The
    // check fails only if that name still belongs to a texture and was not given out again as
    // after.
    EXPECT_FALSE(glIsTexture(GLuint(before) + 1) && GLuint(before) + 1 != after);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(Tex3D, UploadsVoxelsXFastestInTheTableFormat)
{
  GL_CHILD([] {
    Array3D<Tuple<float, 1>> a(4, 2, 3);
    // Each voxel holds its own linear index, so a value read back tells where it came from.
    for (unsigned i = 0; i < a.size(); ++i)
      a[i] = Tuple<float, 1>(float(i));
    Tex3D<Tuple<float, 1>> t(a, 0);
    EXPECT_EQ(t.width(), 4u);
    EXPECT_EQ(t.height(), 2u);
    EXPECT_EQ(t.depth(), 3u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(GLuint(bound), t.texture()); // left bound for the caller
    EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH), 4);
    EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_HEIGHT), 2);
    EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH), 3);
    EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R32F);
    float back[24];
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_FLOAT, back);
    // The index is x + width * (y + height * z) = 1 + 4 * (1 + 2 * 2) = 21, which is also the
    // value stored there.
    EXPECT_EQ(back[1 + 4 * (1 + 2 * 2)], 21.0f); // (1, 1, 2)
    CADMO_GL_CHECK_ERROR;

    Array3D<v4b> b(2, 2, 2);
    b.fill(v4b(9, 9, 9, 9));
    {
      Tex3D<v4b> ti(b, GPUTEX_INTEGER);
      // No bind is needed before this query, because the constructor leaves its texture bound; the
      // same holds for the volumes below.
      EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8UI);
    }
    {
      // Mipmapped volumes build their chain after the upload (no automatic
      // generation in a core profile).
      Tex3D<v4b> tm(b, GPUTEX_MIPMAP);
      EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 1, GL_TEXTURE_DEPTH), 1);
      GLint minFilter = 0;
      glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, &minFilter);
      EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    }
    Array3D<Tuple<unsigned char, 1>> c(3, 1, 1);
    c.fill(Tuple<unsigned char, 1>(5));
    {
      Tex3D<Tuple<unsigned char, 1>> tc(c, 0);
      EXPECT_EQ(levelParameter(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    }
    Array3D<v4f> d(1, 1, 1);
    d.fill(v4f(1, 2, 3, 4));
    EXPECT_EQ(messageOf([&] { Tex3D<v4f> td(d, GPUTEX_INTEGER); }),
              "GL:GLPolicy::send3D - format does not support integer mapping");
    CADMO_GL_CHECK_ERROR;
  });
}
