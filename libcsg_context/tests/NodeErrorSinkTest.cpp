// Failed primitives reported to the scene's source through NodeErrorSink: any
// root node implementing it hears of them (no script runtime involved), and
// the live sources' lookup gives the line when the root is no source.
#include "ContextTestSupport.h"

#include "NodeErrorSink.h"

#include "Cadmo/Errors/Fatal.h"

using namespace csgContextTest;

namespace {

// A scene source that is not a script: one child, one node with a line.
struct RecordingSource : public CSGTree, public NodeErrorSink
{
  int getNumChildren() const override { return 1; }
  Holder &getChild(int i) override { return m_Child; }
  int32_t nodeLine(const Holder &node) const override { return node.raw() == m_Lined.raw() ? 12 : -1; }
  void markFailed() override { ++m_Failed; }
  void reportNodeError(const Holder &node, const std::string &message) override
  {
    m_Reports.push_back(std::to_string(nodeLine(node)) + "|" + message);
  }

  Holder m_Child;
  Holder m_Lined;
  int m_Failed = 0;
  std::vector<std::string> m_Reports;
};

std::string fatalOf(const CSGProcessingContext &c)
{
  try {
    c.throwImplicitError();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "no error";
}

int32_t lineSeven(const CSGTree::Holder &) { return 7; }

} // namespace

TEST_F(ContextTest, FailedPrimitivesAreReportedToTheRootsSink)
{
  RecordingSource *source = new RecordingSource;
  Holder root(source);
  Holder bad = failingLeaf("E");
  source->m_Child = brush(unite(unitLeaf(), bad), 0);
  source->m_Lined = bad;

  CSGProcessingContext c;
  c.m_Root = root;
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  ASSERT_EQ(c.m_Primitives.size(), 2u);

  // Without report: marked as failed, nothing shown.
  EXPECT_TRUE(c.reportImplicitError(false));
  EXPECT_EQ(source->m_Failed, 1);
  EXPECT_TRUE(source->m_Reports.empty());

  EXPECT_TRUE(c.reportImplicitError(true));
  EXPECT_EQ(source->m_Failed, 2);
  ASSERT_EQ(source->m_Reports.size(), 1u);
  EXPECT_EQ(source->m_Reports[0], "12|[implicit] GLSL error from implicit referenced in line 12:\nE");

  EXPECT_EQ(fatalOf(c), "[implicit] GLSL error from implicit referenced in line 12:\nE");
}

TEST_F(ContextTest, WithoutASinkAtTheRootTheLiveSourcesGiveTheLine)
{
  CSGProcessingContext c;
  c.m_Root = unite(unitLeaf(), failingLeaf("F"));
  TestFactories f;
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));

  NodeErrorSink::setLineLookup(nullptr);
  EXPECT_EQ(fatalOf(c), "[implicit] GLSL error from implicit:\nF");
  NodeErrorSink::setLineLookup(&lineSeven);
  EXPECT_EQ(fatalOf(c), "[implicit] GLSL error from implicit referenced in line 7:\nF");
  NodeErrorSink::setLineLookup(nullptr);

  // Nothing failed: nothing thrown.
  c.m_Root = unitLeaf();
  ASSERT_TRUE(c.uploadPrimitiveTables(f.table));
  EXPECT_EQ(fatalOf(c), "no error");
}
