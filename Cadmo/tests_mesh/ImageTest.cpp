/*
 * Tests the image classes without any real file format: construction, pixel layout, bounds checks,
 * copying, flipping, channel extraction, and the size budget. Registry lookups run against a stub
 * plugin that registers itself during static initialisation, before the tests start. Its reader
 * ignores the path and returns a counted image, so the typed loading test can see whether a
 * rejected image was freed. That count is global state, which makes it necessary to release the
 * other loaded images before checking it.
 */
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageLimits.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

using MeshTest::fatalOf;
using MeshTest::startsWith;
using Cadmo::Errors::Fatal;
using namespace Cadmo::Image;

namespace {

// A test format "rgba" whose reader returns a 2 x 2 ImageRGBA, counting the
// images alive so that freeing can be observed.
int s_Alive = 0;
class CountedRGBA : public ImageRGBA
{
public:
  CountedRGBA() : ImageRGBA(2, 2, 9) { ++s_Alive; }
  ~CountedRGBA() override { --s_Alive; }
};
class RGBAPlugin : public ImageFormat_plugin
{
public:
  // Registration happens in this class's own constructor, where virtual calls such as signature()
  // already resolve to the overrides below.
  RGBAPlugin() { registerSelf(); }
  void save(const char *, const Image &) override {}
  Image *load(const char *) override { return new CountedRGBA(); }
  const char *signature() const override { return "rgba"; }
};
RGBAPlugin s_RGBAPlugin;

} // namespace

TEST(Image, ConstructionFillsEveryComponent)
{
  ImageRGB img(2, 1, 7);
  EXPECT_EQ(img.w(), 2u);
  EXPECT_EQ(img.h(), 1u);
  EXPECT_EQ(img.numComp(), 3);
  EXPECT_EQ(img.compSize(), 1);
  const unsigned char expected[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(memcmp(img.raw(), expected, 6), 0);

  // An image without pixels has no storage, so raw() is null, and the copy constructor has to cope
  // with that too.
  ImageFloat1 none(0, 0, 1.0f);
  EXPECT_EQ(none.w(), 0u);
  EXPECT_EQ(none.raw(), nullptr);
  ImageFloat1 copyOfNone(none);
  EXPECT_EQ(copyOfNone.raw(), nullptr);
}

TEST(Image, FloatPixelLayout)
{
  ImageFloat3 img(4, 5, 0.0f);
  EXPECT_EQ(img.compSize(), 4);
  EXPECT_EQ(img.w() * img.h() * img.numComp() * img.compSize(), 240u);
  const float *base = (const float *)img.raw();
  // Pixels are stored row by row with interleaved components: (2 * 4 + 1) * 3 = 27 floats before
  // pixel (1, 2). The last pixel starts at (4 * 4 + 3) * 3 = 57.
  EXPECT_EQ((const float *)&img.pixel(1, 2) - base, 27);
  img.pixel(1, 2) = ImageFloat3::Pixel(1.5f, 2.5f, 3.5f);
  EXPECT_EQ(base[28], 2.5f);
  EXPECT_EQ((const float *)&img.pixel(3, 4) - base, 57); // last pixel
}

TEST(Image, CheckedPixelAccess)
{
  ImageL8 img(3, 2, 0);
  EXPECT_NO_THROW(img.pixel(2, 1));
  // Column 3 of row 0 would be flat index 3, inside the six stored pixels. It must still be
  // refused, so each coordinate has to be checked against its own range.
  EXPECT_TRUE(startsWith(fatalOf([&] { img.pixel(3, 0); }), "Memory::Array - access out of bounds, file "));
  EXPECT_TRUE(startsWith(fatalOf([&] { img.pixel(0, 2); }), "Memory::Array - access out of bounds, file "));
  EXPECT_TRUE(startsWith(fatalOf([&] { img.pixel(-1, 0); }), "Memory::Array - access out of bounds, file "));
}

TEST(Image, CopyIsDeep)
{
  ImageRGBA a(3, 3, 1);
  a.pixel(1, 1) = ImageRGBA::Pixel(10, 20, 30, 40);
  ImageRGBA b(a);
  // The source changes after the copy was made; shared storage would show the new value in b.
  a.pixel(1, 1) = ImageRGBA::Pixel(0);
  EXPECT_EQ(b.pixel(1, 1), ImageRGBA::Pixel(10, 20, 30, 40));
  EXPECT_EQ(b.w(), 3u);
  EXPECT_EQ(b.h(), 3u);
}

TEST(Image, FlipV)
{
  ImageL8 img(2, 3, 0);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 2; ++x) {
      // The value 10 * y + x names the pixel's origin, so 21 at (1, 0) after the flip came from
      // column 1 of row 2.
      img.pixel(x, y) = ImageL8::Pixel((unsigned char)(10 * y + x));
    }
  }
  ImageL8 original(img);
  img.flipV();
  EXPECT_EQ(img.pixel(1, 0).data()[0], 21);
  EXPECT_EQ(img.pixel(0, 1).data()[0], 10); // middle row stays
  EXPECT_EQ(img.pixel(0, 2).data()[0], 0);
  img.flipV();
  EXPECT_EQ(memcmp(img.raw(), original.raw(), 6), 0);

  ImageFloat3 one(4, 1, 2.0f);
  one.pixel(3, 0) = ImageFloat3::Pixel(1.0f, 2.0f, 3.0f);
  one.flipV();
  EXPECT_EQ(one.pixel(3, 0), ImageFloat3::Pixel(1.0f, 2.0f, 3.0f));
}

TEST(Image, FirstChannel)
{
  ImageRGB img(2, 2, 0);
  img.pixel(1, 0) = ImageRGB::Pixel(10, 20, 30);
  std::unique_ptr<ImageL8> grey(img.firstChannel());
  EXPECT_EQ(grey->w(), 2u);
  EXPECT_EQ(grey->h(), 2u);
  EXPECT_EQ(grey->numComp(), 1);
  EXPECT_EQ(grey->pixel(1, 0).data()[0], 10);
  EXPECT_EQ(grey->pixel(0, 1).data()[0], 0);
}

TEST(Image, FloatImagesOfEveryChannelCount)
{
  // The channel count is chosen at run time, although it is a template argument of the image
  // class. The last float, index 3 * 2 * n - 1, shows that the zero fill reaches the end.
  for (int n : {1, 2, 5, 63}) {
    std::unique_ptr<Image> img(newImageFloat(3, 2, n));
    EXPECT_EQ(img->numComp(), n);
    EXPECT_EQ(img->compSize(), 4);
    EXPECT_EQ(((const float *)img->raw())[3 * 2 * n - 1], 0.0f);
  }
  std::unique_ptr<Image> five(newImageFloat(1, 1, 5));
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_NE((dynamic_cast<Image_generic<float, 5> *>(five.get())), nullptr);
  EXPECT_EQ(fatalOf([] { delete newImageFloat(1, 1, 64); }), "Image - no float image of 64 channels (1 to 63)");
}

TEST(Image, RegistryAndTypedLoading)
{
  std::unique_ptr<Image> any(loadImage("picture.RGBA"));
  EXPECT_NE(dynamic_cast<ImageRGBA *>(any.get()), nullptr);
  std::unique_ptr<ImageRGBA> typed(loadImage<ImageRGBA>("picture.rgba"));
  EXPECT_EQ(typed->pixel(1, 1), ImageRGBA::Pixel(9));
  // Both images must be destroyed here, or the count checked below would include them.
  any.reset();
  typed.reset();

  // The wrong class: the loaded image is freed.
  EXPECT_EQ(fatalOf([] { delete loadImage<ImageRGB>("picture.rgba"); }),
            "loadImage<> - Image format mismatch! (picture.rgba)");
  EXPECT_EQ(s_Alive, 0);

  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("photo.xyz"); }),
                         "ImageFormatManager - Cannot find any plugin for 'xyz' (unknown format), file "));
  EXPECT_TRUE(startsWith(fatalOf([] { delete loadImage("photo"); }), "Image - Cannot determine file type ('photo'), file "));
  EXPECT_EQ(ImageFormatManager::instance().getPlugin("Rgba"), &s_RGBAPlugin);
}

// The one image budget: an image of exactly 2^28 pixels and 1 GiB passes;
// one pixel or one byte of the decoder more is refused, naming the size and
// the limit (MiB rounded up).
TEST(Image, TheBudgetHoldsPixelsAndBytes)
{
  // The bytes are pixels times bytesPerPixel plus decoderBytes: 2^28 * 4 is exactly 1 GiB, and so
  // is 2^28 + 3 * 2^28. One byte more is reported as 1025 MiB. With ~0ull a wrapping sum would
  // come out just under 768 MiB and pass, so the expected 2^44 - 1 MiB shows that it is capped.
  // The last case breaks both limits and expects the pixel message, so pixels are checked first.
  struct Case
  {
    uint32_t w, h;
    unsigned bytesPerPixel;
    uint64_t decoderBytes;
    const char *message; // nullptr: within the budget
  } cases[] = {
      {16384, 16384, 4, 0, nullptr},
      {1, 1u << 28, 1, (3ull << 28), nullptr},
      {16384, 16384, 4, 1,
       "L - image of 16384 x 16384 pixels is too large: reading it takes 1025 MiB, the limit is 1024 MiB (p)"},
      {16384, 16384, 3, (1ull << 30),
       "L - image of 16384 x 16384 pixels is too large: reading it takes 1792 MiB, the limit is 1024 MiB (p)"},
      {16384, 16384, 3, ~0ull,
       "L - image of 16384 x 16384 pixels is too large: reading it takes 17592186044415 MiB, the limit is 1024 MiB "
       "(p)"},
      {16385, 16384, 1, 0,
       "L - image of 16385 x 16384 pixels is too large: 268451840 pixels, the limit is 268435456 (p)"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 4, 0,
       "L - image of 4294967295 x 4294967295 pixels is too large: 18446744065119617025 pixels, the limit is "
       "268435456 (p)"},
  };
  for (const Case &c : cases) {
    const std::string msg = fatalOf([&] { checkImageSize("L", c.w, c.h, c.bytesPerPixel, "p", c.decoderBytes); });
    EXPECT_EQ(msg, c.message != nullptr ? c.message : "<no Fatal>") << c.w << " x " << c.h;
  }
}
