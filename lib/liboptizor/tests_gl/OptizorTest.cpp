// The orientation-field optimiser on a headless context: the pyramid, the
// kernel words, the fixed cells and the stripes of free kernels. Each GL test
// runs in a child process.
#include "GLHelpersTestSupport.h"

#include "Optizor.h"

#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Matched byte for byte against the child's error output, so the spelling here must change
// together with the message that run prints.
const char *const WarningLine = "[Optizor::init] WARNING: Optizor doesn not yet support non-square resolutions";

// The words of the finest level, read by mapping its buffer.
std::vector<uint32_t> finestWords(const Optizor &o)
{
  // Needs a finished run; at(0) throws when the pyramid is empty.
  const Optizor::s_layer &finest = *o.m_OptimizationLevels.at(0);
  const size_t n = size_t(finest.size[0]) * size_t(finest.size[1]);
  std::vector<uint32_t> words(n);
  // Shader writes to the buffer become visible to the mapping only after a barrier.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, finest.buffer.glId());
  const void *p = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(n * 4), GL_MAP_READ_BIT);
  // An ASSERT macro cannot be used in a function that returns a value, so the copy has its own
  // guard. If mapping fails, the words stay zero and the expectation is recorded as failed.
  EXPECT_NE(p, nullptr);
  if (p != nullptr) {
    std::memcpy(words.data(), p, n * 4);
  }
  glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  return words;
}

int countOf(const std::string &text, const std::string &what)
{
  int n = 0;
  // Resuming one character after each hit would also count overlapping matches.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

} // namespace

// The expected codes match (a + pi) / (2 pi) * 32767, cut to an integer, after folding. For pi/4
// that is 0.625 * 32767 = 20479.4, hence 20479; for -pi/4 it is 0.375 * 32767 = 12287.6, hence
// 12287. A full pi folds to 0, so both give 16383.5, hence 16383.
TEST(OptizorWords, EncodeAngleFoldsIntoHalfTurn)
{
  EXPECT_EQ(Optizor::encodeAngle(M_PI / 4.0), 20479);
  EXPECT_EQ(Optizor::encodeAngle(-M_PI / 4.0), 12287);
  EXPECT_EQ(Optizor::encodeAngle(M_PI), 16383);
  EXPECT_EQ(Optizor::encodeAngle(0.0), 16383);
}

// Halving rounds up, so 25 cells give 13, 13 give 7 and 7 give 4. The width list also fixes the
// number of levels, and the last level must have a height of 1 even when the field is not square.
TEST(OptizorLevels, SizesHalveDownToOneCell)
{
  struct Case
  {
    int w, h;
    std::vector<int> sizes;
  };
  const std::vector<Case> cases = {
      {100, 100, {100, 50, 25, 13, 7, 4, 2, 1}}, {1, 1, {1}}, {2, 2, {2, 1}}, {5, 3, {5, 3, 2, 1}}};
  for (const Case &c : cases) {
    GL_CHILD([&] {
      Optizor o;
      o.run(c.w, c.h);
      std::vector<int> widths;
      for (const auto &l : o.m_OptimizationLevels) {
        widths.push_back(l->size[0]);
      }
      EXPECT_EQ(widths, c.sizes) << c.w << " x " << c.h;
      EXPECT_EQ(o.m_OptimizationLevels.back()->size[1], 1);
    });
  }
}

TEST(OptizorLevels, NonSquareWarnsOncePerRunAndStillRenders)
{
  // Called directly instead of through GL_CHILD, because the child's error text is examined after
  // it has ended.
  const glTest::ChildResult r = glTest::runWithContext([] {
    Optizor o;
    o.run(101, 100);
    o.run(101, 100);
    const Optizor::ImagePtr image = o.renderStripes(32, 32);
    EXPECT_EQ(image->w(), 32u);
  });
  EXPECT_EQ(r.status, 0) << r.errors;
  // Two runs of the same object give two lines: the warning belongs to the run, and neither the
  // levels nor the rendering repeat it.
  EXPECT_EQ(countOf(r.errors, WarningLine), 2);
}

TEST(OptizorLevels, SizesBelowOneAreRefused)
{
  GL_CHILD([] {
    Optizor o;
    // One size zero on either side, then both negative; the same object must refuse each of them
    // in turn.
    for (const auto &size : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-1, -1}}) {
      EXPECT_THROW(o.run(size.first, size.second), Cadmo::Errors::Fatal);
    }
  });
}

TEST(OptizorWords, TwoByTwoRunKeepsTheUploadedWords)
{
  GL_CHILD([] {
    Optizor o;
    o.run(2, 2);
    EXPECT_EQ(o.m_OptimizationLevels.size(), 2u);
    for (uint32_t w : finestWords(o)) {
      // The angle code sits in bits 0 to 14, the phase code in bits 15 to 29 and the mode in the
      // top two bits. Angle 0 and phase 0 both have code 16383, so a free kernel is 16383 * 32768
      // + 16383 = 536854527.
      EXPECT_EQ(w, 536854527u);
    }
    o.m_UseAngles = 1;
    o.m_Angles = {{float(M_PI / 2.0), 1}, {0.0f, 3}, {0.0f, 0}, {float(M_PI / 4.0), 2}};
    o.run(2, 2);
    const std::vector<uint32_t> words = finestWords(o);
    ASSERT_EQ(words.size(), 4u);
    // float(pi/2) lies slightly above pi/2 and so folds to about -pi/2, whose code is 0.25 * 32767
    // = 8191.75, cut to 8191. With phase code 16383 and mode 1 the word is 1073741824 + 536838144
    // + 8191 = 1610588159.
    EXPECT_EQ(words[0], 1610588159u);
    // Mode 3 adds 3 * 2^30 = 3221225472 to the word of angle 0 and phase 0.
    EXPECT_EQ(words[1], 3758079999u);
    EXPECT_EQ(words[2], 536854527u);
    EXPECT_EQ(words[3], Optizor::kernelWord(20479, 16383, 2));
  });
}

// The assertion ends the child (a death test cannot fork a GL process).
TEST(OptizorWords, AnglesOfTheWrongLengthEndTheProcess)
{
  const glTest::ChildResult r = glTest::runWithContext([] {
    Optizor o;
    o.m_UseAngles = 1;
    // Three constraints for the four cells of a 2 x 2 field.
    o.m_Angles.resize(3);
    o.run(2, 2);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.errors.find("m_Angles.size() == "), std::string::npos) << r.errors;
}

TEST(OptizorStripes, FreeKernelsGiveStraightEvenStripes)
{
  GL_CHILD([] {
    Optizor o;
    // The constructor replaces the 0.0 of the member's declaration. 64 pi radians over the unit
    // span are 32 waves, or 64 half-wave bands.
    EXPECT_NEAR(o.m_Freq, 64.0 * M_PI, 1e-9);
    o.m_Angle = 0.0f;
    o.run(64, 64);
    const Optizor::ImagePtr image = o.renderStripes(256, 256);
    const auto *px = image->pixels();
    for (int k = 0; k < 256 * 256; ++k) {
      const bool black = px[k][0] == 0 && px[k][1] == 0 && px[k][2] == 0 && px[k][3] == 0;
      const bool white = px[k][0] == 255 && px[k][1] == 255 && px[k][2] == 255 && px[k][3] == 255;
      ASSERT_TRUE(black || white) << "pixel " << k;
    }
    // At angle 0 the wave runs along x, so every row must repeat row 0.
    for (int x = 0; x < 256; ++x) {
      for (int y = 1; y < 256; ++y) {
        ASSERT_EQ(px[x + y * 256][0], px[x][0]) << "column " << x << " row " << y;
      }
    }
    for (int y = 0; y < 256; y += 51) {
      int changes = 0;
      for (int x = 1; x < 256; ++x) {
        changes += px[x + y * 256][0] != px[x - 1 + y * 256][0];
      }
      // In 256 pixels the 64 bands are 4 pixels wide and meet at about 63 edges; the margin allows
      // for the phase and for edges that fall between pixel centres.
      EXPECT_GE(changes, 62) << "row " << y;
      EXPECT_LE(changes, 66) << "row " << y;
    }

    o.m_Angle = float(M_PI / 2.0);
    o.run(64, 64);
    const Optizor::ImagePtr turned = o.renderStripes(256, 256);
    const auto *q = turned->pixels();
    int changes = 0;
    // At a quarter turn the wave runs along y: each row has one colour, and the changes are
    // counted down the first column.
    for (int y = 0; y < 256; ++y) {
      for (int x = 1; x < 256; ++x) {
        ASSERT_EQ(q[x + y * 256][0], q[y * 256][0]) << "row " << y << " column " << x;
      }
      changes += y > 0 && q[y * 256][0] != q[(y - 1) * 256][0];
    }
    EXPECT_GE(changes, 62);
    EXPECT_LE(changes, 66);

    const Optizor::ImagePtr density = o.renderDistortion(64, 64);
    for (uint32_t k = 0; k < 64 * 64; ++k) {
      EXPECT_EQ(density->pixels()[k][3], 255);
    }
  });
}

TEST(OptizorStripes, FixedCellsKeepTheirWords)
{
  GL_CHILD([] {
    Optizor o;
    o.m_UseAngles = 1;
    o.m_Angles.assign(16 * 16, Optizor::s_angle{0.3f, 0});
    o.m_Angles[5 + 7 * 16] = {1.1f, 3};
    o.m_Angles[10 + 2 * 16] = {-0.7f, 1};
    o.m_Angles[0] = {0.9f, 1}; // a corner: its wrapped neighbours never count
    o.m_Phase = 0.4;
    o.run(16, 16);
    const std::vector<uint32_t> words = finestWords(o);
    const int phase = Optizor::encodeAngle(0.4);
    EXPECT_EQ(words[5 + 7 * 16], Optizor::kernelWord(Optizor::encodeAngle(1.1), phase, 3));
    // Mode 1 fixes the angle alone, so only the low 15 bits and the mode are compared; the
    // correction may move the phase. The mode 3 cell above must keep its whole word.
    EXPECT_EQ(words[10 + 2 * 16] & 0x7fffu, uint32_t(Optizor::encodeAngle(-0.7)));
    EXPECT_EQ(words[10 + 2 * 16] >> 30, 1u);
    EXPECT_EQ(words[0] & 0x7fffu, uint32_t(Optizor::encodeAngle(0.9)));
    // Free cells next to the fixed one took a direction near its.
    EXPECT_NE(words[6 + 7 * 16] & 0x7fffu, uint32_t(Optizor::encodeAngle(0.3)));
  });
}

TEST(OptizorStripes, OneCellFieldShowsItsKernel)
{
  GL_CHILD([] {
    Optizor o;
    // 8 pi radians are 4 waves, or 8 bands, which meet at 7 or 8 edges depending on the phase.
    o.m_Freq = 8.0 * M_PI;
    o.run(1, 1);
    EXPECT_EQ(o.m_OptimizationLevels.size(), 1u);
    const Optizor::ImagePtr image = o.renderStripes(64, 4);
    int changes = 0;
    for (int x = 1; x < 64; ++x) {
      changes += image->pixels()[x][0] != image->pixels()[x - 1][0];
    }
    EXPECT_GE(changes, 6);
    EXPECT_LE(changes, 9);
  });
}
