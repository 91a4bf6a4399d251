// The FDM infiller wrappers and their creation per infill type: the dense
// check, the child nodes and tours made from the outline groups, and the
// types whose infillers are not available.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "FDMInfillerFills.h"
#include "HierarchicalInfiller_fdm.h"
#include "InfillerTestSupport.h"
#include "PathType.h"
#include "ProgressiveInfiller_fdm.h"
#include "ToolpathProcessor.h"

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Paths;
using infiller_test::square;

// A hierarchical wrapper whose generator answers fixed groups.
class ScriptedHierarchical : public HierarchicalInfiller_fdm
{
public:
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &groups) override
  {
    ++calls;
    groups = answer;
    return result;
  }
  OutlineGroups answer;
  bool result = true;
  int calls = 0;
};

class ScriptedProgressive : public ProgressiveInfiller_fdm
{
public:
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &groups) override
  {
    ++calls;
    groups = answer;
    return false;
  }
  OutlineGroups answer;
  int calls = 0;
};

class FDMInfillerWrappersTest : public infiller_test::InfillerTest
{
protected:
  FDMInfillerWrappersTest() { m_Metrics->brushes[0].infill_extruder = 0; }

  ToolpathNode::Ptr node()
  {
    ToolpathNode::Ptr n(new ToolpathNode);
    n->type = PathType::e_Infill;
    n->brush = 0;
    n->extruder = 2;
    n->index = 1;
    n->surface = m_Region;
    return n;
  }
  bool fill(FDMInfiller &infiller, const ToolpathNode::Ptr &n, float z = 1.0f)
  {
    return infiller.fillLayer(4, z, 0.2, 0, n, &n->surface);
  }

  Paths m_Region = {square(0, 0, 10000, 10000)};
  Infiller::OutlineGroups m_Three = {{{IntPoint(0, 0), IntPoint(100, 0)}},
                                     {},
                                     {{IntPoint(0, 10), IntPoint(50, 10)}, {IntPoint(50, 10), IntPoint(50, 90)}}};
};

TEST_F(FDMInfillerWrappersTest, DensityAboveNinetyFivePercentDeclines)
{
  ScriptedHierarchical infiller;
  infiller.setMetrics(m_Metrics.get());
  infiller.answer = m_Three;
  setDensity(96.0f);
  ToolpathNode::Ptr n = node();
  EXPECT_FALSE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 0);
  EXPECT_TRUE(n->children.empty());

  setDensity(95.0f);
  EXPECT_TRUE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 1);
  EXPECT_EQ(n->children.size(), 3u);
}

TEST_F(FDMInfillerWrappersTest, FieldDensityIsNeverDensePerLayerIsReadAtTheSliceBottom)
{
  setDensity(100.0f);
  density()->field.allocate(4, 4, 4);
  EXPECT_FALSE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.0f, 0));
  density()->field.clear();
  EXPECT_TRUE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.0f, 0));

  setDensityKeys({{0.0, 20.0}, {1.0, 20.0}, {2.0, 100.0}});
  EXPECT_FALSE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.0f, 0));
  EXPECT_TRUE(FDMInfillerFills::isDenseInfill(*m_Metrics, 2.0f, 0));
  EXPECT_FALSE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.5f, 0)); // 60 %
}

TEST_F(FDMInfillerWrappersTest, EachGroupBecomesAnInfillChildInGroupOrder)
{
  ScriptedHierarchical infiller;
  infiller.setMetrics(m_Metrics.get());
  infiller.answer = m_Three;
  ToolpathNode::Ptr n = node();
  ASSERT_TRUE(fill(infiller, n));
  ASSERT_EQ(n->children.size(), 3u);
  const size_t pathsPerChild[3] = {1, 0, 1};
  for (size_t g = 0; g < 3; ++g) {
    const ToolpathNode &child = *n->children[g];
    EXPECT_EQ(child.type, uint32_t(PathType::e_Infill));
    EXPECT_EQ(child.brush, 0);
    EXPECT_EQ(child.extruder, 2);
    EXPECT_EQ(child.index, 1);
    EXPECT_EQ(child.surface, m_Region);
    EXPECT_EQ(child.paths.size(), pathsPerChild[g]) << g;
  }
  // The third group's two paths make one tour out and back.
  EXPECT_EQ(n->children[2]->paths[0]->outline().size(), 8u);
  EXPECT_TRUE(n->paths.empty());

  // A declining generator leaves no child.
  infiller.result = false;
  ToolpathNode::Ptr declined = node();
  EXPECT_FALSE(fill(infiller, declined));
  EXPECT_TRUE(declined->children.empty());
}

TEST_F(FDMInfillerWrappersTest, ProgressiveIgnoresItsGeneratorsAnswerAndFillsTheNodeItself)
{
  ScriptedProgressive infiller;
  infiller.setMetrics(m_Metrics.get());
  infiller.answer = m_Three;
  ToolpathNode::Ptr n = node();
  EXPECT_TRUE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 1);
  EXPECT_TRUE(n->children.empty());
  EXPECT_EQ(n->paths.size(), 2u);

  setDensity(99.0f);
  EXPECT_FALSE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 1);
}

TEST_F(FDMInfillerWrappersTest, AttributedPathsOfOnePointMakeNoPath)
{
  const Infiller::OutlineGroups groups = {
      {{IntPoint(5, 5)}, {IntPoint(0, 0), IntPoint(10, 0), IntPoint(10, 10)}}};
  const Infiller::VertexAttributes attributes = {{{0.3f}, {0.1f, 0.2f, 0.3f}}};
  ToolpathNode::Ptr n = node();
  FDMInfillerFills::fillGroupsWithAttributes(*m_Metrics, groups, attributes, 0, n, m_Region);
  ASSERT_EQ(n->children.size(), 1u);
  ASSERT_EQ(n->children[0]->paths.size(), 1u);
  EXPECT_EQ(n->children[0]->paths[0]->flow(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_FALSE(n->children[0]->keepOrder);
}

TEST_F(FDMInfillerWrappersTest, RealProgressiveWrapperFillsASquare)
{
  ProgressiveInfiller_fdm infiller;
  configure(infiller, v3f(0, 0, 0), v3f(10, 10, 10));
  const int32_t rect[4] = {0, 0, 10000, 10000};
  infiller.prepareLayer(4, rect, 1.0f, 0.2, 0);
  ToolpathNode::Ptr n = node();
  ASSERT_TRUE(fill(infiller, n));
  EXPECT_FALSE(n->paths.empty());
  for (const ::Path::Ptr &path : n->paths) {
    EXPECT_EQ(path->m_Type, PathType::e_Infill);
    EXPECT_EQ(path->flow().size(), path->outline().size());
  }
}

class InfillerCreationTest : public infiller_test::InfillerTest
{
protected:
  ToolpathProcessor::CreatedInfiller create(int32_t type, bool isField)
  {
    return ToolpathProcessor::createInfiller(*m_Metrics, type, isField);
  }
  std::string fatalOf(int32_t type, bool isField)
  {
    try {
      create(type, isField);
    } catch (const Cadmo::Errors::Fatal &e) {
      return e.message();
    }
    return "";
  }
};

TEST_F(InfillerCreationTest, BuiltInTypesGiveTheirWrappers)
{
  const auto automatic = create(0, false);
  EXPECT_NE(dynamic_cast<ProgressiveInfiller_fdm *>(automatic.infiller.get()), nullptr);
  EXPECT_EQ(static_cast<FDMInfiller *>(dynamic_cast<ProgressiveInfiller_fdm *>(automatic.infiller.get())),
            automatic.fdm);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(0, true).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(2, false).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(2, true).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<ProgressiveInfiller_fdm *>(create(1, false).infiller.get()), nullptr);
  // Infiller and fallback of one brush are distinct objects.
  EXPECT_NE(create(2, false).infiller.get(), create(2, false).infiller.get());
}

TEST_F(InfillerCreationTest, TypesWithoutTheirInfillerRaiseFatalNamingThem)
{
  EXPECT_NE(fatalOf(1, true).find("'Progressive'"), std::string::npos);
  EXPECT_NE(fatalOf(3, false).find("'Polyfoam'"), std::string::npos);
  EXPECT_NE(fatalOf(4, false).find("'Phasor'"), std::string::npos);
  EXPECT_NE(fatalOf(5, false).find("'Optizor'"), std::string::npos);
  EXPECT_NE(fatalOf(99, false).find("99"), std::string::npos);
}

TEST_F(InfillerCreationTest, FolderTypesRaiseFatalNamingThem)
{
  m_Assets.addShaderInfiller("ripples", "vec4 cellular(vec3 p) { return vec4(1.0); }\n");
  testing::internal::CaptureStdout();
  m_Metrics = m_Assets.makeMetrics();
  testing::internal::GetCapturedStdout();
  const int32_t type = m_Metrics->numBuiltinInfillers();
  ASSERT_TRUE(m_Metrics->isShaderInfiller(type));
  EXPECT_NE(fatalOf(type, false).find("'ripples'"), std::string::npos);
}

TEST_F(InfillerCreationTest, TheLibraryInstallsTheCreation)
{
  // Installed by this library's global object: the set-up reaches it.
  ToolpathProcessor::InfillerCreator installed = ToolpathProcessor::setInfillerCreator({});
  ASSERT_TRUE(bool(installed));
  const auto made = installed(*m_Metrics, 2, false, 0);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(made.infiller.get()), nullptr);
  ToolpathProcessor::setInfillerCreator(installed);
}

} // namespace
