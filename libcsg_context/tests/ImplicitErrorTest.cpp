// Failed primitives: the report to the scene script that made them, and the
// answer of updateBoxes.
#include "ContextTestSupport.h"

#include "CSGTree_script.h"
#include "ScriptHost.h"

using namespace csgContextTest;

TEST_F(ContextTest, FailedPrimitiveOfAScriptIsReportedWithItsLine)
{
  Script::HostRef host(new ScriptHost(nullptr));
  // The holder made on the next line owns the node; the raw pointer stays usable because root
  // lives to the end of the test.
  CSGTree_script *node = new CSGTree_script("scene.lua", host);
  Holder root(node);
  Holder bad = failingLeaf("E");
  // The child is put in by hand, so no script has to run. The line is then registered for the very
  // node object that fails, since the report looks it up by node.
  node->getChild(0) = brush(unite(unitLeaf(), bad), 0);
  node->script().setNodeLine(bad, 5);

  CSGProcessingContext c;
  c.m_Root = root;
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 2u);
  // Uploading alone tells the script nothing about the failure; reportImplicitError does that.
  EXPECT_FALSE(node->script().hasErrors());

  ::testing::internal::CaptureStderr();
  const bool failed = c.reportImplicitError(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed);
  EXPECT_NE(err.find("[implicit] GLSL error from implicit referenced in line 5:\nE"), std::string::npos) << err;
  EXPECT_TRUE(node->script().hasErrors());
  EXPECT_EQ(node->script().errorLine(), 5);
  EXPECT_EQ(node->script().errorMessage(), "[implicit] GLSL error from implicit referenced in line 5:\nE");
  EXPECT_TRUE(node->hasErrors());

  ::testing::internal::CaptureStderr();
  // Returns true because a primitive failed, but prints nothing: reporting is left to the call
  // above.
  EXPECT_TRUE(c.updateBoxes());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ContextTest, FailedPrimitiveWithoutScriptPrintsNothing)
{
  CSGProcessingContext c;
  c.m_Root = unite(unitLeaf(), failingLeaf("E"));
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ::testing::internal::CaptureStderr();
  // The result tells that a primitive failed, whether or not the root can receive the report.
  EXPECT_TRUE(c.reportImplicitError(true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(c.updateBoxes());

  // Nothing failed: false, and boxes can be computed.
  c.m_Root = unitLeaf();
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_FALSE(c.reportImplicitError(true));
  EXPECT_FALSE(c.updateBoxes());
}

TEST_F(ContextTest, ScriptNodeBeforeItsFirstRunHasNothingToDraw)
{
  Script::HostRef host(new ScriptHost(nullptr));
  CSGProcessingContext c;
  c.m_Root = Holder(new CSGTree_script("scene.lua", host));
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_TRUE(c.m_Primitives.empty());
  // Nothing below: still a valid expression.
  EXPECT_EQ(c.buildCSGExpression(0), "false");
  // True here means that there was nothing to box, not that something failed; the next line tells
  // the two cases apart.
  EXPECT_TRUE(c.updateBoxes());
  EXPECT_FALSE(c.reportImplicitError(true));
}
