// The synthesis driver on llvmpipe at level 3 (8 cells a side): a structure run
// and a colour run over a unit cube with small exemplars written here, and the
// refusal of an exemplar that is not RGB.
#include "GLHelpersTestSupport.h"

#include "LibSynth.h"
#include "UnitCubeMesh.h"

#include "Cadmo/Image/ImageFormat.h"

#include <gtest/gtest.h>

#include <string>

using Cadmo::Image::ImageRGB;

namespace {

LibSynth::t_MeshPtr unitCube()
{
  return LibSynth::t_MeshPtr(synthTest::newUnitCube());
}

// The text after the last dot selects the format plugin, so "white.png" is written by the one for
// "png".
void save(const char *path, const Cadmo::Image::Image &image)
{
  std::string name(path);
  Cadmo::Image::ImageFormatManager::instance().getPlugin(name.substr(name.rfind('.') + 1).c_str())->save(path, image);
}

int count(const VoxelGrid &g, unsigned char value)
{
  int n = 0;
  for (uint32_t i = 0; i < g.size; ++i)
    n += g.data[i] == value;
  return n;
}

} // namespace

TEST(LibSynth, StructureAndColourRunsOfAWhiteExemplarOverACube)
{
  GL_CHILD([] {
    save("white.png", ImageRGB(8, 8, 255));
    LibSynth synth;
    const LibSynth::t_MeshPtr cube = unitCube();

    // Structure run: every surface cell is material.
    synth.synthesize(cube, "white.png", 3, false);
    EXPECT_EQ(synth.levels(), 3);
    // The shell of the 8-cell cube: 8^3 - 6^3 = 512 - 216 = 296. The hierarchy is complete after
    // synthesize, before optimize has run.
    EXPECT_EQ(synth.optimizer().hierarchy().levelRanges[3].count, 296);
    synth.optimize();
    EXPECT_EQ(synth.optimizer().currentLevel(), 3);
    LibSynth::t_VoxelGridPtr solid(new VoxelGrid());
    // A null pointer leaves out that kind of output; the colour run below passes the null on the
    // other side.
    LibSynth::t_ColorVoxelGridPtr none;
    synth.resultToVoxels(solid, none, 0.0f);
    ASSERT_EQ(solid->size, 512u);
    EXPECT_EQ(solid->width, 8u);
    // Material is 0 and empty space is 255, so counting zeros counts solid cells.
    EXPECT_EQ(count(*solid, 0), 296);
    EXPECT_EQ(count(*solid, 255), 512 - 296);
    EXPECT_EQ(solid->at(3, 3, 3), 255);
    EXPECT_EQ(solid->at(0, 3, 3), 0);
    // Thickening: two inner layers at 2.5, none below 1.
    synth.resultToVoxels(solid, none, 2.5f);
    // The shell of 296 gains 6^3 - 4^3 = 152 and 4^3 - 2^3 = 56 cells, 504 in all. Only the 2 x 2
    // x 2 core stays empty, cells 3 and 4 on each axis, so (2, 2, 2) is solid and (3, 3, 3) is
    // not.
    EXPECT_EQ(count(*solid, 0), 504);
    EXPECT_EQ(solid->at(2, 2, 2), 0);
    EXPECT_EQ(solid->at(3, 3, 3), 255);
    synth.resultToVoxels(solid, none, 0.9f);
    // Back to 296 in the same grid: each call writes the result afresh and keeps nothing of an
    // earlier thickening.
    EXPECT_EQ(count(*solid, 0), 296);

    // Colour run on the same object: white on the surface, black elsewhere.
    synth.synthesize(cube, "white.png", 3, true);
    synth.optimize();
    LibSynth::t_ColorVoxelGridPtr colour(new ColorVoxelGrid());
    synth.resultToVoxels(LibSynth::t_VoxelGridPtr(), colour, 0.0f);
    // Three bytes per cell; the loop below indexes by 3 * i and relies on this size.
    ASSERT_EQ(colour->data.size(), 3u * 512u);
    int white = 0, black = 0;
    for (uint32_t i = 0; i < 512; ++i) {
      const unsigned char *p = &colour->data[3 * i];
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      black += p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
    EXPECT_EQ(white, 296);
    EXPECT_EQ(black, 512 - 296);

    // Stripes 2 pixels wide: the surface gets both decisions.
    ImageRGB stripes(8, 8, 0);
    // Columns 0, 1, 4 and 5 become white, while 2, 3, 6 and 7 stay black.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if ((x / 2) % 2 == 0)
          stripes.pixel(x, y) = v3b(255, 255, 255);
    save("stripes.png", stripes);
    // The counter runs on across the runs of one object, so only the difference belongs to this
    // one.
    const int dispatches = synth.optimizer().dispatchCount();
    synth.synthesize(cube, "stripes.png", 3, false);
    synth.optimize();
    // 1 + 2 + 2 optimize passes, at least one dispatch each.
    EXPECT_GT(synth.optimizer().dispatchCount() - dispatches, 5);
    synth.resultToVoxels(solid, none, 0.0f);
    EXPECT_GT(count(*solid, 0), 0);
    EXPECT_LT(count(*solid, 0), 296);
    // Together the two counts cover the grid, so no value other than 0 and 255 occurs.
    EXPECT_EQ(count(*solid, 0) + count(*solid, 255), 512);
  });
}

TEST(LibSynth, ExemplarsAreLoadedBinarisedOrInColourAndMustBeRGB)
{
  GL_CHILD([] {
    ImageRGB picture(4, 2, 0);
    picture.pixel(0, 0) = v3b(128, 128, 128);
    // One step below the grey of 128 beside it: the pair pins the threshold, with 128 turning
    // white and this pixel black.
    picture.pixel(1, 0) = v3b(127, 128, 128);
    picture.pixel(2, 1) = v3b(250, 10, 20);
    save("picture.png", picture);
    save("grey.png", Cadmo::Image::ImageL8(4, 4, 200));
    LibSynth synth;
    synth.loadExemplar("picture.png", 0.05f, true);
    // Stops here on null, because the following lines dereference the exemplar.
    ASSERT_NE(synth.exemplar(), nullptr);
    EXPECT_EQ(synth.exemplar()->pixel(0, 0), v3b(255, 255, 255));
    EXPECT_EQ(synth.exemplar()->pixel(1, 0), v3b(0, 0, 0));
    EXPECT_EQ(synth.exemplar()->pixel(2, 1), v3b(0, 0, 0));
    // Two levels for 4 x 2 pixels: halving ends at 2 x 1, where the shorter side is 1.
    EXPECT_EQ(synth.optimizer().exemplarPyramid().size(), 2u);
    synth.loadExemplar("picture.png", 0.05f, false);
    EXPECT_EQ(synth.exemplar()->pixel(2, 1), v3b(250, 10, 20));
    EXPECT_EQ(synth.optimizer().exemplarPyramid()[0].pixel(2, 1), v3b(250, 10, 20));

    // JPEG exemplars load as RGB as well.
    save("picture.jpg", ImageRGB(8, 4, 90));
    // JPEG is lossy, so the size is compared and not the pixels.
    synth.loadExemplar("picture.jpg", 0.05f, false);
    EXPECT_EQ(synth.exemplar()->w(), 8u);
    EXPECT_EQ(synth.exemplar()->h(), 4u);

    // Stays empty if nothing is thrown, which then fails the comparison; it is cleared before the
    // second attempt for the same reason.
    std::string message;
    try {
      synth.synthesize(unitCube(), "grey.png", 1, false);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    EXPECT_EQ(message, "loadImage<> - Image format mismatch! (grey.png)");
    message.clear();
    try {
      // This exemplar loaded without complaint above, which leaves the level, one past the upper
      // bound of 10, as the cause of the refusal.
      synth.synthesize(unitCube(), "picture.png", 11, false);
    } catch (const Cadmo::Errors::Fatal &e) {
      message = e.message();
    }
    EXPECT_EQ(message, "[LibSynth] level 11 outside 0 ... 10");
  });
}
