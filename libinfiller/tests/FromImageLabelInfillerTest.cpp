// The image-label infiller: labels of RGB pixels, the traced, simplified and
// tiled borders of "cells.png", their phase from the brush's offsets, their
// placement by generate, and the image errors.
#include "InfillerTestSupport.h"

#include "FromImageLabelInfiller.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"

#include <filesystem>
#include <functional>
#include <map>

using namespace infiller_test;

namespace {

using Cadmo::Image::ImageRGB;
using Cadmo::Image::ImageRGBA;

// Supplies generated images to the tests. Each image gets its own folder below the asset folder,
// because the infiller is given a folder and looks for "cells.png" in it.
class ImageLabelTest : public InfillerTest
{
protected:
  std::string folderOf(const std::string &name) const { return m_Assets.assetFolder() + "/cells/" + name; }

  // Writes folder/cells.png, 'w' x 'h' pixels coloured by 'colour'(x, y).
  template <class T_Image>
  std::string writeImage(const std::string &name, uint32_t w, uint32_t h,
                         const std::function<typename T_Image::Pixel(uint32_t, uint32_t)> &colour)
  {
    // The folder has to exist before the image is saved into it.
    const std::string folder = folderOf(name);
    std::filesystem::create_directories(folder);
    T_Image image(w, h, 0);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        image.pixel(x, y) = colour(x, y);
      }
    }
    Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save((folder + "/cells.png").c_str(), image);
    return folder;
  }
  // 100 x 100: columns 0-49 red, 50-99 blue.
  std::string halves()
  {
    // Gives a single vertical border at pixel 50. When tiled, the blue right edge also meets the
    // red left edge of the next tile, yet the tests below expect one line per tile, at the inner
    // border.
    return writeImage<ImageRGB>("halves", 100, 100, [](uint32_t x, uint32_t) {
      return x < 50 ? ImageRGB::Pixel(255, 0, 0) : ImageRGB::Pixel(0, 0, 255);
    });
  }
  // The box starts at the origin and is 10 mm high; its side in x and y is the parameter, in mm.
  void prepare(FromImageLabelInfiller &infiller, float box = 20.0f)
  {
    configure(infiller, v3f(0, 0, 0), v3f(box, box, 10));
  }
};

// The x of every line of the group, which must all be parallel to y and one
// tile (1000 units) long.
std::map<int64_t, int> verticalLines(const Paths &group)
{
  // Maps an x to its number of lines. The ordered keys let a caller walk the columns from left to
  // right.
  std::map<int64_t, int> xs;
  for (const Path &line : group) {
    EXPECT_EQ(line.size(), 2u);
    EXPECT_EQ(line.front().X, line.back().X);
    EXPECT_EQ(std::llabs(line.back().Y - line.front().Y), 1000);
    ++xs[line.front().X];
  }
  return xs;
}

} // namespace

TEST(ImageLabel, LabelIsRedGreenBlueInOneNumber)
{
  EXPECT_EQ(FromImageLabelInfiller::labelOf(1, 2, 3), 65536 + 2 * 256 + 3);
  EXPECT_EQ(FromImageLabelInfiller::labelOf(255, 255, 255), 0xffffff);
  // Colours that differ in blue alone must still get different labels, or their border would be
  // lost.
  EXPECT_NE(FromImageLabelInfiller::labelOf(9, 9, 1), FromImageLabelInfiller::labelOf(9, 9, 2));
}

// One brush offset in mm and the x of the first column it should produce.
struct OffsetCase
{
  float offset;
  int64_t firstX; // units
};

TEST_F(ImageLabelTest, TilesCoverTheBoxAndTheOffsetSetsTheirPhase)
{
  const std::string folder = halves();
  // The border lies at 500 units in a tile of 1000 and the offset is subtracted, modulo the tile:
  // 500 - 2500 = -2000 gives 0, and 500 + 300 gives 800.
  const OffsetCase cases[] = {{0.0f, 500}, {2.5f, 0}, {-0.3f, 800}};
  for (const OffsetCase &c : cases) {
    // The offset is changed before prepare, which is where the pattern takes its phase.
    m_Metrics->brush(0).labeling_x_offset_mm = c.offset;
    FromImageLabelInfiller infiller(folder);
    EXPECT_EQ(infiller.imagePath(), folder + "/cells.png");
    prepare(infiller);
    ASSERT_EQ(infiller.preparedGroups().size(), 1u);
    const Paths &group = infiller.preparedGroups()[0];
    // 21 x 21 tiles of 1 mm, one border each.
    EXPECT_EQ(group.size(), 21u * 21u) << c.offset;
    const std::map<int64_t, int> xs = verticalLines(group);
    ASSERT_EQ(xs.size(), 21u) << c.offset;
    // Shifts are truncated single-precision millimetres: within a unit.
    int64_t expected = c.firstX;
    // The map runs in ascending x, so the expected position can advance by one tile per step.
    for (const auto &[x, count] : xs) {
      EXPECT_NEAR(double(x), double(expected), 1.0) << c.offset;
      EXPECT_EQ(count, 21) << c.offset;
      expected += 1000;
    }
  }
  // Tile rows start at the box corner.
  m_Metrics->brush(0).labeling_x_offset_mm = 0.0f;
  FromImageLabelInfiller infiller(folder);
  prepare(infiller);
  // Starts at the largest value, so that the first point replaces it.
  ClipperLib::cInt lowest = INT64_MAX;
  for (const Path &line : infiller.preparedGroups()[0]) {
    lowest = std::min({lowest, line.front().Y, line.back().Y});
  }
  EXPECT_EQ(lowest, 0);
}

TEST_F(ImageLabelTest, GeneratePlacesThePatternHalfANozzleInsideTheSurfaces)
{
  FromImageLabelInfiller infiller(halves());
  prepare(infiller);
  // The group handed in is a leftover that generate must replace, which the size check below
  // confirms.
  Infiller::OutlineGroups groups = {{{IntPoint(1, 1), IntPoint(2, 2)}}};
  EXPECT_TRUE(infiller.generate(0, 1.0f, 0.2, 0, {square(3000, 4000, 9000, 9000)}, groups));
  ASSERT_EQ(groups.size(), 1u);
  // The count equals that of the prepared pattern, so generate does not drop lines to fit the
  // smaller outline.
  EXPECT_EQ(groups[0].size(), 21u * 21u);
  ClipperLib::cInt minX = INT64_MAX, minY = INT64_MAX;
  for (const Path &line : groups[0]) {
    for (const IntPoint &p : line) {
      minX = std::min(minX, p.X);
      minY = std::min(minY, p.Y);
    }
  }
  // Nozzle 0.4 mm: half of 400 units.
  EXPECT_EQ(minX, 3000 + 200);
  EXPECT_EQ(minY, 4000 + 200);
  // The prepared pattern itself stays where it was.
  EXPECT_EQ(verticalLines(infiller.preparedGroups()[0]).begin()->first, 500);
}

// Without a border the result is one empty group rather than no group, and generate still reports
// success.
TEST_F(ImageLabelTest, OneColourGivesNoLine)
{
  const std::string folder =
    writeImage<ImageRGB>("plain", 16, 16, [](uint32_t, uint32_t) { return ImageRGB::Pixel(10, 20, 30); });
  FromImageLabelInfiller infiller(folder);
  prepare(infiller);
  ASSERT_EQ(infiller.preparedGroups().size(), 1u);
  EXPECT_TRUE(infiller.preparedGroups()[0].empty());
  Infiller::OutlineGroups groups;
  EXPECT_TRUE(infiller.generate(0, 1.0f, 0.2, 0, {square(0, 0, 5000, 5000)}, groups));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups[0].empty());
}

TEST_F(ImageLabelTest, ChainPointsLieAtThePixelSizeInUnits)
{
  // A 3 x 3 image, its middle pixel of another colour, 0.01 mm per pixel:
  // the borders run round it on the lattice, 10 units per pixel.
  const std::string folder = writeImage<ImageRGB>("dot", 3, 3, [](uint32_t x, uint32_t y) {
    return x == 1 && y == 1 ? ImageRGB::Pixel(0, 0, 1) : ImageRGB::Pixel(0, 0, 2);
  });
  FromImageLabelInfiller infiller(folder);
  // The box of 0.02 mm is smaller than the image, which covers 3 * 0.01 = 0.03 mm.
  prepare(infiller, 0.02f);
  std::set<std::pair<int64_t, int64_t>> corners;
  for (const Path &line : infiller.preparedGroups()[0]) {
    for (const IntPoint &p : line) {
      // Keeps the points of the first tile, 0 to 30 units; points of the repeated tiles lie beyond
      // it.
      if (p.X >= 0 && p.X <= 30 && p.Y >= 0 && p.Y <= 30) {
        corners.insert({p.X, p.Y});
      }
    }
  }
  for (const auto &[x, y] : corners) {
    // The middle pixel spans 10 to 20 units on both axes, so its border can have no other
    // coordinate.
    EXPECT_TRUE(x == 10 || x == 20) << x;
    EXPECT_TRUE(y == 10 || y == 20) << y;
  }
  // Without this check the loop above would pass on an empty set.
  EXPECT_FALSE(corners.empty());
}

TEST_F(ImageLabelTest, ImageErrorsNameThePath)
{
  const std::string rgba = writeImage<ImageRGBA>(
    "rgba", 8, 8, [](uint32_t x, uint32_t) { return ImageRGBA::Pixel(uint8_t(x * 30), 0, 0, 255); });
  // Construction only has to find the file; the pixel format is rejected later, during prepare.
  FromImageLabelInfiller infiller(rgba);
  const std::string path = rgba + "/cells.png";
  testing::internal::CaptureStderr();
  try {
    prepare(infiller);
    ADD_FAILURE() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_EQ(std::string(e.message()), "loadImage<> - Image format mismatch! (" + path + ")");
  }
  // The capture ends after the catch, so it includes what was printed before the exception.
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[CustomInfiller] an error ocurred processing image '" + path + "'\n"), std::string::npos)
    << errors;

  // "50%d" checks that a percent sign in a folder name reaches the message unchanged and is not
  // read as a format directive.
  for (const char *name : {"empty", "50%d"}) {
    const std::string folder = folderOf(name);
    std::filesystem::create_directories(folder);
    try {
      FromImageLabelInfiller none(folder);
      ADD_FAILURE() << name << ": no exception";
    } catch (const Cadmo::Errors::Fatal &e) {
      EXPECT_EQ(std::string(e.message()), "Custom infiller image file 'cells.png' not found in " + folder);
    }
  }
}

TEST_F(ImageLabelTest, TinyPixelsOverALargeBoxAreRefusedBeforeTiling)
{
  // The pixel size is changed after construction, which works because it is read during prepare.
  // An image of 100 pixels then covers 0.1 mm, so a 2000 mm box would need about 20000 * 20000 =
  // 400 million tiles.
  FromImageLabelInfiller infiller(halves());
  m_Metrics->brush(0).labeling_mm_per_pixel = 0.001f;
  try {
    prepare(infiller, 2000.0f);
    ADD_FAILURE() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_NE(std::string(e.message()).find("labeling_mm_per_pixel_0"), std::string::npos) << e.message();
  }
  // The refusal must leave no partial pattern behind.
  EXPECT_TRUE(infiller.preparedGroups().empty());
}
