// The processing and tight boxes of a scene, measured on llvmpipe: a 20 mm
// mesh cube gives a tight box of about 0 to 20 on each axis and a processing
// box 1 mm beyond the cube below and above.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "CSGTree_mesh.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <gtest/gtest.h>

namespace {

using Box = FilamentSlicer::Box;

// A service on the test's context, its start-up output kept quiet.
std::unique_ptr<FilamentSlicer> quietService(service_test::ServiceScratch &scratch)
{
  SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
  printer_test::CapturedStreams quiet(true);
  return scratch.makeService();
}

// A tetrahedron with its right angle at the origin and 10 mm legs.
CSGTree::Holder makeTetra()
{
  using Cadmo::Math::v3f;
  return makePolyhedron({v3f(0, 0, 0), v3f(10, 0, 0), v3f(0, 10, 0), v3f(0, 0, 10)},
                        {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

TEST(FilamentSlicerBoxes, MeshCubeGivesTightAndProcessingBoxes)
{
  SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
  service_test::ServiceScratch scratch("boxes");
  std::unique_ptr<FilamentSlicer> service;
  {
    printer_test::CapturedStreams quiet(true);
    service = scratch.makeService();
  }
  const CSGTree::Holder cube = makeBrush(makeBox(20.0f, 20.0f, 20.0f, false), 0);
  const auto [processing, tight] = service->computeProcessingAndTightBoxes(cube);

  // One pixel of the 256-pixel view is 20/256 mm; depths are finer.
  const float pixel = 20.0f / 256.0f;
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(tight.mins[a], 0.0f, 2.0f * pixel) << a;
    EXPECT_NEAR(tight.maxs[a], 20.0f, 2.0f * pixel) << a;
  }
  EXPECT_NEAR(processing.mins[2], -1.0f, 1e-3f);
  EXPECT_NEAR(processing.maxs[2], 21.0f, 1e-3f);
  // A square in x and y around the tight box.
  EXPECT_NEAR(processing.maxs[0] - processing.mins[0], processing.maxs[1] - processing.mins[1], 1e-3f);
  EXPECT_NEAR(processing.mins[0], tight.mins[0], 1e-3f);
  EXPECT_NEAR(processing.maxs[0], tight.maxs[0], 1e-3f);
}

} // namespace

namespace {

TEST(FilamentSlicerBoxes, DeepScenesGrowTheFragmentLists)
{
  // Eight overlapping slabs stacked in z: 16 fragments per pixel, more than
  // the lists first hold, still give the whole stack.
  SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
  service_test::ServiceScratch scratch("deep_boxes");
  std::unique_ptr<FilamentSlicer> service;
  {
    printer_test::CapturedStreams quiet(true);
    service = scratch.makeService();
  }
  std::vector<CSGTree::Holder> slabs;
  for (int i = 0; i < 8; ++i) {
    CSGTree::Holder slab = makeBox(20.0f, 20.0f, 4.0f, false);
    slab->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(0, 0, 2.0f * float(i))) * slab->transform());
    slabs.push_back(slab);
  }
  Box processing, tight;
  {
    printer_test::CapturedStreams quiet(true);
    std::tie(processing, tight) = service->computeProcessingAndTightBoxes(makeBrush(makeUnion(slabs), 0));
  }
  const float pixel = 20.0f / 256.0f;
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(tight.mins[a], 0.0f, 2.0f * pixel) << a;
    EXPECT_NEAR(tight.maxs[a], 20.0f, 2.0f * pixel) << a;
  }
  EXPECT_NEAR(tight.mins[2], 0.0f, 0.01f);
  EXPECT_NEAR(tight.maxs[2], 18.0f, 0.01f);
  EXPECT_NEAR(processing.mins[2], -1.0f, 1e-3f);
  EXPECT_NEAR(processing.maxs[2], 19.0f, 1e-3f);
}

} // namespace

namespace {

TEST(FilamentSlicerBoxes, ASceneMeasuredAgainGivesTheSameBoxesAndAChangedOneItsOwn)
{
  // The boxes of the last scene are kept for a scene with the same meshes
  // and placements; a mesh grown in place, a moved mesh or another scene are
  // measured anew.
  service_test::ServiceScratch scratch("boxes_again");
  const std::unique_ptr<FilamentSlicer> service = quietService(scratch);
  using Cadmo::Math::v3f;
  const CSGTree::Holder leaf = makeTetra();
  const auto first = service->computeProcessingAndTightBoxes(makeBrush(leaf, 0));
  // Another tree over a mesh of the same content: the very same boxes.
  const auto again = service->computeProcessingAndTightBoxes(makeBrush(makeTetra(), 0));
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(again.first.mins[a], first.first.mins[a]) << a;
    EXPECT_EQ(again.first.maxs[a], first.first.maxs[a]) << a;
    EXPECT_EQ(again.second.mins[a], first.second.mins[a]) << a;
    EXPECT_EQ(again.second.maxs[a], first.second.maxs[a]) << a;
  }
  EXPECT_NEAR(first.second.maxs[2], 10.0f, 0.1f);

  // The apex raised to 16 mm in place.
  Cadmo::Mesh::TriangleMesh &mesh = *static_cast<CSGTree_mesh &>(*leaf).mesh();
  mesh.posAt(3)[2] = 16.0f;
  mesh.computeBBox();
  const auto raised = service->computeProcessingAndTightBoxes(makeBrush(leaf, 0));
  EXPECT_NEAR(raised.second.maxs[2], 16.0f, 0.1f);
  EXPECT_NEAR(raised.first.maxs[2], 17.0f, 1e-3f);

  // Moved by 5 mm in x.
  const CSGTree::Holder moved = makeTetra();
  moved->setTransform(Cadmo::Math::translationMatrix(v3f(5, 0, 0)));
  const auto shifted = service->computeProcessingAndTightBoxes(makeBrush(moved, 0));
  EXPECT_NEAR(shifted.second.mins[0] - first.second.mins[0], 5.0f, 0.1f);
  EXPECT_NEAR(shifted.second.maxs[2], 10.0f, 0.1f);
}

} // namespace

namespace {

TEST(FilamentSlicerBoxes, MeshesGiveThePlacedCornersAndOtherScenesTheirDrawing)
{
  // A turned mesh: the box of its placed corners, exactly, and the square
  // about it; a difference is drawn and measured to its pixels.
  service_test::ServiceScratch scratch("exact_boxes");
  const std::unique_ptr<FilamentSlicer> service = quietService(scratch);
  using Cadmo::Math::v3f;
  const CSGTree::Holder tetra = makeTetra();
  // A quarter turn about z and a move: (x, y, z) -> (4 - y, 2 + x, 1 + z).
  tetra->setTransform(Cadmo::Math::m4x4f(0, -1, 0, 4, 1, 0, 0, 2, 0, 0, 1, 1, 0, 0, 0, 1));
  const auto [processing, tight] = service->computeProcessingAndTightBoxes(makeBrush(tetra, 0));
  const float want[2][3] = {{-6, 2, 1}, {4, 12, 11}};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(tight.mins[a], want[0][a]) << a;
    EXPECT_EQ(tight.maxs[a], want[1][a]) << a;
  }
  EXPECT_NEAR(processing.mins[0], -6.0f, 1e-5f);
  EXPECT_NEAR(processing.maxs[1], 12.0f, 1e-5f);
  EXPECT_NEAR(processing.mins[2], 0.0f, 1e-5f);
  EXPECT_NEAR(processing.maxs[2], 12.0f, 1e-5f);

  // The cube without its upper half: only drawing finds the top at 10 mm.
  CSGTree::Holder upper = makeBox(30.0f, 30.0f, 20.0f, false);
  upper->setTransform(Cadmo::Math::translationMatrix(v3f(-5, -5, 10)) * upper->transform());
  const auto cut = service->computeProcessingAndTightBoxes(
      makeBrush(makeDifference({makeBox(20.0f, 20.0f, 20.0f, false), upper}), 0));
  EXPECT_NEAR(cut.second.maxs[2], 10.0f, 0.01f);
  EXPECT_NEAR(cut.first.maxs[2], 31.0f, 1e-3f);
}

} // namespace
