/*
 * Tests TGA writing and reading on two levels: the plugin, through save and loadImage, and the
 * RawTGA reader beneath it, through the helper raw. Input files are a header from tgaHeader
 * followed by hand-written pixel or packet bytes, so the expected result can be worked out from
 * the literals. Stored colours are in blue, green, red order and are expected back as red, green,
 * blue. Refusals are compared on both levels, because the plugin's error repeats the reason the
 * reader prints on the error stream. The large-image tests remove their files again, and two of
 * them measure memory in a bounded child process.
 */
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/RawTGA.h"

#include "FileGrowthLimit.h"
#include "ImageTestHelpers.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using ImageTest::bytes;
using MeshTest::fatalOf;
using MeshTest::readFile;
using MeshTest::startsWith;
using MeshTest::writeFile;
using namespace Cadmo::Image;

namespace {

// An 18-byte header: image type, width, height, depth, and a colour map.
std::string tgaHeader(int type, int w, int h, int depth, int mapType = 0, int mapLength = 0, int mapBits = 0)
{
  // Two-byte fields are little-endian: a width of 4096 becomes 0x00, 0x10. The leading zero says
  // that no ID field follows the header, and the final zero is the descriptor of a bottom-left
  // origin.
  return bytes({0, mapType, type, 0, 0, mapLength & 0xff, mapLength >> 8, mapBits, 0, 0, 0, 0, w & 0xff, w >> 8,
                h & 0xff, h >> 8, depth, 0});
}

// What the raw reader decodes from a file.
struct Decoded
{
  uint32_t width = 0;
  uint32_t height = 0;
  unsigned bitsPerPixel = 0;
  std::string pixels;
};

// The raw reader's open and decode of the bytes, with what it wrote on the
// error stream; nothing when either refused.
std::unique_ptr<Decoded> raw(const char *path, const std::string &file, std::string *err = nullptr)
{
  writeFile(path, file);
  // The reader reports on the error stream, so capturing spans both open and decode and has to end
  // on every path, refused or not.
  testing::internal::CaptureStderr();
  std::unique_ptr<Decoded> d;
  RawTGA tga;
  if (tga.open(path)) {
    // The size is known only once open has read the header, and decode writes into a buffer that
    // the caller provides.
    std::string pixels(size_t(tga.pixelBytes()), '\0');
    if (tga.decode(reinterpret_cast<unsigned char *>(&pixels[0]))) {
      d.reset(new Decoded{tga.width(), tga.height(), tga.bitsPerPixel(), pixels});
    }
  }
  const std::string e = testing::internal::GetCapturedStderr();
  if (err != nullptr) {
    *err = e;
  }
  return d;
}

std::string pixelsOf(const Decoded &r)
{
  return r.pixels;
}

} // namespace

TEST(ImageTga, SaveLayouts)
{
  ImageRGB rgb(1, 1, 0);
  rgb.pixel(0, 0) = ImageRGB::Pixel(10, 20, 30);
  ImageTest::plugin("tga")->save("rgb.tga", rgb);
  // Type 2 is uncompressed true colour, the size is 1 x 1, 0x18 means 24 bits and 0x20 a top-left
  // origin. The pixel (10, 20, 30) ends the file as 1E 14 0A, blue first.
  EXPECT_EQ(readFile("rgb.tga"), bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x01, 0x00, 0x18, 0x20, 0x1E, 0x14, 0x0A}));

  ImageRGBA rgba(1, 1, 0);
  rgba.pixel(0, 0) = ImageRGBA::Pixel(1, 2, 3, 4);
  ImageTest::plugin("tga")->save("rgba.tga", rgba);
  const std::string a = readFile("rgba.tga");
  ASSERT_EQ(a.size(), 22u);
  EXPECT_EQ(a[16], 32);
  // Only the three colours are reversed; alpha stays last.
  EXPECT_EQ(a.substr(18), bytes({3, 2, 1, 4}));

  ImageL8 grey(2, 1, 0);
  grey.pixel(0, 0)[0] = 5;
  grey.pixel(1, 0)[0] = 6;
  ImageTest::plugin("tga")->save("g.tga", grey);
  const std::string g = readFile("g.tga");
  ASSERT_EQ(g.size(), 20u);
  EXPECT_EQ(g[2], 3);
  EXPECT_EQ(g[16], 8);
  EXPECT_EQ(g.substr(18), bytes({5, 6}));
  // Grey files can be written but not loaded through the plugin, although the raw reader does
  // decode 8-bit grey.
  EXPECT_EQ(fatalOf([] { delete loadImage("g.tga"); }), "ImageFormat_TGA::load - Sorry, unknown tga format (file 'g.tga')");
}

TEST(ImageTga, SaveRefusals)
{
  ImageFloat3 f(1, 1, 0.0f);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("tga")->save("f.tga", f); }),
            "ImageFormat_TGA::save - Cannot save this format in file 'f.tga'");
  EXPECT_EQ(fopen("f.tga", "rb"), nullptr);

  // The header holds each side in 16 bits, so 65535 is the largest width that can be stored. The
  // refusal must come before the file is created.
  ImageL8 wide(65536, 1, 0);
  EXPECT_TRUE(startsWith(fatalOf([&] { ImageTest::plugin("tga")->save("wide.tga", wide); }),
                         "ImageFormat_TGA::save - 65536 x 1 pixels do not fit a TGA file"));
  EXPECT_EQ(fopen("wide.tga", "rb"), nullptr);
  ImageL8 edge(65535, 1, 0);
  ImageTest::plugin("tga")->save("edge.tga", edge);
  EXPECT_EQ(readFile("edge.tga").size(), 18u + 65535u);

  ImageRGB img(2, 2, 0);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("tga")->save("no_dir/x.tga", img); }),
            "ImageFormat_TGA::save - Sorry, cannot open file 'no_dir/x.tga'");
  EXPECT_EQ(fatalOf([&] {
              test_support::FileGrowthLimit limit(0);
              ImageTest::plugin("tga")->save("limited_save.tga", img);
            }),
            "ImageFormat_TGA::save - write error in file 'limited_save.tga'");
}

TEST(ImageTga, RoundTripKeepsRowOrder)
{
  ImageRGB rgb(3, 2, 0);
  ImageRGBA rgba(3, 2, 0);
  // 3 x 2 pixels give 18 bytes for RGB and 24 for RGBA. No value repeats within an image, so
  // exchanged rows or channels are noticed.
  for (int i = 0; i < 18; ++i) {
    ((unsigned char *)rgb.raw())[i] = (unsigned char)(i + 1);
  }
  for (int i = 0; i < 24; ++i) {
    ((unsigned char *)rgba.raw())[i] = (unsigned char)(200 - i);
  }
  ImageTest::plugin("tga")->save("rt3.tga", rgb);
  ImageTest::plugin("tga")->save("rt4.tga", rgba);
  std::unique_ptr<ImageRGB> b3(loadImage<ImageRGB>("rt3.tga"));
  std::unique_ptr<ImageRGBA> b4(loadImage<ImageRGBA>("rt4.tga"));
  EXPECT_EQ(memcmp(b3->raw(), rgb.raw(), 18), 0);
  EXPECT_EQ(memcmp(b4->raw(), rgba.raw(), 24), 0);

  // A bottom-left-origin file keeps its stored first row (red) as row 0.
  writeFile("bl.tga", tgaHeader(2, 1, 2, 24) + bytes({0, 0, 255, 255, 0, 0}));
  std::unique_ptr<ImageRGB> bl(loadImage<ImageRGB>("bl.tga"));
  EXPECT_EQ(bl->pixel(0, 0), ImageRGB::Pixel(255, 0, 0));
  EXPECT_EQ(bl->pixel(0, 1), ImageRGB::Pixel(0, 0, 255));
}

TEST(ImageTga, RawTrueColourAndRuns)
{
  std::unique_ptr<Decoded> r =
    raw("t24.tga", tgaHeader(2, 2, 2, 24) + bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->bitsPerPixel, 24u);
  EXPECT_EQ(pixelsOf(*r), bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));

  // A packet byte with its high bit set is a run, and the low seven bits hold the count minus one:
  // 0x82 repeats the next pixel 3 times.
  r = raw("run.tga", tgaHeader(10, 3, 1, 24) + bytes({0x82, 1, 2, 3}));
  ASSERT_TRUE(r);
  EXPECT_EQ(pixelsOf(*r), bytes({3, 2, 1, 3, 2, 1, 3, 2, 1}));

  // The two bytes form 0x001F, whose five low bits are blue. 31 is widened by a shift of three to
  // 248, and the pixel comes out with 24 bits.
  r = raw("t16.tga", tgaHeader(2, 1, 1, 16) + bytes({0x1F, 0x00}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bitsPerPixel, 24u);
  EXPECT_EQ(pixelsOf(*r), bytes({0, 0, 248}));

  // Run-length 32 bits: a run of 2 and a raw packet of 1.
  writeFile("rle32.tga", tgaHeader(10, 3, 1, 32) + bytes({0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}));
  std::unique_ptr<ImageRGBA> img(loadImage<ImageRGBA>("rle32.tga"));
  EXPECT_EQ(img->pixel(1, 0), ImageRGBA::Pixel(3, 2, 1, 4));
  EXPECT_EQ(img->pixel(2, 0), ImageRGBA::Pixel(7, 6, 5, 8));

  // A packet running past the last pixel stops there.
  r = raw("over.tga", tgaHeader(10, 2, 1, 24) + bytes({0x85, 1, 2, 3}));
  ASSERT_TRUE(r);
  EXPECT_EQ(pixelsOf(*r), bytes({3, 2, 1, 3, 2, 1}));

  // Colour-mapped, raw and run-length; grey.
  const std::string map = bytes({10, 20, 30, 40, 50, 60});
  // Index 1 selects the second map entry, 40, 50, 60, which comes out as 60, 50, 40; index 0 then
  // gives the first.
  r = raw("map.tga", tgaHeader(1, 2, 1, 8, 1, 2, 24) + map + bytes({1, 0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(pixelsOf(*r), bytes({60, 50, 40, 30, 20, 10}));
  r = raw("maprle.tga", tgaHeader(9, 2, 1, 8, 1, 2, 24) + map + bytes({0x81, 1}));
  ASSERT_TRUE(r);
  EXPECT_EQ(pixelsOf(*r), bytes({60, 50, 40, 60, 50, 40}));
  r = raw("grey.tga", tgaHeader(11, 3, 1, 8) + bytes({0x82, 7}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bitsPerPixel, 8u);
  EXPECT_EQ(pixelsOf(*r), bytes({7, 7, 7}));
}

TEST(ImageTga, RawRefusals)
{
  std::string err;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RawTGA().open("m.tga"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: couldn't open \"m.tga\"!\n");
  // The reader still prints its own line during a plugin load; capturing it keeps it out of the
  // test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatalOf([] { delete loadImage("m.tga"); }),
            "ImageFormat_TGA::load - Sorry, cannot open file 'm.tga': couldn't open \"m.tga\"");
  testing::internal::GetCapturedStderr();

  EXPECT_FALSE(raw("t5.tga", tgaHeader(5, 1, 1, 24) + bytes({1, 2, 3}), &err));
  EXPECT_EQ(err, "error: unknown TGA image type 5!\n");

  // Each file breaks one rule. For example, shortrun.tga fills 2 of its 4 pixels and then ends,
  // shortpacket.tga announces 4 raw pixels but holds one, index.tga uses index 2 with a map of two
  // entries, and nomap.tga is a colour-mapped type without a map.
  struct Case
  {
    const char *path;
    std::string file;
  } cases[] = {
    {"t0.tga", tgaHeader(0, 1, 1, 24)},
    {"empty.tga", ""},
    {"header.tga", tgaHeader(2, 1, 1, 24).substr(0, 10)},
    {"short.tga", tgaHeader(2, 2, 2, 24) + bytes({1, 2, 3})},
    {"shortrun.tga", tgaHeader(10, 4, 1, 24) + bytes({0x81, 1, 2, 3})},
    {"shortpacket.tga", tgaHeader(10, 4, 1, 24) + bytes({0x03, 1, 2, 3})},
    {"depth15.tga", tgaHeader(2, 1, 1, 15) + bytes({1, 2})},
    {"depth8.tga", tgaHeader(10, 1, 1, 8) + bytes({0x80, 1})},
    {"index.tga", tgaHeader(1, 1, 1, 8, 1, 2, 24) + bytes({10, 20, 30, 40, 50, 60}) + bytes({2})},
    {"map16.tga", tgaHeader(1, 1, 1, 8, 1, 1, 16) + bytes({10, 20}) + bytes({0})},
    {"nomap.tga", tgaHeader(9, 1, 1, 8) + bytes({0x80, 0})},
    {"shortmap.tga", tgaHeader(1, 1, 1, 8, 1, 4, 24) + bytes({10, 20, 30})},
    // 16 GB of pixels announced by a few bytes: refused before allocating
    {"huge.tga", tgaHeader(2, 65535, 65535, 32) + bytes({1, 2, 3, 4})},
    {"hugerun.tga", tgaHeader(10, 65535, 65535, 32) + bytes({0xFF, 1, 2, 3, 4})},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(raw(c.path, c.file, &err)) << c.path;
    EXPECT_TRUE(startsWith(err, "error: ")) << c.path << ": " << err;
    // The first line break must be the last character, so a refusal prints a single message.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.path << ": one line";
    // The load's Fatal gives the same reason.
    testing::internal::CaptureStderr();
    const std::string msg = fatalOf([&] { delete loadImage(c.path); });
    testing::internal::GetCapturedStderr();
    // Dropping the 7 characters of "error: " at the front and the "!" and line break at the end
    // leaves the bare reason, which the plugin puts after the file name.
    EXPECT_EQ(msg, std::string("ImageFormat_TGA::load - Sorry, cannot open file '") + c.path + "': " +
                       err.substr(7, err.size() - 7 - 2))
        << c.path;
  }
  // A header of an unknown image type: the reason is in the message.
  writeFile("t7.tga", tgaHeader(7, 1, 1, 24) + bytes({1, 2, 3}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(fatalOf([] { delete loadImage("t7.tga"); }),
            "ImageFormat_TGA::load - Sorry, cannot open file 't7.tga': unknown TGA image type 7");
  testing::internal::GetCapturedStderr();
}

// A run-length, colour-mapped file of 9 KB that announces 24,576 x 24,576
// pixels: refused from its header by the image budget, before a pixel is
// allocated.
TEST(ImageTga, ImagesBeyondTheBudgetAreRefusedFromTheHeader)
{
  // This local name hides ImageTest::bytes for the rest of the test.
  const std::string bytes = MeshTest::gzFixture("tga-rle-24576-mapped.tga");
  ASSERT_EQ(bytes.size(), 9437205u);
  writeFile("mapped24576.tga", bytes);
  const MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly("mapped24576.tga", 1200ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "ImageFormat_TGA::load - image of 24576 x 24576 pixels is too large: 603979776 pixels, the "
                    "limit is 268435456 (mapped24576.tga)");
  EXPECT_GE(r.peakGrowth, 0);
  // Even one byte per pixel would take 576 MiB, so growth under 50 MiB means that no pixel buffer
  // was touched.
  EXPECT_LT(r.peakGrowth, 50ll << 20);
  std::remove("mapped24576.tga");
}

// The pixels are decoded straight into the image: a run-length file of
// 8,192 x 8,192 pixels of 32 bits (256 MiB) takes one image's memory.
TEST(ImageTga, PixelsAreDecodedIntoTheImage)
{
  std::string file = tgaHeader(10, 8192, 8192, 32);
  const std::string run = bytes({0xFF, 1, 2, 3, 4}); // 128 pixels of one value
  file.reserve(file.size() + size_t(8192) * 8192 / 128 * run.size());
  // 8192 * 8192 / 128 = 524288 packets of 5 bytes make a file of about 2.5 MiB that decodes to 256
  // MiB.
  for (size_t i = 0; i < size_t(8192) * 8192 / 128; ++i) {
    file += run;
  }
  writeFile("rle8192.tga", file);
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        std::unique_ptr<ImageRGBA> img(loadImage<ImageRGBA>("rle8192.tga"));
        const ImageRGBA::Pixel last = img->pixel(8191, 8191);
        // The child's findings come back as text: the width, then the last pixel's components
        // without separators. The stored 1, 2, 3, 4 reads as 3, 2, 1, 4, hence "8192 3214".
        return std::to_string(img->w()) + " " + std::to_string(last[0]) + std::to_string(last[1]) +
               std::to_string(last[2]) + std::to_string(last[3]);
      },
      1200ull << 20, 120);
  EXPECT_TRUE(r.finished) << r.text;
  std::remove("rle8192.tga");
  EXPECT_EQ(r.text, "8192 3214");
  // The lower bound shows that the image really was filled. The upper one leaves no room for a
  // second buffer of 256 MiB.
  EXPECT_GT(r.peakGrowth, 256ll << 20);
  EXPECT_LT(r.peakGrowth, 300ll << 20);
}

// Files of 4,096 x 4,096 pixels still load, with the pixels of their data:
// uncompressed 24 bits, and run-length colour-mapped (raw packets, runs).
TEST(ImageTga, LargeFilesWithinTheBudgetLoad)
{
  const uint32_t n = 4096;
  // Each channel gets its own offset, so an exchange of channels is visible: value(1, 0, 0) is 7
  // and value(1, 0, 2) is 7 + 202 = 209.
  auto value = [](uint32_t x, uint32_t y, int c) {
    return (unsigned char)((x * 7 + y * 13 + unsigned(c) * 101) & 255);
  };
  std::string file = tgaHeader(2, int(n), int(n), 24);
  file.reserve(file.size() + size_t(n) * n * 3);
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      // Channel 2 is written first because the file stores blue before green and red.
      file += char(value(x, y, 2));
      file += char(value(x, y, 1));
      file += char(value(x, y, 0));
    }
  }
  writeFile("raw4096.tga", file);
  std::unique_ptr<ImageRGB> rgb(loadImage<ImageRGB>("raw4096.tga"));
  ASSERT_EQ(rgb->w(), n);
  ASSERT_EQ(rgb->h(), n);
  size_t wrong = 0;
  const unsigned char *p = static_cast<const unsigned char *>(rgb->raw());
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x, p += 3) {
      // Mismatches are counted and checked once after the loop, rather than with an assertion for
      // each of the 16 million pixels.
      wrong += p[0] != value(x, y, 0) || p[1] != value(x, y, 1) || p[2] != value(x, y, 2);
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::remove("raw4096.tga");

  // Map entry i is (B, G, R) = (i, 255 - i, i / 2); each row is one raw
  // packet of 128 indices x & 127, then runs of 128 pixels of index y & 255.
  std::string map;
  for (int i = 0; i < 256; ++i) {
    map += bytes({i, 255 - i, i / 2});
  }
  // The map length 256 needs both bytes of its field, 0x00 and 0x01.
  std::string mapped = tgaHeader(9, int(n), int(n), 8, 1, 256, 24) + map;
  for (uint32_t y = 0; y < n; ++y) {
    // 127 has its high bit clear, so it opens a raw packet of 128 indices.
    mapped += char(127);
    for (int x = 0; x < 128; ++x) {
      mapped += char(x);
    }
    // A row consists of 4096 / 128 = 32 blocks. The raw packet was the first, so 31 runs complete
    // it and no packet crosses into the next row.
    for (uint32_t k = 1; k < n / 128; ++k) {
      mapped += bytes({0xFF, int(y & 255)});
    }
  }
  writeFile("mapped4096.tga", mapped);
  rgb.reset(loadImage<ImageRGB>("mapped4096.tga"));
  wrong = 0;
  for (uint32_t y = 0; y < n; ++y) {
    for (uint32_t x = 0; x < n; ++x) {
      const int i = x < 128 ? int(x) : int(y & 255);
      // The expected colour is the map entry in reverse: index 10 is stored as 10, 245, 5 and must
      // load as red 5, green 245, blue 10.
      const ImageRGB::Pixel expected((unsigned char)(i / 2), (unsigned char)(255 - i), (unsigned char)i);
      wrong += !(rgb->pixel(x, y) == expected);
    }
  }
  EXPECT_EQ(wrong, 0u);
  std::remove("mapped4096.tga");
}
