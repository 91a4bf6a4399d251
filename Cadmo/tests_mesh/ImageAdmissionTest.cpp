// The admission of images: every loader hands the size it read from the
// header to the thread's innermost admission before it allocates a pixel, and
// a refusal ends the load.
#include "Cadmo/Image/ImageAdmission.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "ImageTestHelpers.h"
#include "LoadBoundedRun.h"
#include "MeshScratchFolder.h"
#include "MeshTestHelpers.h"
#include "ZeroStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using MeshTest::fatalOf;
using namespace Cadmo::Image;

namespace {

// Keeps the requests it sees; refuses them with Fatal "refused" when asked to.
class Recorder : public ImageAdmission
{
public:
  explicit Recorder(bool refuse) : m_Refuse(refuse) {}
  void admit(const Request &request) override
  {
    requests.push_back(request);
    paths.push_back(request.path != nullptr ? request.path : "");
    if (m_Refuse) {
      throw Cadmo::Errors::Fatal("refused");
    }
  }
  std::vector<Request> requests;
  std::vector<std::string> paths;

private:
  bool m_Refuse;
};

struct FormatCase
{
  const char *file;
  int channels; // of the saved image: 1, 3 or 4 bytes, or -n for n floats
  unsigned bytesPerPixel;
};

Image *newImage(int channels, uint32_t w, uint32_t h)
{
  switch (channels) {
  case 1:
    return new ImageL8(w, h, 9);
  case 3:
    return new ImageRGB(w, h, 9);
  case 4:
    return new ImageRGBA(w, h, 9);
  default:
    return newImageFloat(w, h, -channels);
  }
}

class ImageAdmissionFormats : public MeshTest::ScratchFolder, public testing::WithParamInterface<FormatCase>
{
};

class ImageAdmissionFiles : public MeshTest::ScratchFolder
{
};

} // namespace

TEST_P(ImageAdmissionFormats, EveryLoaderAsksWithTheHeadersSizeAndARefusalEndsTheLoad)
{
  const FormatCase &c = GetParam();
  const std::unique_ptr<Image> saved(newImage(c.channels, 7, 5));
  const std::string file = c.file;
  ImageTest::plugin(file.substr(file.rfind('.') + 1).c_str())->save(c.file, *saved);
  {
    Recorder refusing(true);
    EXPECT_EQ(fatalOf([&] { delete loadImage(c.file); }), "refused");
    ASSERT_EQ(refusing.requests.size(), 1u);
    EXPECT_EQ(refusing.requests[0].width, 7u);
    EXPECT_EQ(refusing.requests[0].height, 5u);
    EXPECT_EQ(refusing.requests[0].bytesPerPixel(), c.bytesPerPixel);
    EXPECT_EQ(refusing.requests[0].pixelBytes(), 35u * c.bytesPerPixel);
    EXPECT_EQ(refusing.paths[0], file);
  }
  // Admitted, or without an admission, the image loads.
  for (bool admitted : {true, false}) {
    std::unique_ptr<Recorder> admitting(admitted ? new Recorder(false) : nullptr);
    std::unique_ptr<Image> loaded(loadImage(c.file));
    EXPECT_EQ(loaded->w(), 7u);
    EXPECT_EQ(loaded->h(), 5u);
    EXPECT_EQ(unsigned(loaded->numComp() * loaded->compSize()), c.bytesPerPixel);
    if (admitted) {
      EXPECT_EQ(admitting->requests.size(), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageAdmissionFormats,
                         testing::Values(FormatCase{"grey.png", 1, 1}, FormatCase{"rgb.png", 3, 3},
                                         FormatCase{"rgba.png", 4, 4}, FormatCase{"grey.jpg", 1, 1},
                                         FormatCase{"rgb.jpg", 3, 3}, FormatCase{"rgb.tga", 3, 3},
                                         FormatCase{"rgba.tga", 4, 4}, FormatCase{"five.float", -5, 20},
                                         FormatCase{"one.pfm", -1, 4}, FormatCase{"three.pfm", -3, 12}),
                         [](const testing::TestParamInfo<FormatCase> &info) {
                           std::string name = info.param.file;
                           name[name.find('.')] = '_';
                           return name;
                         });

TEST(ImageAdmission, TheInnermostAdmissionOfTheThreadIsAsked)
{
  const Recorder::Request request{3, 2, 4, 1, 10, "x.png"};
  Recorder outer(false);
  {
    Recorder inner(true);
    EXPECT_EQ(fatalOf([&] { ImageAdmission::request(request); }), "refused");
    EXPECT_EQ(inner.requests.size(), 1u);
  }
  ImageAdmission::request(request);
  ASSERT_EQ(outer.requests.size(), 1u);
  EXPECT_EQ(outer.requests[0].decoderBytes, 10u);
}

// A file of 264 kB whose header announces 16384 x 16384 pixels (256 MiB, within
// the image budget): a refusal from its header leaves the child of a 64 MB cap
// that the pixels would pass.
TEST_F(ImageAdmissionFiles, ARefusalComesBeforeThePixelsAreAllocated)
{
  MeshTest::writeFile("zeros.png", test_support::pngOfZeros(16384, 16384, 1));
  const MeshTest::BoundedResult r = MeshTest::runBounded(
      [] {
        Recorder refusing(true);
        const std::string message = fatalOf([] { delete loadImage("zeros.png"); });
        return message + ", asked " + std::to_string(refusing.requests.size());
      },
      64ull << 20);
  EXPECT_TRUE(r.finished) << r.text;
  EXPECT_EQ(r.text, "refused, asked 1");
  EXPECT_LT(r.peakGrowth, 32ll << 20);
}
