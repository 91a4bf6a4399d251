/*
 * Exercises the PNG plugin by writing files, loading them through the image registry and comparing
 * either the pixels or the text of the error raised. Ordinary pictures come from
 * ImageTest::writePng; damaged or oversized ones are cut from such a file, taken from a fixture or
 * assembled chunk by chunk with pngChunk. fatalOf turns the outcome of a load or save into a
 * string, so refusals are checked by comparing messages. Where memory matters, the load runs in a
 * bounded child process, which hands its message back as text. Files have fixed relative names,
 * and a test writes each file before it loads it.
 */
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageFormat_PNG.h"

#include "FileGrowthLimit.h"
#include "ImageTestHelpers.h"
#include "LoadBoundedRun.h"
#include "MeshTestHelpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

using MeshTest::fatalOf;
using MeshTest::readFile;
using MeshTest::startsWith;
using MeshTest::writeFile;
using namespace Cadmo::Image;
using ImageTest::PngSpec;

namespace {

// The 2 x 2 picture of the tests: rows red, green / blue, white.
PngSpec rgbSquare()
{
  PngSpec s;
  s.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return s;
}

ImageFormat_PNG &png()
{
  // The cast to the concrete plugin gives the tests savePNGWithText, which they call on this type
  // beside the plugin interface's save.
  return *dynamic_cast<ImageFormat_PNG *>(ImageTest::plugin("png"));
}

void expectRgbSquare(const Image *img)
{
  const ImageRGB *rgb = dynamic_cast<const ImageRGB *>(img);
  // ASSERT leaves only this helper, not the calling test, and it needs a void function. It must
  // come before the pixel checks, which dereference the pointer.
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->w(), 2u);
  EXPECT_EQ(rgb->h(), 2u);
  EXPECT_EQ(rgb->pixel(0, 0), ImageRGB::Pixel(255, 0, 0));
  EXPECT_EQ(rgb->pixel(1, 0), ImageRGB::Pixel(0, 255, 0));
  EXPECT_EQ(rgb->pixel(0, 1), ImageRGB::Pixel(0, 0, 255));
  EXPECT_EQ(rgb->pixel(1, 1), ImageRGB::Pixel(255, 255, 255));
}

// Chunk types of a PNG byte string, in file order.
std::vector<std::string> chunks(const std::string &file)
{
  std::vector<std::string> types;
  // The first chunk follows the 8-byte PNG signature.
  size_t at = 8;
  while (at + 8 <= file.size()) {
    const unsigned char *p = (const unsigned char *)file.data() + at;
    // Chunk lengths are big-endian and count the data alone. The step below adds 12 for the
    // length, type and checksum fields: IHDR with 13 data bytes moves the position from 8 to 33.
    const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    types.push_back(file.substr(at + 4, 4));
    at += 12 + length;
  }
  return types;
}

// A stream buffer whose writes throw (after 'allowed' bytes).
class ThrowingBuf : public std::streambuf
{
public:
  explicit ThrowingBuf(size_t allowed) : m_Allowed(allowed) {}

protected:
  std::streamsize xsputn(const char *, std::streamsize n) override
  {
    // The budget is checked for the whole block, so a write is either taken completely or throws.
    // With 10 bytes allowed, a write of 8 leaves 2, and a following write of 4 throws.
    if (size_t(n) > m_Allowed) {
      throw std::runtime_error("disk on fire");
    }
    m_Allowed -= size_t(n);
    return n;
  }
  // No put area is ever set, so single characters arrive here. Passing them through xsputn makes
  // them count against the same budget.
  int_type overflow(int_type c) override
  {
    char ch = (char)c;
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

private:
  size_t m_Allowed;
};

} // namespace

TEST(ImagePng, LoadsRgbInterlacedAndTransparentColour)
{
  PngSpec s = rgbSquare();
  ASSERT_TRUE(ImageTest::writePng("sq.png", &s));
  std::unique_ptr<Image> img(loadImage("sq.png"));
  expectRgbSquare(img.get());

  s.interlaced = true;
  ASSERT_TRUE(ImageTest::writePng("sq_adam7.png", &s));
  std::unique_ptr<Image> inter(loadImage("sq_adam7.png"));
  expectRgbSquare(inter.get());

  // tRNS is not expanded into alpha.
  s = rgbSquare();
  // The transparent colour is (0, 0, 255), the colour of pixel (0, 1). If the loader applied it,
  // the image would gain a fourth component and the cast to ImageRGB in expectRgbSquare would
  // fail.
  s.trns = true;
  ASSERT_TRUE(ImageTest::writePng("sq_trns.png", &s));
  std::unique_ptr<Image> trns(loadImage("sq_trns.png"));
  expectRgbSquare(trns.get());
}

TEST(ImagePng, LoadsGreyAndRgba)
{
  PngSpec grey;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.pixels = {1, 2, 3, 4};
  ASSERT_TRUE(ImageTest::writePng("grey.png", &grey));
  std::unique_ptr<Image> g(loadImage("grey.png"));
  ASSERT_NE(dynamic_cast<ImageL8 *>(g.get()), nullptr);
  EXPECT_EQ(memcmp(g->raw(), grey.pixels.data(), 4), 0);

  PngSpec rgba;
  rgba.colorType = PNG_COLOR_TYPE_RGBA;
  // One column by the default two rows gives two pixels of four bytes, the eight bytes below.
  rgba.width = 1;
  rgba.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(ImageTest::writePng("rgba.png", &rgba));
  std::unique_ptr<Image> a(loadImage("rgba.png"));
  ASSERT_NE(dynamic_cast<ImageRGBA *>(a.get()), nullptr);
  EXPECT_EQ(memcmp(a->raw(), rgba.pixels.data(), 8), 0);
  EXPECT_EQ(fatalOf([] { delete loadImage<ImageRGB>("rgba.png"); }), "loadImage<> - Image format mismatch! (rgba.png)");
}

TEST(ImagePng, RefusedKinds)
{
  struct Case
  {
    const char *path;
    int colorType;
    int bitDepth;
    int bytesPerPixel;
    const char *message;
  } cases[] = {
    {"ga.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2,
     "ImageFormat_PNG::load - unsupported number of components (2 components in ga.png)"},
    {"deep.png", PNG_COLOR_TYPE_RGB, 16, 6, "ImageFormat_PNG::load - unsupported bit depth (16 bit in deep.png)"},
    {"grey4.png", PNG_COLOR_TYPE_GRAY, 4, 1, "ImageFormat_PNG::load - unsupported bit depth (4 bit in grey4.png)"},
    {"pal.png", PNG_COLOR_TYPE_PALETTE, 8, 1, "ImageFormat_PNG::load - palette not supported (pal.png)"},
  };
  for (const Case &c : cases) {
    PngSpec s;
    s.colorType = c.colorType;
    s.bitDepth = c.bitDepth;
    // The pictures keep the default 2 x 2 size, hence 4 pixels. For grey4.png this is more than
    // enough, as two 4-bit pixels share one byte and the file needs only 2 of the 4.
    s.pixels.assign(size_t(4 * c.bytesPerPixel), 0);
    ASSERT_TRUE(ImageTest::writePng(c.path, &s)) << c.path;
    EXPECT_EQ(fatalOf([&] { delete loadImage(c.path); }), c.message);
  }
  EXPECT_EQ(fatalOf([] { delete loadImage("none.png"); }), "ImageFormat_PNG::load - cannot open none.png");
}

TEST(ImagePng, SaveAndReload)
{
  ImageRGBA img(3, 2, 0);
  // 3 x 2 pixels of 4 bytes make 24 bytes. The values 0, 10, ... 230 all differ, so a swapped
  // channel, pixel or row shows in the comparison.
  for (int i = 0; i < 24; ++i) {
    ((unsigned char *)img.raw())[i] = (unsigned char)(i * 10);
  }
  png().save("round.png", img);
  const std::string file = readFile("round.png");
  // Offset 28 skips the signature (8), the chunk length (4), the type (4) and 12 bytes of IHDR
  // data: width, height, depth, colour type, compression and filter. The next byte is the
  // interlace method, where 0 means none.
  EXPECT_EQ(file[8 + 4 + 4 + 12], 0) << "interlace method";
  for (const std::string &t : chunks(file)) {
    EXPECT_TRUE(t != "tEXt" && t != "zTXt" && t != "iTXt") << t;
  }
  std::unique_ptr<ImageRGBA> back(loadImage<ImageRGBA>("round.png"));
  EXPECT_EQ(back->w(), 3u);
  EXPECT_EQ(back->h(), 2u);
  EXPECT_EQ(memcmp(back->raw(), img.raw(), 24), 0);

  ImageL8 grey(2, 1, 77);
  png().save("round_grey.png", grey);
  std::unique_ptr<ImageL8> g(loadImage<ImageL8>("round_grey.png"));
  EXPECT_EQ(g->pixel(1, 0).data()[0], 77);

  ImageFloat1 f(1, 1, 0.0f);
  EXPECT_EQ(fatalOf([&] { png().save("f.png", f); }),
            "ImageFormat_PNG::save - PNG plugin only supports RGB, RGBA, L8 images (while saving 'f.png')");
  EXPECT_EQ(readFile("f.png"), "");
  // Opening the file tells a missing file from an empty one, so the refusal has to come without
  // leaving a file behind.
  EXPECT_EQ(fopen("f.png", "rb"), nullptr);
  EXPECT_EQ(fatalOf([&] { png().save("no_dir/x.png", img); }), "Unable to save no_dir/x.png");
}

TEST(ImagePng, TextChunksInKeyOrderBeforeTheData)
{
  ImageRGB img(2, 2, 5);
  std::ostringstream out;
  // The keys are passed as b, a and expected in the file as a, b, so the order cannot simply be
  // that of the call.
  png().savePNGWithText(out, img, {{"b", "2"}, {"a", "1"}});
  const std::string file = out.str();
  const std::vector<std::string> types = chunks(file);
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types[0], "IHDR");
  EXPECT_EQ(types[1], "zTXt");
  EXPECT_EQ(types[2], "zTXt");
  EXPECT_EQ(types[3], "IDAT");
  EXPECT_EQ(types.back(), "IEND");
  // A zTXt chunk's data begin with the keyword, so type and key are adjacent in the file and can
  // be searched for as one string.
  const size_t a = file.find("zTXta"), b = file.find("zTXtb");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);

  // The stream holds a valid PNG of the image.
  writeFile("text.png", file);
  std::unique_ptr<ImageRGB> back(loadImage<ImageRGB>("text.png"));
  EXPECT_EQ(back->pixel(1, 1), ImageRGB::Pixel(5));

  std::ostringstream plain;
  png().savePNGWithText(plain, img, {});
  for (const std::string &t : chunks(plain.str())) {
    EXPECT_NE(t, "zTXt");
  }
  ImageFloat3 f(1, 1, 0.0f);
  EXPECT_TRUE(startsWith(fatalOf([&] { png().savePNGWithText(plain, f, {}); }),
                         "ImageFormat_PNG::savePNGWithText - PNG plugin only supports RGB, RGBA, L8 images"));
}

TEST(ImagePng, DamagedFilesRaiseAndTheNextLoadWorks)
{
  PngSpec s = rgbSquare();
  ASSERT_TRUE(ImageTest::writePng("good.png", &s));
  const std::string good = readFile("good.png");

  // Cut inside IDAT.
  const size_t idat = good.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The cut keeps the type name and only the first four bytes of the compressed data.
  writeFile("cut.png", good.substr(0, idat + 8));
  const std::string cut = fatalOf([] { delete loadImage("cut.png"); });
  EXPECT_TRUE(startsWith(cut, "ImageFormat_PNG::load - ")) << cut;
  // The literal is the message with an empty reason, so a longer one proves that some reason was
  // filled in.
  EXPECT_GT(cut.size(), strlen("ImageFormat_PNG::load -  (cut.png)")) << cut;
  EXPECT_NE(cut.find("(cut.png)"), std::string::npos) << cut;

  // A changed byte of the IHDR checksum.
  std::string crc = good;
  // Index 29 is the first checksum byte: 8 for the signature, 8 for the chunk's length and type,
  // 13 for the IHDR data. The header fields stay valid, so only the checksum can be at fault.
  crc[8 + 8 + 13] ^= 0x01;
  writeFile("crc.png", crc);
  const std::string bad = fatalOf([] { delete loadImage("crc.png"); });
  EXPECT_TRUE(startsWith(bad, "ImageFormat_PNG::load - IHDR: CRC error")) << bad;

  writeFile("notpng.png", "not a png at all");
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("notpng.png"); }), "ImageFormat_PNG::load - ")) << bad;

  // The earlier failures must leave nothing behind that disturbs a later load in the same process.
  std::unique_ptr<Image> next(loadImage("good.png"));
  expectRgbSquare(next.get());
}

TEST(ImagePng, FailingStreamsRaise)
{
  ImageRGB img(4, 4, 1);
  ThrowingBuf buf(10);
  std::ostream out(&buf);
  // An ostream catches what its buffer throws and sets badbit. With badbit in the exception mask
  // it rethrows, so here the buffer's own exception comes out of the stream and has to be turned
  // into the plugin's error.
  out.exceptions(std::ios::badbit);
  const std::string thrown = fatalOf([&] { png().savePNGWithText(out, img, {}); });
  EXPECT_TRUE(startsWith(thrown, "ImageFormat_PNG::savePNGWithText - write to the output stream failed")) << thrown;

  // The same buffer without exceptions: the stream's bad state is the error.
  ThrowingBuf quiet(0);
  std::ostream q(&quiet);
  EXPECT_TRUE(startsWith(fatalOf([&] { png().savePNGWithText(q, img, {}); }),
                         "ImageFormat_PNG::savePNGWithText - write to the output stream failed"));

  // A file that cannot grow.
  const std::string full = fatalOf([&] {
    // The limit object lives only inside the lambda, so it is gone before the checks that follow.
    test_support::FileGrowthLimit limit(0);
    png().save("limited_save.png", img);
  });
  EXPECT_TRUE(startsWith(full, "ImageFormat_PNG::save - ")) << full;
}

namespace {

// A PNG chunk: length, type, data and the checksum of type and data.
std::string pngChunk(const std::string &type, const std::string &data)
{
  const std::string body = type + data;
  // The checksum covers type and data but not the length field, which is why body is built first.
  const uint32_t crc = uint32_t(crc32(0, (const Bytef *)body.data(), uInt(body.size())));
  auto be32 = [](uint32_t v) { return ImageTest::bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); };
  return be32(uint32_t(data.size())) + body + be32(crc);
}

// A PNG whose header declares w x h pixels of 'colorType' but whose image
// data hold the first bytes of the first row only.
std::string declaredPng(uint32_t w, uint32_t h, int colorType)
{
  auto be32 = [](uint32_t v) { return ImageTest::bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); };
  // After the two sizes come bit depth 8, the colour type, and zeros for compression, filter and
  // interlace.
  const std::string ihdr = be32(w) + be32(h) + ImageTest::bytes({8, colorType, 0, 0, 0});
  const unsigned char row[3] = {0, 0, 0};
  unsigned char packed[64];
  uLongf packedSize = sizeof(packed);
  compress2(packed, &packedSize, row, sizeof(row), 9);
  return ImageTest::bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", std::string((const char *)packed, packedSize)) + pngChunk("IEND", "");
}

} // namespace

// A header declaring more pixels than the limit, or than the file's bytes
// can hold, is refused before any pixel memory is allocated.
TEST(ImagePng, DeclaredSizeCheckedBeforeAllocating)
{
  // 65535 x 65535 and 20000 x 20000 exceed the limit of 268435456 pixels. 10000 x 10000 is within
  // it, but deflate shrinks data by about 1032 to 1 at best, so 100 million pixels need far more
  // than this file's few bytes.
  struct Case
  {
    const char *path;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"rgb65535.png", declaredPng(65535, 65535, PNG_COLOR_TYPE_RGB),
       "ImageFormat_PNG::load - image of 65535 x 65535 pixels is too large: 4294836225 pixels, the limit is "
       "268435456 (rgb65535.png)"},
      {"grey20000.png", declaredPng(20000, 20000, PNG_COLOR_TYPE_GRAY),
       "ImageFormat_PNG::load - image of 20000 x 20000 pixels is too large: 400000000 pixels, the limit is "
       "268435456 (grey20000.png)"},
      {"grey10000.png", declaredPng(10000, 10000, PNG_COLOR_TYPE_GRAY),
       "ImageFormat_PNG::load - file too short for 10000 x 10000 pixels (grey10000.png)"},
  };
  // 8 for the signature, 25 for IHDR, 12 + 11 for IDAT and 12 for IEND. The three zero bytes of
  // row data compress to 11.
  EXPECT_EQ(cases[0].bytes.size(), 68u);
  for (const Case &c : cases) {
    writeFile(c.path, c.bytes);
    const std::string path = c.path;
    const MeshTest::BoundedResult r =
        MeshTest::runBounded([&] { return fatalOf([&] { delete loadImage(path.c_str()); }); }, 100ull << 20);
    EXPECT_TRUE(r.finished) << r.text;
    EXPECT_EQ(r.text, c.message);
  }
  // As large as the file can be, within the limit: read.
  PngSpec s;
  s.width = 300;
  s.height = 200;
  s.colorType = PNG_COLOR_TYPE_GRAY;
  s.pixels.assign(300 * 200, 7);
  ASSERT_TRUE(ImageTest::writePng("flat.png", &s));
  std::unique_ptr<Image> flat(loadImage("flat.png"));
  EXPECT_EQ(flat->w(), 300u);
}

// A chunk whose length field says 2^31 - 1 after a valid 1 x 1 header (44
// bytes): refused at once, without libpng allocating the chunk. The same
// file with the other chunks libpng would copy whole into memory.
TEST(ImagePng, OversizedAncillaryChunksAreNotAllocated)
{
  const std::string textFile = MeshTest::fixture("png-text-length-2g.png");
  ASSERT_EQ(textFile.size(), 44u);
  const size_t type = textFile.find("tEXt");
  // The type follows the signature (8), the whole IHDR chunk (25) and the length field (4). Three
  // bytes remain after it, against the 2^31 - 1 announced.
  ASSERT_EQ(type, 37u);
  for (const char *chunk : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"}) {
    const std::string path = std::string("long_") + chunk + ".png";
    // The names all have four letters, so replacing one keeps the length field and the file size.
    writeFile(path, std::string(textFile).replace(type, 4, chunk));
    // The allowance of 4 GiB is larger than the announced chunk on purpose: an allocation of 2 GiB
    // would succeed and then show up in the peak growth below.
    const MeshTest::BoundedResult r = ImageTest::loadBoundedQuietly(path, 4ull << 30);
    EXPECT_TRUE(r.finished) << chunk << ": " << r.text;
    EXPECT_EQ(r.text, "ImageFormat_PNG::load - Read Error (" + path + ")") << chunk;
    // A negative figure would slip under the upper bound unnoticed, so it is excluded first.
    EXPECT_GE(r.peakGrowth, 0) << chunk;
    EXPECT_LT(r.peakGrowth, 50ll << 20) << chunk;
  }
}

// Those chunks, whole and well formed, are read past: the image loads.
TEST(ImagePng, AncillaryChunksAreSkipped)
{
  auto be32 = [](uint32_t v) { return ImageTest::bytes({int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); };
  // A row starts with its filter byte, 0 for none, followed by the one RGB pixel.
  const unsigned char row[4] = {0, 10, 20, 30};
  unsigned char packed[64];
  uLongf packedSize = sizeof(packed);
  ASSERT_EQ(compress2(packed, &packedSize, row, sizeof(row), 9), Z_OK);
  const std::string head = ImageTest::bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) +
                           pngChunk("IHDR", be32(1) + be32(1) + ImageTest::bytes({8, PNG_COLOR_TYPE_RGB, 0, 0, 0}));
  const std::string tail = pngChunk("IDAT", std::string((const char *)packed, packedSize)) + pngChunk("IEND", "");
  // The explicit length 4 keeps the zero byte that ends the keyword; without it the string would
  // stop at "key".
  const std::string data = std::string("key\0", 4) + std::string(3000, 'v');
  for (const char *chunk : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf", "iCCP"}) {
    const std::string path = std::string("with_") + chunk + ".png";
    writeFile(path, head + pngChunk(chunk, data) + tail);
    testing::internal::CaptureStderr();
    std::unique_ptr<Image> img;
    const std::string msg = fatalOf([&] { img.reset(loadImage(path.c_str())); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msg, "<no Fatal>") << chunk;
    // A warning printed while passing over a chunk also counts as a failure, even if the image
    // loads.
    EXPECT_EQ(err, "") << chunk;
    const ImageRGB *rgb = dynamic_cast<const ImageRGB *>(img.get());
    ASSERT_NE(rgb, nullptr) << chunk;
    EXPECT_EQ(rgb->pixel(0, 0), ImageRGB::Pixel(10, 20, 30)) << chunk;
  }
}
