/*
 * Checks the loaders and savers of the .float and .pfm formats against files put together byte by
 * byte. floatHeader() and floats() supply the pieces, writeFile() stores them under a relative
 * name, and loadImage() or a plugin's save() is then run on that name. Pixels are mostly compared
 * with memcmp, so that a changed sign bit or rounding shows, and failures by the text that
 * fatalOf() catches. The last test feeds headers through pipes, where the loader has no file
 * length to compare with.
 */
#include "Cadmo/Image/Image.h"

#include "FileGrowthLimit.h"
#include "ImageTestHelpers.h"
#include "LoadBoundedRun.h"
#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

using ImageTest::bytes;
using MeshTest::fatalOf;
using MeshTest::readFile;
using MeshTest::startsWith;
using MeshTest::writeFile;
using namespace Cadmo::Image;

namespace {

// The header is 9 bytes: width and height of 4 bytes each in the host's order, then the component
// count in one byte. floatHeader(2, 1, 1) gives 02 00 00 00 01 00 00 00 01 on a little-endian
// host.
std::string floatHeader(uint32_t w, uint32_t h, int n)
{
  std::string s((const char *)&w, 4);
  s.append((const char *)&h, 4);
  s.push_back((char)n);
  return s;
}

std::string floats(std::initializer_list<float> values, bool bigEndian = false)
{
  std::string s;
  for (float f : values) {
    char b[4];
    memcpy(b, &f, 4);
    // The host is taken to be little-endian, so reversing the four bytes gives the other order:
    // 1.0f goes from 00 00 80 3F to 3F 80 00 00.
    if (bigEndian) {
      std::swap(b[0], b[3]);
      std::swap(b[1], b[2]);
    }
    s.append(b, 4);
  }
  return s;
}

} // namespace

TEST(ImageFloat, SavedLayoutAndBitIdenticalRoundTrip)
{
  ImageFloat1 img(2, 1, 0.0f);
  img.pixel(0, 0)[0] = 1.5f;
  img.pixel(1, 0)[0] = -2.0f;
  ImageTest::plugin("float")->save("a.float", img);
  // 17 bytes: the header for 2 x 1 x 1, then 1.5f (0x3FC00000) and -2.0f (0xC0000000) with the low
  // byte first.
  EXPECT_EQ(readFile("a.float"),
            bytes({0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0}));

  std::unique_ptr<Image> seven(newImageFloat(3, 2, 7));
  float *v = (float *)seven->raw();
  for (int i = 0; i < 42; ++i) {
    v[i] = i * 0.37f - 5.0f;
  }
  // -0.0f compares equal to 0.0f, so only the memcmp below notices a lost sign. The buffer holds 3
  // * 2 * 7 = 42 floats.
  v[5] = -0.0f;
  ImageTest::plugin("float")->save("seven.float", *seven);
  std::unique_ptr<Image> back(loadImage("seven.float"));
  // The extra parentheses keep the macro from splitting its arguments at the comma of the
  // template.
  EXPECT_NE((dynamic_cast<Image_generic<float, 7> *>(back.get())), nullptr);
  EXPECT_EQ(memcmp(back->raw(), seven->raw(), 42 * 4), 0);
}

TEST(ImageFloat, ComponentCounts)
{
  writeFile("n5.float", floatHeader(1, 1, 5) + floats({1, 2, 3, 4, 5}));
  std::unique_ptr<Image> five(loadImage("n5.float"));
  EXPECT_NE((dynamic_cast<Image_generic<float, 5> *>(five.get())), nullptr);
  EXPECT_EQ(five->numComp(), 5);
  EXPECT_EQ(five->compSize(), 4);
  EXPECT_EQ(((const float *)five->raw())[4], 5.0f);

  // 63 components are the most a file may have. The file with 64 below carries all its data too,
  // so the count alone gets it refused.
  writeFile("n63.float", floatHeader(1, 1, 63) + std::string(63 * 4, '\0'));
  std::unique_ptr<Image> many(loadImage("n63.float"));
  EXPECT_EQ(many->numComp(), 63);

  writeFile("n64.float", floatHeader(1, 1, 64) + std::string(64 * 4, '\0'));
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("n64.float"); }), "ImageFormat_float::load - bad header"));
}

TEST(ImageFloat, BadFilesAreRefusedBeforeAllocating)
{
  struct Case
  {
    const char *path;
    std::string file;
    const char *start;
  } cases[] = {
    {"w0.float", floatHeader(0, 1, 1) + floats({1}), "ImageFormat_float::load - bad header"},
    {"h0.float", floatHeader(1, 0, 1) + floats({1}), "ImageFormat_float::load - bad header"},
    {"n0.float", floatHeader(1, 1, 0) + floats({1}), "ImageFormat_float::load - bad header"},
    {"hdr.float", floatHeader(1, 1, 1).substr(0, 5), "ImageFormat_float::load - bad header"},
    {"short.float", floatHeader(2, 1, 1) + floats({1}), "ImageFormat_float::load - file 'short.float' is shorter"},
    // would be 2^32 - 1 pixels of 63 floats, about a terabyte
    {"huge.float", floatHeader(65535, 65537, 63), "ImageFormat_float::load - file 'huge.float' is shorter"},
    {"toomany.float", floatHeader(0xFFFFFFFFu, 2, 1), "ImageFormat_float::load - 4294967295 x 2 pixels are too many"},
  };
  // The header checks come first, then the pixel count, then the file length. 65535 x 65537 is
  // 2^32 - 1 pixels, which still passes the count and fails on the length; 4294967295 x 2 fails on
  // the count. short.float needs 8 bytes of pixels and has 4.
  for (const Case &c : cases) {
    writeFile(c.path, c.file);
    const std::string msg = fatalOf([&] { delete loadImage(c.path); });
    EXPECT_TRUE(startsWith(msg, c.start)) << msg;
    EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
  }
  EXPECT_EQ(fatalOf([] { delete loadImage("none.float"); }),
            "ImageFormat_float::load - Sorry, cannot open file 'none.float'");
}

TEST(ImageFloat, SaveErrors)
{
  ImageRGB rgb(1, 1, 0);
  EXPECT_TRUE(startsWith(fatalOf([&] { ImageTest::plugin("float")->save("rgb.float", rgb); }),
                         "ImageFormat_float::save - only float images can be saved"));
  // The type is checked before the file is opened, so a refused save leaves no empty file behind.
  EXPECT_EQ(fopen("rgb.float", "rb"), nullptr);
  ImageFloat1 f(4, 4, 1.0f);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("float")->save("no_dir/x.float", f); }),
            "ImageFormat_float::save - Sorry, cannot open file 'no_dir/x.float'");
  EXPECT_EQ(fatalOf([&] {
              // The limit lives inside the lambda, so it covers this save alone. The file would be
              // 9 + 64 = 73 bytes, few enough that a buffered writer may meet the error only when
              // it flushes or closes.
              test_support::FileGrowthLimit limit(0);
              ImageTest::plugin("float")->save("limited_save.float", f);
            }),
            "ImageFormat_float::save - write error in file 'limited_save.float'");
}

TEST(ImagePfm, SavedLayoutAndReload)
{
  ImageFloat1 img(2, 2, 0.0f);
  img.pixel(0, 0)[0] = 1;
  img.pixel(1, 0)[0] = 2;
  img.pixel(0, 1)[0] = 3;
  img.pixel(1, 1)[0] = 4;
  // A copy taken before the save, because PFM stores the bottom row first and a saver that flipped
  // the rows in place would alter the caller's image.
  const ImageFloat1 before(img);
  ImageTest::plugin("pfm")->save("a.pfm", img);
  EXPECT_EQ(memcmp(img.raw(), before.raw(), 16), 0) << "the saved image is unchanged";
  // The bottom row (3, 4) precedes the top row (1, 2), and the negative scale announces
  // little-endian floats.
  EXPECT_EQ(readFile("a.pfm"), std::string("Pf\n2 2\n-1.0000000\n") + floats({3, 4, 1, 2}));
  std::unique_ptr<ImageFloat1> back(loadImage<ImageFloat1>("a.pfm"));
  EXPECT_EQ(memcmp(back->raw(), before.raw(), 16), 0);

  ImageFloat3 rgb(3, 2, 0.0f);
  for (int i = 0; i < 18; ++i) {
    ((float *)rgb.raw())[i] = float(i) - 7.25f;
  }
  ImageTest::plugin("pfm")->save("rgb.pfm", rgb);
  // "PF" marks three components per pixel, "Pf" one.
  EXPECT_EQ(readFile("rgb.pfm").substr(0, 3), "PF\n");
  std::unique_ptr<ImageFloat3> b3(loadImage<ImageFloat3>("rgb.pfm"));
  EXPECT_EQ(memcmp(b3->raw(), rgb.raw(), 18 * 4), 0);
}

TEST(ImagePfm, ScaleGivesByteOrderAndRowsAreBottomUp)
{
  // The sign of the scale selects the byte order, negative for little-endian. Its magnitude is not
  // applied to the pixels: with -0.5 or 2.5 the values come back as stored.
  struct Case
  {
    const char *path;
    const char *scale;
    bool bigEndian;
  } cases[] = {
    {"le1.pfm", "-1", false},   {"le1000.pfm", "-1.000", false}, {"half.pfm", "-0.5", false},
    {"be1.pfm", "1.0", true},   {"be2.pfm", "2.5", true},
  };
  for (const Case &c : cases) {
    // Stored rows: (1, 2, 3) then (4, 5, 6), one pixel of three floats each.
    writeFile(c.path, std::string("PF\n1 2\n") + c.scale + "\n" + floats({1, 2, 3, 4, 5, 6}, c.bigEndian));
    std::unique_ptr<ImageFloat3> img(loadImage<ImageFloat3>(c.path));
    // y = 0 is the top row, which the file stores last.
    EXPECT_EQ(img->pixel(0, 0), ImageFloat3::Pixel(4, 5, 6)) << c.path;
    EXPECT_EQ(img->pixel(0, 1), ImageFloat3::Pixel(1, 2, 3)) << c.path;
  }
}

TEST(ImagePfm, BadFiles)
{
  writeFile("x.pfm", "P6\n1 1\n255\n...");
  EXPECT_EQ(fatalOf([] { delete loadImage("x.pfm"); }), "ImageFormat_pfm::load - 'x.pfm' does not appear to be in PFM format");
  EXPECT_EQ(fatalOf([] { delete loadImage("none.pfm"); }), "ImageFormat_pfm::load - Sorry, cannot open file 'none.pfm'");
  writeFile("long.pfm", "Pf\n" + std::string(1024, '7') + " 1\n-1\n");
  EXPECT_EQ(fatalOf([] { delete loadImage("long.pfm"); }), "ImageFormat_pfm - error reading file header");
  // 1022 zeros and a 1 make a token of 1023 characters, the longest accepted, that still reads as
  // width 1. The 1024 digits above are one too many.
  writeFile("long1023.pfm", "Pf\n" + std::string(1022, '0') + "1 1\n-1\n" + floats({9}));
  std::unique_ptr<Image> ok(loadImage("long1023.pfm"));
  EXPECT_EQ(((const float *)ok->raw())[0], 9.0f);

  struct Case
  {
    const char *path;
    std::string file;
    const char *start;
  } cases[] = {
    {"blanks.pfm", "Pf\n2  2\n-1\n" + floats({1, 2, 3, 4}), "ImageFormat_pfm::load - bad size 2 x 0"},
    {"neg.pfm", "Pf\n-2 2\n-1\n" + floats({1, 2, 3, 4}), "ImageFormat_pfm::load - bad size -2 x 2"},
    {"text.pfm", "Pf\nab 2\n-1\n" + floats({1, 2, 3, 4}), "ImageFormat_pfm::load - bad size 0 x 2"},
    {"big.pfm", "Pf\n99999999999 1\n-1\n", "ImageFormat_pfm::load - bad size 99999999999 x 1"},
    {"short.pfm", "Pf\n2 2\n-1\n" + floats({1, 2, 3}), "ImageFormat_pfm::load - file 'short.pfm' is shorter"},
    {"huge.pfm", "PF\n60000 60000\n-1\n", "ImageFormat_pfm::load - file 'huge.pfm' is shorter"},
  };
  // Sizes are split at single blanks, so the second blank in "2  2" yields an empty height, read
  // as 0; "ab" reads as 0 as well. 99999999999 does not fit 32 bits and must appear in the message
  // unwrapped. huge.pfm is far over the image budget too, but its length is what gets reported, so
  // that check comes first.
  for (const Case &c : cases) {
    writeFile(c.path, c.file);
    const std::string msg = fatalOf([&] { delete loadImage(c.path); });
    EXPECT_TRUE(startsWith(msg, c.start)) << msg;
    EXPECT_NE(msg.find(c.path), std::string::npos) << msg;
  }
}

TEST(ImagePfm, SaveErrors)
{
  Cadmo::Image::Image_generic<float, 2> two(1, 1, 0.0f);
  ImageRGB rgb(1, 1, 0);
  // One image has floats but two components, the other three components but of bytes: both the
  // type and the count must match. The casts give the list a common element type.
  for (const Image *img : {(const Image *)&two, (const Image *)&rgb}) {
    EXPECT_EQ(fatalOf([&] { ImageTest::plugin("pfm")->save("other.pfm", *img); }),
              "ImageFormat_pfm::save - PFM plugin only supports ImageFloat1, ImageFloat3 images (while saving "
              "'other.pfm')");
  }
  EXPECT_EQ(fopen("other.pfm", "rb"), nullptr);
  ImageFloat1 f(2, 2, 0.0f);
  EXPECT_EQ(fatalOf([&] { ImageTest::plugin("pfm")->save("no_dir/x.pfm", f); }),
            "ImageFormat_pfm::save - Sorry, cannot open file 'no_dir/x.pfm'");
  EXPECT_EQ(fatalOf([&] {
              test_support::FileGrowthLimit limit(0);
              ImageTest::plugin("pfm")->save("limited_save.pfm", f);
            }),
            "ImageFormat_pfm::save - write error in file 'limited_save.pfm'");
}

// Float images are held to the one image budget. A header read from a pipe,
// whose length cannot be measured, announcing 3 GiB of floats: refused before
// the pixels are allocated (a load that went on would wait on the pipe). The
// pipes live in a folder of their own: no other test opens them.
class ImageFloatPipe : public MeshTest::ScratchFolder
{
};

// 16384 x 16384 pixels of 3 floats are 2^28 * 12 bytes = 3072 MiB, three times the limit. A
// regular file this short would be refused for its length instead, so a pipe is needed to reach
// the budget check.
TEST_F(ImageFloatPipe, ImagesBeyondTheBudgetAreRefused)
{
  struct Case
  {
    const char *path;
    std::string header;
  } cases[] = {
      {"pipe.float", floatHeader(16384, 16384, 3)},
      {"pipe.pfm", "PF\n16384 16384\n-1\n"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(mkfifo(c.path, 0600), 0) << c.path;
    const std::string path = c.path, header = c.header;
    const MeshTest::BoundedResult r = MeshTest::runBounded(
        [&] {
          // Open for writing too, so that the reader's open does not wait.
          const int fd = open(path.c_str(), O_RDWR);
          // The header is small enough for the pipe's buffer, so the write does not block. The
          // descriptor stays open during the load: a loader that read on for pixels would wait
          // rather than see the end of the file.
          if (fd < 0 || write(fd, header.data(), header.size()) != ssize_t(header.size())) {
            return std::string("cannot fill the pipe");
          }
          return MeshTest::fatalOf([&] { delete loadImage(path.c_str()); });
        },
        200ull << 20, 20);
    EXPECT_TRUE(r.finished) << r.text;
    // The last three characters tell the loaders apart: "pfm" for one, "oat" for the other.
    const std::string loader = path.substr(path.size() - 3) == "pfm" ? "pfm" : "float";
    EXPECT_EQ(r.text, "ImageFormat_" + loader + "::load - image of 16384 x 16384 pixels is too large: reading it takes "
                          "3072 MiB, the limit is 1024 MiB (" + path + ")");
  }
}
