#include "Cadmo/Image/Image.h"

#include "FileGrowthLimit.h"
#include "ImageTestHelpers.h"
#include "LoadBoundedRun.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using MeshTest::fatalOf;
using MeshTest::readFile;
using MeshTest::startsWith;
using MeshTest::writeFile;
using namespace Cadmo::Image;

namespace {

// 16 x 16, top half red, bottom half blue.
ImageRGB redOverBlue()
{
  ImageRGB img(16, 16, 0);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      img.pixel(x, y) = y < 8 ? ImageRGB::Pixel(255, 0, 0) : ImageRGB::Pixel(0, 0, 255);
    }
  }
  return img;
}

// Whether the JPEG byte string has a marker segment FF <marker> before the
// image data.
bool hasSegment(const std::string &file, unsigned char marker)
{
  size_t at = 2;
  while (at + 4 <= file.size() && (unsigned char)file[at] == 0xFF) {
    const unsigned char m = (unsigned char)file[at + 1];
    if (m == marker) {
      return true;
    }
    if (m == 0xDA) {
      return false;
    }
    at += 2 + ((size_t((unsigned char)file[at + 2]) << 8) | (unsigned char)file[at + 3]);
  }
  return false;
}

} // namespace

TEST(ImageJpg, GreyAndColourFiles)
{
  ImageTest::writeJpeg("grey.jpg", 5, 3, 1, 100);
  std::unique_ptr<Image> g(loadImage("grey.jpg"));
  ASSERT_NE(dynamic_cast<ImageL8 *>(g.get()), nullptr);
  EXPECT_EQ(g->w(), 5u);
  EXPECT_EQ(g->h(), 3u);
  EXPECT_NEAR(((const unsigned char *)g->raw())[14], 100, 2);

  ImageTest::writeJpeg("colour.jpg", 7, 4, 3, 200);
  std::unique_ptr<Image> c(loadImage("colour.jpg"));
  ASSERT_NE(dynamic_cast<ImageRGB *>(c.get()), nullptr);
  EXPECT_EQ(c->w(), 7u);
  EXPECT_EQ(c->h(), 4u);

  ImageTest::writeJpeg("c.jpg", 4, 4, 4, 50);
  EXPECT_EQ(fatalOf([] { delete loadImage("c.jpg"); }), "ImageFormat_JPG::load - unsupported number of components (4, c.jpg)");
  EXPECT_EQ(fatalOf([] { delete loadImage("none.jpg"); }), "ImageFormat_JPG::load - cannot open none.jpg");
}

TEST(ImageJpg, LibraryErrorsRaiseAndTheNextLoadWorks)
{
  writeFile("nj.jpg", "not a jpeg");
  const std::string msg = fatalOf([] { delete loadImage("nj.jpg"); });
  EXPECT_TRUE(startsWith(msg, "ImageFormat_JPG::load - ")) << msg;
  EXPECT_NE(msg.find("Not a JPEG file: starts with 0x6e 0x6f"), std::string::npos) << msg;
  EXPECT_NE(msg.find("(nj.jpg)"), std::string::npos) << msg;

  // A header cut short.
  ImageTest::writeJpeg("whole.jpg", 8, 8, 3, 10);
  writeFile("short.jpg", readFile("whole.jpg").substr(0, 30));
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("short.jpg"); }), "ImageFormat_JPG::load - "));

  std::unique_ptr<Image> next(loadImage("whole.jpg"));
  EXPECT_EQ(next->w(), 8u);
}

TEST(ImageJpg, SavedFile)
{
  ImageRGB img = redOverBlue();
  ImageTest::plugin("jpg")->save("rb.jpg", img);
  const std::string file = readFile("rb.jpg");
  ASSERT_GT(file.size(), 8u);
  EXPECT_EQ(file.substr(0, 4), ImageTest::bytes({0xFF, 0xD8, 0xFF, 0xDB}));
  EXPECT_FALSE(hasSegment(file, 0xE0)) << "APP0";
  EXPECT_FALSE(hasSegment(file, 0xEE)) << "APP14";
  // DQT: length (2), table id (1), then the first value of the quality-90 table.
  EXPECT_EQ((unsigned char)file[4 + 2 + 1], 3);

  std::unique_ptr<ImageRGB> back(loadImage<ImageRGB>("rb.jpg"));
  EXPECT_EQ(back->w(), 16u);
  EXPECT_EQ(back->h(), 16u);
  for (uint32_t x = 0; x < 16; ++x) {
    const ImageRGB::Pixel p = back->pixel(x, 0);
    EXPECT_NEAR(p[0], 255, 8);
    EXPECT_NEAR(p[1], 0, 8);
    EXPECT_NEAR(p[2], 0, 8);
    const ImageRGB::Pixel q = back->pixel(x, 15);
    EXPECT_NEAR(q[2], 255, 8);
    EXPECT_NEAR(q[0], 0, 8);
  }

  ImageL8 grey(4, 2, 90);
  ImageTest::plugin("jpg")->save("g8.jpg", grey);
  std::unique_ptr<ImageL8> g(loadImage<ImageL8>("g8.jpg"));
  EXPECT_NEAR(g->pixel(3, 1)[0], 90, 2);
}

TEST(ImageJpg, RgbaIsWrittenWithoutAlpha)
{
  ImageRGBA img(8, 8, 0);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      img.pixel(x, y) = ImageRGBA::Pixel(0, 255, 0, 17);
    }
  }
  ImageTest::plugin("jpg")->save("rgba.jpg", img);
  std::unique_ptr<ImageRGB> back(loadImage<ImageRGB>("rgba.jpg"));
  EXPECT_NEAR(back->pixel(4, 4)[0], 0, 8);
  EXPECT_NEAR(back->pixel(4, 4)[1], 255, 8);
  EXPECT_NEAR(back->pixel(4, 4)[2], 0, 8);
}

TEST(ImageJpg, SaveErrors)
{
  ImageFloat1 f(1, 1, 0.0f);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("jpg")->save("f.jpg", f); }),
            "ImageFormat_JPG::save - JPG plugin only supports RGB, RGBA, L8 images (while saving 'f.jpg')");
  EXPECT_EQ(fopen("f.jpg", "rb"), nullptr);
  ImageRGB img(4, 4, 0);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("jpg")->save("no_dir/x.jpg", img); }),
            "ImageFormat_JPG::save - cannot open no_dir/x.jpg");
  // libjpeg's own refusal (no pixels) and a file that cannot grow.
  ImageRGB empty(0, 0, 0);
  const std::string e = fatalOf([&] { ImageTest::plugin("jpg")->save("empty.jpg", empty); });
  EXPECT_TRUE(startsWith(e, "ImageFormat_JPG::save - ")) << e;
  EXPECT_NE(e.find("(empty.jpg)"), std::string::npos) << e;
  const std::string limited = fatalOf([&] {
    test_support::FileGrowthLimit limit(0);
    ImageTest::plugin("jpg")->save("limited_save.jpg", img);
  });
  EXPECT_TRUE(startsWith(limited, "ImageFormat_JPG::save - ")) << limited;
}

TEST(ImageJpg, ExtensionsServed)
{
  ImageTest::writeJpeg("X.JPG", 2, 2, 3, 0);
  std::unique_ptr<Image> img(loadImage("X.JPG"));
  EXPECT_EQ(img->w(), 2u);
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("x.jpeg"); }),
                         "ImageFormatManager - Cannot find any plugin for 'jpeg' (unknown format), file "));
}

namespace {

// A grey baseline JPEG of w x h pixels whose Huffman tables give every 8 x 8
// block two bits (a DC difference of 0, then the end of the block): each of
// the 'dataBytes' zero bytes of its scan holds four blocks. Ended by EOI when
// 'end'.
std::string twoBitJpeg(int w, int h, size_t dataBytes, bool end)
{
  using ImageTest::bytes;
  std::string counts(16, '\0');
  counts[0] = 1; // one code of one bit
  std::string s = bytes({0xFF, 0xD8});
  s += bytes({0xFF, 0xDB, 0x00, 0x43, 0x00}) + std::string(64, char(1));
  s += bytes({0xFF, 0xC0, 0x00, 0x0B, 0x08, h >> 8, h & 255, w >> 8, w & 255, 0x01, 0x01, 0x11, 0x00});
  s += bytes({0xFF, 0xC4, 0x00, 0x14, 0x00}) + counts + bytes({0x00});
  s += bytes({0xFF, 0xC4, 0x00, 0x14, 0x10}) + counts + bytes({0x00});
  s += bytes({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  s += std::string(dataBytes, '\0');
  return end ? s + bytes({0xFF, 0xD9}) : s;
}

} // namespace

// The declared size against the limit and the file before anything is
// allocated; data that end early are an error, not grey rows made up.
TEST(ImageJpg, DeclaredSizeAndEndOfDataChecked)
{
  // 64 x 64 pixels: 64 blocks in 16 bytes.
  writeFile("twobit.jpg", twoBitJpeg(64, 64, 16, true));
  std::unique_ptr<Image> whole(loadImage("twobit.jpg"));
  ASSERT_NE(dynamic_cast<ImageL8 *>(whole.get()), nullptr);
  EXPECT_EQ(whole->w(), 64u);

  struct Case
  {
    const char *path;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"cut.jpg", twoBitJpeg(64, 64, 4, false), "ImageFormat_JPG::load - premature end of data (cut.jpg)"},
      {"huge.jpg", twoBitJpeg(18801, 51954, 21, false),
       "ImageFormat_JPG::load - image of 18801 x 51954 pixels is too large: 976787154 pixels, the limit is "
       "268435456 (huge.jpg)"},
      {"long.jpg", twoBitJpeg(4000, 4000, 21, false),
       "ImageFormat_JPG::load - file too short for 4000 x 4000 pixels (long.jpg)"},
  };
  EXPECT_EQ(cases[1].bytes.size(), 159u);
  for (const Case &c : cases) {
    writeFile(c.path, c.bytes);
    const std::string path = c.path;
    const MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly(path, 100ull << 20);
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, c.message);
  }
}

// Arithmetic-coded files are refused from their header: the 9 x 7 picture
// made 16,384 x 16,384 (sequential, then progressive) with a scan of 8 bytes.
TEST(ImageJpg, ArithmeticCodingRefusedBeforeDecoding)
{
  for (const char *name : {"jpg-arith-16384-truncated.jpg", "jpg-arithprog-16384-truncated.jpg"}) {
    const std::string bytes = MeshTest::fixture(name);
    ASSERT_EQ(bytes.size(), 295u) << name;
    writeFile(name, bytes);
    const std::string path = name;
    const MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly(path, 4ull << 30);
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, "ImageFormat_JPG::load - arithmetic coding is not supported (" + path + ")");
    EXPECT_GE(r.peakGrowth, 0) << name;
    EXPECT_LT(r.peakGrowth, 50ll << 20) << name;
  }
}

// A file of several scans is held to the length its blocks need, like a
// single scan, before the coefficients of every block are allocated.
TEST(ImageJpg, ProgressiveFilesCheckedAgainstTheirLength)
{
  ImageTest::writeJpeg("prog.jpg", 64, 48, 3, 90, true);
  std::unique_ptr<Image> img(loadImage("prog.jpg"));
  ASSERT_NE(dynamic_cast<ImageRGB *>(img.get()), nullptr);
  EXPECT_EQ(img->w(), 64u);
  EXPECT_EQ(img->h(), 48u);

  // The same file declaring 8,000 x 8,000 pixels.
  std::string bytes = readFile("prog.jpg");
  const size_t sof = bytes.find("\xFF\xC2");
  ASSERT_NE(sof, std::string::npos);
  bytes.replace(sof + 5, 4, ImageTest::bytes({0x1F, 0x40, 0x1F, 0x40}));
  writeFile("prog8000.jpg", bytes);
  const MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly("prog8000.jpg", 4ull << 30);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "ImageFormat_JPG::load - file too short for 8000 x 8000 pixels (prog8000.jpg)");
  EXPECT_LT(r.peakGrowth, 50ll << 20);
}

// A valid progressive file of 16,384 x 16,384 pixels in 1.5 MB: libjpeg would
// keep the coefficients of every block (768 MiB) beside the image (768 MiB).
// Refused from its header, with its size and the limit.
TEST(ImageJpg, ProgressiveCoefficientsCountInTheBudget)
{
  const std::string bytes = MeshTest::gzFixture("jpg-progressive-16384.jpg");
  ASSERT_EQ(bytes.size(), 1575151u);
  writeFile("prog16384.jpg", bytes);
  MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly("prog16384.jpg", 1200ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "ImageFormat_JPG::load - image of 16384 x 16384 pixels is too large: reading it takes 1536 MiB, "
                    "the limit is 1024 MiB (prog16384.jpg)");
  EXPECT_GE(r.peakGrowth, 0);
  EXPECT_LT(r.peakGrowth, 50ll << 20);
  std::remove("prog16384.jpg");

  // Small files made to announce 16,000 x 16,000 pixels (4:2:0): the
  // coefficients count for a file of several scans only; a file of one scan
  // fits the budget and is then held to its length.
  struct Case
  {
    bool progressive;
    const char *marker;
    const char *message;
  } cases[] = {
      {true, "\xFF\xC2",
       "ImageFormat_JPG::load - image of 16000 x 16000 pixels is too large: reading it takes 1465 MiB, the limit is "
       "1024 MiB (big.jpg)"},
      {false, "\xFF\xC0", "ImageFormat_JPG::load - file too short for 16000 x 16000 pixels (big.jpg)"},
  };
  for (const Case &c : cases) {
    ImageTest::writeJpeg("small.jpg", 64, 48, 3, 90, c.progressive);
    std::string file = readFile("small.jpg");
    const size_t sof = file.find(c.marker);
    ASSERT_NE(sof, std::string::npos);
    file.replace(sof + 5, 4, ImageTest::bytes({0x3E, 0x80, 0x3E, 0x80}));
    writeFile("big.jpg", file);
    r = ImageTest::loadBoundedQuietly("big.jpg", 1200ull << 20);
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, c.message);
    EXPECT_LT(r.peakGrowth, 50ll << 20);
  }
}

// Progressive and sequential files of 4,096 x 4,096 pixels still load, with
// the pixels libjpeg decodes.
TEST(ImageJpg, LargeFilesWithinTheBudgetLoad)
{
  auto pattern = [](int x, int y, int c) {
    return (unsigned char)((x * 3 + y * 5 + c * 77 + ((x >> 4) ^ (y >> 4))) & 255);
  };
  for (bool progressive : {true, false}) {
    ImageTest::writeJpeg("p4096.jpg", 4096, 4096, 3, 0, progressive, pattern);
    const std::vector<unsigned char> expected = ImageTest::decodeJpeg("p4096.jpg");
    ASSERT_EQ(expected.size(), size_t(4096) * 4096 * 3);
    const MeshTest::BoundedResult r = MeshTest::runBounded(
        [&] {
          std::unique_ptr<ImageRGB> img(loadImage<ImageRGB>("p4096.jpg"));
          const bool same =
              img->w() == 4096 && img->h() == 4096 && memcmp(img->raw(), expected.data(), expected.size()) == 0;
          return std::string(same ? "same" : "different");
        },
        1200ull << 20, 120);
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, "same") << progressive;
  }
  std::remove("p4096.jpg");
}
