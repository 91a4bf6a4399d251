// The G-code writer on several threads: the per-layer measurements give the
// same file as on one thread, and a faulty layer fails the writing at the same
// layer with the same error.
#include <algorithm>
#include <regex>

#include "GCodeTestSupport.h"

using namespace gcode_test;

namespace {

class GCodeThreadsTest : public GCodeTest
{
protected:
  // 48 layers of one square perimeter each, of a size and place that change
  // from layer to layer (the print's box comes from several layers), with a
  // travel between layers far outside it (travels are not in the box).
  void squares()
  {
    for (int i = 0; i < 48; ++i) {
      const Layer::Ptr layer = addLayer(0.2 * i, 0.2 * (i + 1));
      const float x = 40.0f + float((i * 37) % 23);
      const float y = 50.0f + float((i * 11) % 17);
      const float side = 5.0f + float(i % 7);
      addPath(layer, {v2f(x, y), v2f(x + side, y), v2f(x + side, y + side), v2f(x, y + side), v2f(x, y)},
              PathType::e_Perimeter, 0, true);
      addPath(layer, {v2f(x, y), v2f(150.0f, 150.0f)}, PathType::e_Travel, -1);
    }
    setPrinter(loggingPrinter(
        "function header() log('header', min_corner_x, min_corner_y, extent_x, extent_y, number_of_layers) end\n"));
  }

  WriterRun writeOn(unsigned threads)
  {
    m_WriterThreads = threads;
    m_StackDepths.clear();
    return writePrint();
  }

  // The lines but the one holding the time of writing.
  static std::vector<std::string> withoutStamp(const WriterRun &run)
  {
    std::vector<std::string> lines;
    const std::regex stamp(R"(comment\(<Korvan .*>\))");
    for (const std::string &line : run.lines) {
      if (!std::regex_match(line, stamp)) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(GCodeThreadsTest, TheFileIsTheSameOnAnyNumberOfThreads)
{
  squares();
  const WriterRun one = writeOn(1);
  ASSERT_TRUE(one.begun && !one.failed) << one.err << one.error;
  // The box of the printed points of every layer.
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (int i = 0; i < 48; ++i) {
    const float x = 40.0f + float((i * 37) % 23), y = 50.0f + float((i * 11) % 17), side = 5.0f + float(i % 7);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x + side);
    maxY = std::max(maxY, y + side);
  }
  const std::vector<double> header = arguments(one.lines.at(0));
  ASSERT_EQ(header.size(), 5u) << one.lines[0];
  EXPECT_NEAR(header[0], minX, 1e-3);
  EXPECT_NEAR(header[1], minY, 1e-3);
  EXPECT_NEAR(header[2], maxX - minX, 1e-3);
  EXPECT_NEAR(header[3], maxY - minY, 1e-3);
  EXPECT_EQ(header[4], 48.0);
  for (unsigned threads : {2u, 4u, 0u}) {
    const WriterRun many = writeOn(threads);
    ASSERT_TRUE(many.begun && !many.failed) << many.err << many.error;
    EXPECT_EQ(withoutStamp(many), withoutStamp(one)) << "on " << threads << " threads";
  }
}

TEST_F(GCodeThreadsTest, AFaultyLayerFailsAtTheSameLayerOnAnyNumberOfThreads)
{
  squares();
  // Layer 29's second print path has no vertices.
  m_Layers[29]->m_Paths.insert(m_Layers[29]->m_Paths.begin() + 1,
                               Path::Ptr(new Path(std::vector<v2i>{}, PathType::e_Infill, 0, -1, false)));
  for (unsigned threads : {1u, 4u, 0u}) {
    const WriterRun run = writeOn(threads);
    ASSERT_TRUE(run.begun) << run.err;
    EXPECT_TRUE(run.failed) << "on " << threads << " threads";
    EXPECT_EQ(run.error, "[GCode] layer 29: path 1 has no vertices") << "on " << threads << " threads";
    // Layers 0 to 28 were written, one step each, before the failing step.
    EXPECT_EQ(m_StackDepths.size(), 29u) << "on " << threads << " threads";
    EXPECT_FALSE(run.exists) << "on " << threads << " threads";
  }
}

} // namespace
