// The infillers through the toolpath processor: the set-up creates them with
// the installed creation, the layers prepare them and fill infill nodes with
// backtracking tours, and the end of the run releases them.
#include <gtest/gtest.h>

#include <vector>

#include "HierarchicalInfiller_fdm.h"
#include "PathType.h"
#include "ProgressiveInfiller_fdm.h"
#include "ToolpathTestSupport.h"

namespace {

using toolpath_test::rect;

// The toolpath fixture supplies metrics, slices and the processor, so each test only describes its
// part and then drives the run by hand.
class InfillerSetUpTest : public ::testing::Test, public toolpath_test::Fixture
{
protected:
  InfillerSetUpTest() : toolpath_test::Fixture("infiller_set_up") {}
};

// Every path of the tree below 'node' whose type has 'type'.
void collect(const ToolpathNode::Ptr &node, uint32_t type, std::vector<Path::Ptr> &out)
{
  for (const Path::Ptr &path : node->paths) {
    // The type is tested as a bit mask, so a path counts as soon as it shares one bit with the
    // wanted type. Matches are appended and the list is not cleared, which lets the caller gather
    // several roots into one vector.
    if ((uint32_t(path->m_Type) & type) != 0) {
      out.push_back(path);
    }
  }
  for (const ToolpathNode::Ptr &child : node->children) {
    collect(child, type, out);
  }
}

TEST_F(InfillerSetUpTest, TheRunCreatesPreparesAndUsesTheInfillers)
{
  m_Metrics->brush(0).infill_type = 0;          // Automatic
  m_Metrics->brush(0).infill_type_fallback = 2; // Cubic
  m_Metrics->brush(0).infill_percentage = 20.0f;
  // With all cover thicknesses at zero, the four slices of 0.2 mm ask for no covers that could
  // take the place of the infill looked for below.
  m_Metrics->brushes[0].cover_thickness_mm = 0.0f;
  m_Metrics->brushes[0].cover_thickness_top_mm = 0.0f;
  m_Metrics->brushes[0].cover_thickness_bottom_mm = 0.0f;
  uniformSlices(4, 0.2, {{0, {rect(0, 0, 20, 20)}}});
  auto p = processor();
  ToolpathProcessingState *state = setup(*p);
  // An assertion that stops the test, because the at(0) lookups below would throw on an empty map.
  ASSERT_EQ(p->m_InfillersPerBrush.size(), 1u);
  EXPECT_NE(dynamic_cast<ProgressiveInfiller_fdm *>(p->m_InfillersPerBrush.at(0).get()), nullptr);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(p->m_FallbackInfillersPerBrush.at(0).get()), nullptr);
  // Primary and fallback infiller must be two objects. The casts to void pointers compare bare
  // addresses, whatever the pointer types are.
  EXPECT_NE(static_cast<void *>(p->m_FDMInfillersPerBrush.at(0)),
            static_cast<void *>(p->m_FDMFallbackInfillersPerBrush.at(0)));

  int steps = 0;
  // The counter ends the loop after 100000 unfinished steps, so a run that never reports its end
  // cannot hang the test.
  while (!p->step(*state) && ++steps < 100000) {
  }
  std::vector<Path::Ptr> infill;
  for (const ToolpathNode::Ptr &root : state->roots) {
    if (!root.isNull()) {
      collect(root, PathType::e_Infill, infill);
    }
  }
  for (const Layer::Ptr &layer : p->m_OutputLayers) {
    if (!layer.isNull()) {
      for (const Path::Ptr &path : layer->getPaths()) {
        if ((uint32_t(path->m_Type) & PathType::e_Infill) != 0) {
          infill.push_back(path);
        }
      }
    }
  }
  // An empty list would let the loop over the flows pass without checking a single path.
  ASSERT_FALSE(infill.empty());
  bool backtracks = false;
  for (const Path::Ptr &path : infill) {
    ASSERT_EQ(path->flow().size(), path->outline().size());
    for (float f : path->flow()) {
      // A flow of exactly zero marks a stretch travelled without extruding, which is how a
      // backtrack shows up; one such value in any path is enough.
      backtracks = backtracks || f == 0.0f;
    }
  }
  EXPECT_TRUE(backtracks);
  // The timings are captured and dropped to keep them out of the test's output. This call also
  // releases the infillers, so it has to follow every check that looks into them.
  testing::internal::CaptureStdout();
  p->printTimings(state);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(p->m_InfillersPerBrush.empty());
}

} // namespace
