// The FDM infiller wrappers and their creation per infill type: the dense
// check, the child nodes and tours made from the outline groups, and the
// types whose infillers are not available.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "CellularInfillerBase_fdm.h"
#include "CustomInfiller_fdm.h"
#include "FDMInfillerFills.h"
#include "FromImageLabelInfiller_fdm.h"
#include "PhasorPlateInfiller_fdm.h"
#include "PolyFoamInfiller_fdm.h"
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
    // Counting the calls lets a test tell a wrapper that declined before asking its generator from
    // one that asked and got nothing.
    ++calls;
    groups = answer;
    return result;
  }
  OutlineGroups answer;
  bool result = true;
  int calls = 0;
};

// The generator hands over its groups and still returns false, so a test can see whether the
// wrapper heeds that result.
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

// The cellular and shader wrappers with fixed groups (no GL involved).
template <class T_Wrapper> class Scripted : public T_Wrapper
{
public:
  // Forwards its arguments to the wrapper, so that one template serves both a wrapper built from
  // nothing and one that needs its folder.
  template <class... T_Args> explicit Scripted(T_Args &&...args) : T_Wrapper(std::forward<T_Args>(args)...) {}
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, Infiller::OutlineGroups &groups) override
  {
    ++calls;
    groups = answer;
    return result;
  }
  Infiller::OutlineGroups answer;
  bool result = true;
  int calls = 0;
};

class FDMInfillerWrappersTest : public infiller_test::InfillerTest
{
protected:
  // The brush's extruder is 0 while node() uses 2, so a child that shows 2 took it from its parent
  // node and not from the brush.
  FDMInfillerWrappersTest() { m_Metrics->brushes[0].infill_extruder = 0; }

  // Copies m_Region when called, so a test that wants another region must assign it before it
  // makes the node.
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
    // The surface passed on is the node's own, not m_Region. Slice 4, thickness 0.2 and brush 0
    // are fixed, and only the height can vary.
    return infiller.fillLayer(4, z, 0.2, 0, n, &n->surface);
  }

  Paths m_Region = {square(0, 0, 10000, 10000)};
  // The empty group in the middle shows whether later groups keep their position. The two paths of
  // the last group share the end (50, 10), so they can be joined.
  Infiller::OutlineGroups m_Three = {{{IntPoint(0, 0), IntPoint(100, 0)}},
                                     {},
                                     {{IntPoint(0, 10), IntPoint(50, 10)}, {IntPoint(50, 10), IntPoint(50, 90)}}};
};

// The limit itself still counts as sparse: 96 % is declined and 95 % is filled.
TEST_F(FDMInfillerWrappersTest, DensityAboveNinetyFivePercentDeclines)
{
  ScriptedHierarchical infiller;
  infiller.setMetrics(m_Metrics.get());
  infiller.answer = m_Three;
  setDensity(96.0f);
  ToolpathNode::Ptr n = node();
  EXPECT_FALSE(fill(infiller, n));
  // The density check comes before the generator is asked, so a dense layer costs no generation.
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
  // An allocated field overrides the plain 100 % set above, because density then varies from place
  // to place. Clearing the field brings the plain value back.
  density()->field.allocate(4, 4, 4);
  EXPECT_FALSE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.0f, 0));
  density()->field.clear();
  EXPECT_TRUE(FDMInfillerFills::isDenseInfill(*m_Metrics, 1.0f, 0));

  // The keys pair a height with a percentage, and values between two keys are interpolated: z =
  // 1.5 lies halfway between 20 % and 100 %, which gives 60 % and is not dense.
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
  // The empty group still gets a child, with no path in it, so child index and group index stay
  // equal. The third group counts one path because its two inputs are joined.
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
  // The tours go to the children, and the parent node gets none of its own.
  EXPECT_TRUE(n->paths.empty());

  // A declining generator leaves no child.
  infiller.result = false;
  // A new node is needed here, since the earlier one already has three children and could not show
  // that none was added.
  ToolpathNode::Ptr declined = node();
  EXPECT_FALSE(fill(infiller, declined));
  EXPECT_TRUE(declined->children.empty());
}

TEST_F(FDMInfillerWrappersTest, CellularAndShaderWrappersMakeOneChildPerGroup)
{
  m_Assets.writeFile("korvan-infillers/s/shader.glsl", "vec4 cellular(vec3 p) { return vec4(1.0); }\n");
  Scripted<VaryingInfiller_fdm> varying;
  Scripted<CustomInfiller_fdm> custom(m_Assets.assetFolder() + "/korvan-infillers/s");
  varying.setMetrics(m_Metrics.get());
  custom.setMetrics(m_Metrics.get());
  varying.answer = custom.answer = m_Three;
  // The two wrappers have unrelated concrete types, so the loop reaches them through their common
  // FDMInfiller base.
  for (FDMInfiller *wrapper : {static_cast<FDMInfiller *>(&varying), static_cast<FDMInfiller *>(&custom)}) {
    setDensity(20.0f);
    ToolpathNode::Ptr n = node();
    ASSERT_TRUE(fill(*wrapper, n));
    ASSERT_EQ(n->children.size(), 3u);
    for (const ToolpathNode::Ptr &child : n->children) {
      EXPECT_EQ(child->type, PathType::e_Infill);
      EXPECT_EQ(child->surface, m_Region);
    }
    EXPECT_TRUE(n->children[1]->paths.empty());
    setDensity(96.0f);
    EXPECT_FALSE(fill(*wrapper, node()));
  }
  // Each wrapper was filled twice in the loop, at 20 % and at 96 %. One call each means the dense
  // layer was declined before the generator was asked.
  EXPECT_EQ(varying.calls, 1);
  EXPECT_EQ(custom.calls, 1);
  setDensity(20.0f);
  varying.result = false;
  ToolpathNode::Ptr declined = node();
  EXPECT_FALSE(fill(varying, declined));
  EXPECT_TRUE(declined->children.empty());
}

// The image-label wrapper plans the prepared pattern into the node itself,
// cut at the region; the generator is not asked.
TEST_F(FDMInfillerWrappersTest, ImageLabelWrapperClipsThePreparedPatternToTheRegion)
{
  const std::string folder = m_Assets.assetFolder() + "/korvan-infillers/halves";
  std::filesystem::create_directories(folder);
  Cadmo::Image::ImageRGB image(100, 100, 0);
  for (uint32_t y = 0; y < 100; ++y) {
    // The right half of the image becomes blue and the left half stays black, so the picture has a
    // straight colour edge along y and lines can be expected in that direction.
    for (uint32_t x = 50; x < 100; ++x) {
      image.pixel(x, y) = Cadmo::Image::ImageRGB::Pixel(0, 0, 255);
    }
  }
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save((folder + "/cells.png").c_str(), image);
  FromImageLabelInfiller_fdm infiller(folder);
  configure(infiller, v3f(0, 0, 0), v3f(10, 10, 10));
  // The region is smaller than the 10 mm part on all four sides, so a pattern left uncut would
  // show up outside 2500 to 7500. It has to be set before node() copies it.
  m_Region = {square(2500, 2500, 7500, 7500)};
  ToolpathNode::Ptr n = node();
  ASSERT_TRUE(fill(infiller, n));
  EXPECT_TRUE(n->children.empty());
  ASSERT_FALSE(n->paths.empty());
  size_t points = 0;
  for (const ::Path::Ptr &path : n->paths) {
    EXPECT_EQ(path->m_Type, PathType::e_Infill);
    for (const v2i &p : path->outline()) {
      EXPECT_GE(p[0], 2500);
      EXPECT_LE(p[0], 7500);
      EXPECT_GE(p[1], 2500);
      EXPECT_LE(p[1], 7500);
      // Lines along y at j + 0.5 mm (tile shifts are truncated: within a unit).
      const int32_t phase = (p[0] - 500) % 1000;
      EXPECT_TRUE(phase == 0 || phase == 999) << p[0];
      ++points;
    }
  }
  // Without this count the checks in the loop would also pass if the paths held no points.
  EXPECT_GT(points, 0u);
  setDensity(96.0f);
  EXPECT_FALSE(fill(infiller, node()));
}

TEST_F(FDMInfillerWrappersTest, ImageLabelWrapperOfOneColourHandlesTheLayerWithoutLines)
{
  const std::string folder = m_Assets.assetFolder() + "/korvan-infillers/plain";
  std::filesystem::create_directories(folder);
  const Cadmo::Image::ImageRGB image(20, 20, 90);
  Cadmo::Image::ImageFormatManager::instance().getPlugin("png")->save((folder + "/cells.png").c_str(), image);
  FromImageLabelInfiller_fdm infiller(folder);
  configure(infiller, v3f(0, 0, 0), v3f(10, 10, 10));
  ToolpathNode::Ptr n = node();
  // One colour has no edge between labels, so there is nothing to draw. That still counts as a
  // filled layer and not as a decline, hence true with an empty node.
  EXPECT_TRUE(fill(infiller, n));
  EXPECT_TRUE(n->paths.empty());
  EXPECT_TRUE(n->children.empty());
}

TEST_F(FDMInfillerWrappersTest, ProgressiveIgnoresItsGeneratorsAnswerAndFillsTheNodeItself)
{
  ScriptedProgressive infiller;
  infiller.setMetrics(m_Metrics.get());
  infiller.answer = m_Three;
  ToolpathNode::Ptr n = node();
  // The result is true although the scripted generator returned false, so the return value of this
  // wrapper does not say whether the generator succeeded.
  EXPECT_TRUE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 1);
  EXPECT_TRUE(n->children.empty());
  // The first group gives one tour and the joined pair of the third group gives another. The empty
  // group adds nothing, and both tours sit in the node itself instead of in children.
  EXPECT_EQ(n->paths.size(), 2u);

  setDensity(99.0f);
  // The node still has its two paths from the fill before, so the evidence for the early decline
  // is the return value and the unchanged call count.
  EXPECT_FALSE(fill(infiller, n));
  EXPECT_EQ(infiller.calls, 1);
}

TEST_F(FDMInfillerWrappersTest, AttributedPathsOfOnePointMakeNoPath)
{
  const Infiller::OutlineGroups groups = {
      {{IntPoint(5, 5)}, {IntPoint(0, 0), IntPoint(10, 0), IntPoint(10, 10)}}};
  // The attributes mirror the nesting of the groups: group, then path, then one value per point.
  // Both must have the same shape for a value to reach its point.
  const Infiller::VertexAttributes attributes = {{{0.3f}, {0.1f, 0.2f, 0.3f}}};
  ToolpathNode::Ptr n = node();
  FDMInfillerFills::fillGroupsWithAttributes(*m_Metrics, groups, attributes, 0, n, m_Region);
  ASSERT_EQ(n->children.size(), 1u);
  ASSERT_EQ(n->children[0]->paths.size(), 1u);
  // The values become the flow of the path. Dropping the one-point path must not shift them: the
  // second path keeps its own three values and does not pick up the 0.3 of the first.
  EXPECT_EQ(n->children[0]->paths[0]->flow(), (std::vector<float>{0.1f, 0.2f, 0.3f}));
  EXPECT_FALSE(n->children[0]->keepOrder);
}

TEST_F(FDMInfillerWrappersTest, RealProgressiveWrapperFillsASquare)
{
  ProgressiveInfiller_fdm infiller;
  configure(infiller, v3f(0, 0, 0), v3f(10, 10, 10));
  const int32_t rect[4] = {0, 0, 10000, 10000};
  // Slice, height, thickness and brush are the same as those fill() passes on, because the layer
  // is prepared for exactly the call that follows. configure has to come before this.
  infiller.prepareLayer(4, rect, 1.0f, 0.2, 0);
  ToolpathNode::Ptr n = node();
  ASSERT_TRUE(fill(infiller, n));
  EXPECT_FALSE(n->paths.empty());
  for (const ::Path::Ptr &path : n->paths) {
    EXPECT_EQ(path->m_Type, PathType::e_Infill);
    // Flow is stored per point, so both lists must have equal length.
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
  // Turns the error into its text so that tests can compare it. An exception of another type is
  // not caught here and fails the test.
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
  // The result carries two pointers, one to the infiller and one to its FDMInfiller side. Both
  // must lead to the same object, so the comparison goes through the concrete type, which has both
  // as bases.
  EXPECT_EQ(static_cast<FDMInfiller *>(dynamic_cast<ProgressiveInfiller_fdm *>(automatic.infiller.get())),
            automatic.fdm);
  // Type 0 picks by the density: the progressive wrapper for a plain value and the hierarchical
  // one for a field. Type 2 is hierarchical in both cases.
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(0, true).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(2, false).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(create(2, true).infiller.get()), nullptr);
  EXPECT_NE(dynamic_cast<ProgressiveInfiller_fdm *>(create(1, false).infiller.get()), nullptr);
  const auto foam = create(3, false);
  auto *polyFoam = dynamic_cast<PolyFoamInfiller_fdm *>(foam.infiller.get());
  ASSERT_NE(polyFoam, nullptr);
  EXPECT_EQ(static_cast<FDMInfiller *>(polyFoam), foam.fdm);
  EXPECT_EQ(polyFoam->numPasses(), 1);
  EXPECT_NE(dynamic_cast<PolyFoamInfiller_fdm *>(create(3, true).infiller.get()), nullptr);
  // Infiller and fallback of one brush are distinct objects.
  EXPECT_NE(create(2, false).infiller.get(), create(2, false).infiller.get());
}

TEST_F(InfillerCreationTest, TypesWithoutTheirInfillerRaiseFatalNamingThem)
{
  EXPECT_NE(fatalOf(99, false).find("99"), std::string::npos);
}

TEST_F(InfillerCreationTest, PhasorIsThePhasorPlateInfiller)
{
  // Type 4 gives the same class with and without a field, unlike types 0 and 1.
  for (bool isField : {false, true}) {
    const auto made = create(4, isField);
    auto *phasor = dynamic_cast<PhasorPlateInfiller_fdm *>(made.infiller.get());
    ASSERT_NE(phasor, nullptr);
    EXPECT_EQ(static_cast<FDMInfiller *>(phasor), made.fdm);
    EXPECT_EQ(phasor->numPasses(), 1);
  }
}

TEST_F(InfillerCreationTest, ProgressiveWithAPaintedPercentageIsTheVaryingInfiller)
{
  // Without a field the same type 1 gives the progressive wrapper, so the flag alone decides here.
  const auto made = create(1, true);
  auto *varying = dynamic_cast<VaryingInfiller_fdm *>(made.infiller.get());
  ASSERT_NE(varying, nullptr);
  EXPECT_EQ(static_cast<FDMInfiller *>(varying), made.fdm);
  EXPECT_EQ(varying->numPasses(), 3);
}

// A folder with "shader.glsl" is a shader infiller; one with only
// "cells.png" an image-label infiller, also when its shader is gone; one with
// neither fails with the image-label infiller's error.
TEST_F(InfillerCreationTest, FolderTypesAreShaderElseImageLabelInfillers)
{
  // The pass count stands in a comment of the shader text and is read from there; the expectation
  // of 2 passes below depends on it.
  m_Assets.addShaderInfiller("a_shader", "vec4 cellular(vec3 p) { return vec4(1.0); } // numPasses = 2\n");
  m_Assets.addShaderInfiller("b_gone", "vec4 cellular(vec3 p) { return vec4(1.0); }\n");
  m_Assets.addImageInfiller("c_image");
  testing::internal::CaptureStdout();
  // The fixture's settings were made before these folders were added, so they must be made again
  // for the folders to be listed.
  m_Metrics = m_Assets.makeMetrics();
  testing::internal::GetCapturedStdout();
  // Folder infillers are numbered after the built-in ones: first is a_shader, first + 1 is b_gone
  // and first + 2 is c_image.
  const int32_t first = m_Metrics->numBuiltinInfillers();
  // The answer is true for the image folder as well, so it cannot tell the two kinds apart.
  // Creation decides by the files it finds in the folder.
  ASSERT_TRUE(m_Metrics->isShaderInfiller(first + 2));
  const std::string gone = m_Metrics->infillerLocation(first + 1);
  // The shader is removed after the settings listed its folder, so the type number stays valid
  // while the file is gone.
  std::filesystem::remove(gone + "/shader.glsl");

  const auto shader = create(first, false);
  auto *custom = dynamic_cast<CustomInfiller_fdm *>(shader.infiller.get());
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(static_cast<FDMInfiller *>(custom), shader.fdm);
  EXPECT_EQ(custom->name(), "a_shader");
  EXPECT_EQ(custom->numPasses(), 2);

  const auto image = create(first + 2, false);
  auto *label = dynamic_cast<FromImageLabelInfiller_fdm *>(image.infiller.get());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(static_cast<FDMInfiller *>(label), image.fdm);
  EXPECT_EQ(label->imagePath(), m_Metrics->infillerLocation(first + 2) + "/cells.png");

  EXPECT_EQ(fatalOf(first + 1, false), "Custom infiller image file 'cells.png' not found in " + gone);
}

TEST_F(InfillerCreationTest, TheLibraryInstallsTheCreation)
{
  // Installed by this library's global object: the set-up reaches it.
  ToolpathProcessor::InfillerCreator installed = ToolpathProcessor::setInfillerCreator({});
  ASSERT_TRUE(bool(installed));
  const auto made = installed(*m_Metrics, 2, false, 0);
  EXPECT_NE(dynamic_cast<HierarchicalInfiller_fdm *>(made.infiller.get()), nullptr);
  // The creator is shared by the whole process, so leaving it empty would affect tests that run
  // later.
  ToolpathProcessor::setInfillerCreator(installed);
}

} // namespace
