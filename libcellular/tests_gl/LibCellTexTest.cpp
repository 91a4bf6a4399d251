// LibCellTex on llvmpipe: frames, the clear pass, the tree built from point
// buffers and from a mesh, the update pass, the pools and the render target.
#include "CellularTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

using Cadmo::Math::v3f;
using Cadmo::Memory::Pointer::AutoPtr;
using cellTest::box;
using cellTest::cubeMesh;

namespace {

// The points of a small fragment-path case in the box (0,0,0)-(1,1,1): four
// of them fall into two leaf cells side by side, one into a third, and one
// lies outside the box.
const std::vector<v3f> SmallCase = {v3f(0.5f, 0.5f, 0.5f), v3f(0.5f, 0.5f, 0.5f),  v3f(0.52f, 0.5f, 0.5f),
                                    v3f(0.55f, 0.5f, 0.5f), v3f(0.3f, 0.5f, 0.5f), v3f(5.0f, 0.5f, 0.5f)};

// Runs f and hands back the text of the Fatal it raises, so a test can compare whole messages.
// When f returns normally the marker text comes back instead, which makes the comparison fail with
// a readable result. Exceptions of other types pass through uncaught.
template <class F>
std::string fatalOf(F f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<nothing thrown>";
}

} // namespace

TEST(LibCellTex, UnitFrameOfTheBoxAndItsWayBack)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 20, 10, 5), 1.0f, {});
    EXPECT_FLOAT_EQ(cells.scale(), 1.0f);
    EXPECT_FALSE(cells.usesMesh());
    // The unit transform centres the box on the origin, so 0.5 is added to reach the unit cube.
    // The largest side takes 0.95 of that cube: with sides 20, 10 and 5 the far corner lands at
    // 0.5 + 10 x 0.0475 = 0.975, 0.5 + 5 x 0.0475 = 0.7375 and 0.5 + 2.5 x 0.0475 = 0.61875.
    const m4x4f toUnit = Cadmo::Math::translationMatrix(v3f(0.5f)) * cells.unitTransform();
    const v3f centre = toUnit.mulPoint(v3f(10, 5, 2.5f));
    const v3f corner = toUnit.mulPoint(v3f(20, 10, 5));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(centre[k], 0.5f, 1e-6);
    EXPECT_NEAR(corner[0], 0.975f, 1e-6);
    EXPECT_NEAR(corner[1], 0.7375f, 1e-6);
    EXPECT_NEAR(corner[2], 0.61875f, 1e-6);

    Cadmo::Memory::Array::Array<CentroidRecord> records;
    m4x4f unitToBox;
    float scale = 0.0f;
    // No buffers have been allocated and no tree built here. The read must still fill in the
    // transform and the scale while returning no records.
    cells.readCentroids(records, unitToBox, scale);
    EXPECT_EQ(records.size(), 0u);
    EXPECT_EQ(scale, 1.0f);
    const v3f backCentre = unitToBox.mulPoint(v3f(0.5f));
    const v3f backCorner = unitToBox.mulPoint(v3f(0.975f, 0.7375f, 0.61875f));
    const v3f expected[2] = {v3f(10, 5, 2.5f), v3f(20, 10, 5)};
    for (int k = 0; k < 3; ++k) {
      // The way back stretches by 20 / 0.95, about 21, and rounding errors grow with it. That is
      // why the tolerance is ten times wider than in the forward direction.
      EXPECT_NEAR(backCentre[k], expected[0][k], 1e-5);
      EXPECT_NEAR(backCorner[k], expected[1][k], 1e-5);
    }
    // The density reaches the root's size and the scale.
    LibCellTex dense(box(0, 0, 0, 1, 1, 1), 3.0f, {});
    // The value is a power of two per axis: 5 means 32 root cells along each side, 3 means 8.
    EXPECT_EQ(dense.level0SizePow(), 5);
    LibCellTex sparse(box(0, 0, 0, 1, 1, 1), 0.5f, {});
    EXPECT_EQ(sparse.level0SizePow(), 3);
    EXPECT_FLOAT_EQ(sparse.scale(), 0.675f);
    // A box with two sides of 0 still works: only the largest side counts.
    LibCellTex flat(box(0, 0, 0, 4, 0, 0), 1.0f, {});
    EXPECT_NEAR((Cadmo::Math::translationMatrix(v3f(0.5f)) * flat.unitTransform()).mulPoint(v3f(4, 0, 0))[0], 0.975f,
                1e-6);
  });
}

TEST(LibCellTex, ABoxOfNoExtentOrABadInputBufferIsRefused)
{
  GL_CHILD([] {
    const std::string noExtent = "[LibCellTex] the input box has no extent";
    EXPECT_EQ(fatalOf([] { LibCellTex c(box(1, 2, 3, 1, 2, 3), 1.0f, {}); }), noExtent);
    EXPECT_EQ(fatalOf([] { LibCellTex c(LibCellTex::t_Box(), 1.0f, {}); }), noExtent);
    // The mesh constructor has to apply the same check to the box it is given, although the mesh
    // itself has an extent.
    EXPECT_EQ(fatalOf([] {
                LibCellTex c(cubeMesh(0, 1), box(2, 2, 2, 2, 2, 2), 1.0f, m4x4f::identity());
              }),
              noExtent);

    LibCellTex::InputFragmentBuffer shortBuffer = cellTest::pointBuffer({v3f(0.5f)});
    // One point takes three floats, 12 bytes. Claiming two points would need 24, so the
    // constructor must refuse before a pass reads past the end.
    shortBuffer.count = 2;
    EXPECT_EQ(fatalOf([&] { LibCellTex c(box(0, 0, 0, 1, 1, 1), 1.0f, {shortBuffer}); }),
              "[LibCellTex] input buffer 0 of 12 bytes cannot hold 2 points");
    LibCellTex::InputFragmentBuffer missing;
    // Buffer 0 exists but has no points, which is allowed. The index 1 in the message shows that
    // the check went past it and stopped at the default-constructed buffer.
    EXPECT_EQ(fatalOf([&] { LibCellTex c(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer({}), missing}); }),
              "[LibCellTex] input buffer 1 does not exist");
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTex, ClearBufferZeroesTheHeadOrTheWholeBuffer)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {});
    Cadmo::GLHelpers::GLTexBuffer table(400, GL_R32I);
    cellTest::writeCells(table, std::vector<int>(100, 7));
    // The size is in bytes: 40 bytes are the first 10 cells of 4 bytes, and the other 90 must keep
    // their 7.
    cells.clearBuffer(table, 40);
    std::vector<int> values = cellTest::readCells<int>(table, 100);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(values[i], i < 10 ? 0 : 7) << i;
    // A size of -1 stands for the whole buffer.
    cells.clearBuffer(table, -1);
    values = cellTest::readCells<int>(table, 100);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0), 100);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTex, PointBuffersGiveOneCentroidPerOccupiedLeafCell)
{
  auto child = glTest::runWithContext([] {
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(SmallCase)});
    // The first size counts records, the second is the node memory in bytes. The sizes have to be
    // set before allocateBuffers, and the buffers have to exist before buildTree.
    cells.setPoolSizes(64, 1 << 16);
    cells.allocateBuffers();
    cells.buildTree();
    EXPECT_EQ(cells.numCentroids(), 3);
    Cadmo::Memory::Array::Array<CentroidRecord> records;
    m4x4f unitToBox;
    float scale = 0.0f;
    cells.readCentroids(records, unitToBox, scale);
    ASSERT_EQ(records.size(), 3u);
    std::set<std::tuple<int, int, int>> found;
    for (const CentroidRecord &r : records) {
      // Density 1 gives 8 root cells per axis, each split into 4, so the leaf grid has 32 cells
      // per axis. Multiplying a unit position by 32 and truncating yields the leaf cell.
      const std::tuple<int, int, int> cell(int(r.position[0] * 32), int(r.position[1] * 32), int(r.position[2] * 32));
      found.insert(cell);
      for (int k = 0; k < 3; ++k) {
        // Inside its leaf cell, a multiple of 1/65536.
        const float p = r.position[k];
        EXPECT_EQ(p * 65536.0f, std::floor(p * 65536.0f));
        EXPECT_EQ(r.normal[k], 0.0f);
      }
      EXPECT_EQ(r.distance, 0.0f);
    }
    // Traced along x: 0.5 stays at 0.5 and 0.52 becomes 0.519, both in cell 16. 0.55 becomes
    // 0.5475, cell 17, and 0.3 becomes 0.31, cell 9. The point at 5.0 lies outside the box and
    // leaves no cell.
    const std::set<std::tuple<int, int, int>> expected = {{16, 16, 16}, {17, 16, 16}, {9, 16, 16}};
    EXPECT_EQ(found, expected);
    // The cell of (0.5, 0.5, 0.5): [0.5, 0.53125) per axis.
    bool centreCell = false;
    for (const CentroidRecord &r : records)
      centreCell |= r.position[0] >= 0.5f && r.position[0] < 0.53125f && r.position[1] >= 0.5f &&
                    r.position[1] < 0.53125f && r.position[2] >= 0.5f && r.position[2] < 0.53125f;
    EXPECT_TRUE(centreCell);

    // Two leaves under two root cells: 2 x 64 cells of nodes.
    const std::vector<int> tree = cellTest::readCells<int>(cells.treeBuffer(), 512 + 128);
    int links = 0, leaves = 0;
    // The first 512 cells are the root, 8 x 8 x 8. Leaf columns 16 and 17 share root column 4 and
    // leaf column 9 lies in root column 2, so two root cells hold a link.
    for (int i = 0; i < 512; ++i)
      links += tree[i] != 0 ? 1 : 0;
    // The nodes follow the root directly, 64 cells each. A cell whose two low bits are both set is
    // counted as an occupied leaf, and there must be as many of these as centroids.
    for (int i = 512; i < 640; ++i)
      leaves += (tree[i] & 3) == 3 ? 1 : 0;
    EXPECT_EQ(links, 2);
    EXPECT_EQ(leaves, 3);
    // This mark splits the child's error stream, so that the checks after the run can tell the log
    // of the first build from the logs of the later ones.
    std::cerr << "FIRST-DONE" << std::endl;

    // The same points in two buffers, in a box frame of another size.
    std::vector<v3f> first, second;
    // The first three points share one leaf cell and go into one buffer, the rest into the other.
    // Leaf columns 16 and 17 lie under the same root cell, so points from both buffers have to
    // meet in one node.
    for (size_t i = 0; i < SmallCase.size(); ++i)
      (i < 3 ? first : second).push_back(SmallCase[i] * 10.0f);
    LibCellTex split(box(0, 0, 0, 10, 10, 10), 1.0f, {cellTest::pointBuffer(first), cellTest::pointBuffer(second)});
    split.setPoolSizes(64, 1 << 16);
    split.allocateBuffers();
    split.buildTree();
    EXPECT_EQ(split.numCentroids(), 3);

    // An empty buffer inserts nothing.
    LibCellTex empty(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer({})});
    empty.setPoolSizes(64, 1 << 16);
    empty.allocateBuffers();
    empty.buildTree();
    EXPECT_EQ(empty.numCentroids(), 0);
    // The array still holds the three records of the first read, so this also shows that a read of
    // nothing empties it.
    empty.readCentroids(records, unitToBox, scale);
    EXPECT_EQ(records.size(), 0u);
    CADMO_GL_CHECK_ERROR;
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  const std::string first = child.errors.substr(0, child.errors.find("FIRST-DONE"));
  // 512 bytes are the two nodes of 64 cells with 4 bytes each; the root's 2048 bytes are not part
  // of the logged figure.
  EXPECT_NE(first.find("allocated node memory = 512 bytes\n"), std::string::npos) << child.errors;
  EXPECT_NE(first.find("m_NumCentroids = 3\n"), std::string::npos) << child.errors;
  const std::string second = child.errors.substr(child.errors.find("FIRST-DONE"));
  // The split build logs nodes and centroids too, so the zeros found behind the mark can come only
  // from the build with the empty buffer.
  EXPECT_NE(second.find("allocated node memory = 0 bytes\n"), std::string::npos) << child.errors;
  EXPECT_NE(second.find("m_NumCentroids = 0\n"), std::string::npos) << child.errors;
}

TEST(LibCellTex, AMeshCubeOccupiesEveryLeafCellOfItsSurface)
{
  auto child = glTest::runWithContext([] {
    LibCellTex cells(cubeMesh(0, 20), box(0, 0, 0, 20, 20, 20), 1.0f, m4x4f::identity());
    EXPECT_TRUE(cells.usesMesh());
    cells.setPoolSizes(8192, 1 << 20);
    cells.allocateBuffers();
    cells.buildTree();
    // The cube runs from 0.025 to 0.975 in the unit frame, which is 0.8 to 31.2 in leaf cells. Its
    // faces therefore lie in the outermost layer: 32 cubed less the 30 cubed cells inside is 32768
    // - 27000 = 5768.
    EXPECT_EQ(cells.numCentroids(), 32 * 32 * 32 - 30 * 30 * 30);
    Cadmo::Memory::Array::Array<CentroidRecord> records;
    m4x4f unitToBox;
    float scale = 0.0f;
    cells.readCentroids(records, unitToBox, scale);
    ASSERT_EQ(records.size(), 5768u);
    std::set<std::tuple<int, int, int>> found;
    for (const CentroidRecord &r : records) {
      const int x = int(r.position[0] * 32), y = int(r.position[1] * 32), z = int(r.position[2] * 32);
      found.insert({x, y, z});
      const bool onSurface = x == 0 || x == 31 || y == 0 || y == 31 || z == 0 || z == 31;
      EXPECT_TRUE(onSurface) << x << " " << y << " " << z;
    }
    // As many distinct cells as records means that no leaf cell received two centroids.
    EXPECT_EQ(found.size(), 5768u);

    // The mesh's own transform takes it into the box frame.
    LibCellTex scaled(cubeMesh(-1, 0), box(0, 0, 0, 20, 20, 20), 1.0f,
                      Cadmo::Math::scaleMatrix(20.0f) * Cadmo::Math::translationMatrix(v3f(1.0f)));
    scaled.setPoolSizes(8192, 1 << 20);
    scaled.allocateBuffers();
    scaled.buildTree();
    // The translation acts first and the scale second: -1 goes to 0 and 0 goes to 20. The result
    // is the cube of the first build, hence the same count.
    EXPECT_EQ(scaled.numCentroids(), 5768);
    CADMO_GL_CHECK_ERROR;
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  // 75776 bytes are 296 nodes of 256 bytes, one for each root cell on the surface: 8 cubed less 6
  // cubed is 512 - 216 = 296.
  EXPECT_NE(child.errors.find("allocated node memory = 75776 bytes\n"), std::string::npos) << child.errors;
  EXPECT_NE(child.errors.find("m_NumCentroids = 5768\n"), std::string::npos) << child.errors;
}

TEST(LibCellTex, UpdateTurnsAccumulatorsIntoRecords)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 20, 20, 20), 1.0f, {});
    cells.setPoolSizes(16, 1 << 16);
    cells.allocateBuffers();
    // Record 0 belongs to no centroid; 1 has no point; 2 has two points
    // spread in x and y; 3 has one point; 4 and 5 have points spread
    // crosswise, 6 has points in a line with the previous position.
    std::vector<int> accum(7 * 11, 0);
    // An accumulator record has 11 integers: three position sums in steps of 1/65536, the number
    // of points, six sums describing the spread, and one for the distance.
    auto set = [&](int record, std::vector<int> values) {
      for (size_t i = 0; i < values.size(); ++i)
        accum[size_t(record * 11) + i] = values[i];
    };
    set(2, {32768, 65536, 98304, 2, 655, 655, 0, 0, 0, 0, 6553});
    set(3, {6553, 6553, 6553, 1, 0, 0, 0, 0, 0, 0, 0});
    set(4, {0, 0, 0, 3, 0, 655, 655, 0, 0, 0, 0});
    set(5, {0, 0, 0, 3, 655, 0, 655, 0, 0, 0, 0});
    set(6, {0, 0, 0, 3, 655, 655, 0, 655, 0, 0, 0});
    cellTest::writeCells(cells.accumBuffer(), accum);
    // The output is filled with 7 beforehand, so a record that the pass writes as zero can be told
    // from one it never touched.
    cellTest::writeCells(cells.centroidsBuffer(), std::vector<float>(8 * 7, 7.0f));
    // This stands in for buildTree, which would otherwise set the count. The count leaves out the
    // reserved record 0, so 6 makes the pass cover records 0 to 6.
    cells.setNumCentroids(6);
    cells.updateCentroids();
    const std::vector<float> out = cellTest::readCells<float>(cells.centroidsBuffer(), 8 * 7);
    auto record = [&](int r) { return std::vector<float>(out.begin() + r * 7, out.begin() + r * 7 + 7); };
    EXPECT_EQ(record(0), std::vector<float>(7, 0.0f));
    EXPECT_EQ(record(1), std::vector<float>(7, 0.0f));
    const std::vector<float> r2 = record(2);
    // Sum over count over 65536: 32768 / 2 / 65536 = 0.25. The points spread in x and y but not in
    // z, so the fitted normal is the z axis.
    EXPECT_FLOAT_EQ(r2[0], 0.25f);
    EXPECT_FLOAT_EQ(r2[1], 0.5f);
    EXPECT_FLOAT_EQ(r2[2], 0.75f);
    EXPECT_EQ(r2[3], 0.0f);
    EXPECT_EQ(r2[4], 0.0f);
    EXPECT_FLOAT_EQ(r2[5], 1.0f);
    EXPECT_NEAR(r2[6], 1.99982f, 1e-5);
    // One point: the position moves onto it, no plane can be fitted.
    const std::vector<float> r3 = record(3);
    // 6553 / 65536 is 0.09999, not quite 0.1, because the fixed-point value was cut to a whole
    // number.
    EXPECT_NEAR(r3[0], 0.1f, 1e-4);
    EXPECT_EQ(std::vector<float>(r3.begin() + 3, r3.end()), std::vector<float>(4, 0.0f));
    EXPECT_FLOAT_EQ(record(4)[3], 1.0f);
    EXPECT_FLOAT_EQ(record(5)[4], 1.0f);
    // Points in a line fit no plane: no normal, never NaN.
    for (int k = 3; k < 6; ++k)
      EXPECT_EQ(record(6)[size_t(k)], 0.0f) << k;
    // Records past the count are left alone.
    EXPECT_EQ(record(7), std::vector<float>(7, 7.0f));
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTex, AnExhaustedPoolIsReportedBeforeAnyRecordIsUsed)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(SmallCase)});
    // Record 0 is reserved, so a pool of 3 has room for two centroids while the points need three.
    cells.setPoolSizes(3, 1 << 16);
    cells.allocateBuffers();
    EXPECT_EQ(fatalOf([&] { cells.buildTree(); }), "[LibCellTex] centroid pool exhausted: 3 centroids, at most 2");
    EXPECT_EQ(cells.numCentroids(), 0);
    Cadmo::Memory::Array::Array<CentroidRecord> records;
    m4x4f unitToBox;
    float scale = 0.0f;
    cells.readCentroids(records, unitToBox, scale);
    EXPECT_EQ(records.size(), 0u);

    // A node pool with room for the root and one node: two are needed.
    LibCellTex nodes(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(SmallCase)});
    // The root takes 512 x 4 = 2048 bytes and one node 64 x 4 = 256.
    nodes.setPoolSizes(64, 2048 + 256);
    nodes.allocateBuffers();
    // rfind with position 0 tests whether the message starts with this text, leaving the figures
    // behind it open.
    EXPECT_EQ(fatalOf([&] { nodes.buildTree(); }).rfind("[LibCellTex] node pool exhausted: ", 0), 0u);
    EXPECT_EQ(nodes.numCentroids(), 0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTex, TheRenderTargetGrowsNeverShrinksAndPassesEndOnTheWindow)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 1.0f, {cellTest::pointBuffer(SmallCase)});
    EXPECT_EQ(cells.renderTargetWidth(), 1024u);
    // The window's framebuffer is asked for rather than taken to be 0. Each pass has to leave it
    // bound, or later drawing would go to the internal render target.
    const GLint window = GLint(SimpleUI::windowFramebuffer());
    cells.setPoolSizes(64, 1 << 16);
    cells.allocateBuffers();
    EXPECT_EQ(cellTest::currentFramebuffer(), window);
    cells.buildTree();
    EXPECT_EQ(cellTest::currentFramebuffer(), window);
    cells.updateCentroids();
    EXPECT_EQ(cellTest::currentFramebuffer(), window);
    EXPECT_EQ(cells.renderTargetWidth(), 1024u);

    // 1,100,000 cells need a 1050 pixels wide pass; the cell after them stays.
    Cadmo::GLHelpers::GLTexBuffer big(1100001 * 4, GL_R32I);
    // The extra last cell is a sentinel: it shows whether a pass that does not fill its last row
    // writes beyond the requested size.
    cellTest::writeCells(big, std::vector<int>(1100001, 5));
    cells.clearBuffer(big, 1100000 * 4);
    EXPECT_EQ(cells.renderTargetWidth(), 1050u);
    EXPECT_EQ(cellTest::currentFramebuffer(), window);
    const std::vector<int> values = cellTest::readCells<int>(big, 1100001);
    EXPECT_EQ(std::count(values.begin(), values.end(), 0), 1100000);
    EXPECT_EQ(values.back(), 5);

    // Small passes after the big one must reuse the wider target instead of going back to 1024.
    cells.clearBuffer(big, 40);
    cells.updateCentroids();
    EXPECT_EQ(cells.renderTargetWidth(), 1050u);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(LibCellTex, DefaultPoolsHoldAMillionRecordsAndThirtyTwoMebibytesOfNodes)
{
  GL_CHILD([] {
    LibCellTex cells(box(0, 0, 0, 1, 1, 1), 3.0f, {cellTest::pointBuffer(SmallCase)});
    cells.allocateBuffers();
    // 33554432 is 32 x 1024 x 1024. The other two are a million records of 7 floats (28 bytes) and
    // of 11 integers (44 bytes).
    EXPECT_EQ(cells.treeBuffer().size(), 33554432u);
    EXPECT_EQ(cells.centroidsBuffer().size(), 28000000u);
    EXPECT_EQ(cells.accumBuffer().size(), 44000000u);
    EXPECT_EQ(cells.treeBuffer().size() + cells.centroidsBuffer().size() + cells.accumBuffer().size(), 105554432u);
    // Density 3: a root of 32,768 cells over a 128-cell finest grid, where
    // the points 0.52 and 0.55 no longer share a leaf cell with 0.5.
    cells.buildTree();
    EXPECT_EQ(cells.numCentroids(), 4);
    Cadmo::Memory::Array::Array<CentroidRecord> records;
    m4x4f unitToBox;
    float scale = 0.0f;
    cells.readCentroids(records, unitToBox, scale);
    std::set<int> columns;
    for (const CentroidRecord &r : records)
      columns.insert(int(r.position[0] * 128));
    // On 128 cells the unit positions 0.31, 0.5, 0.519 and 0.5475 give 39.7, 64, 66.4 and 70.1,
    // which truncate to these four columns.
    EXPECT_EQ(columns, (std::set<int>{39, 64, 66, 70}));
    CADMO_GL_CHECK_ERROR;
  });
}
