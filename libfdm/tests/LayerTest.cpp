// Layer and LayerSet: heights, the "is_spiral" attribute, plugin paths copied
// in (also from a plugin library that links KorvanInterface only), and the
// millimetre conversions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>

#include "IPlugin.h"
#include "Layer.h"
#include "LayerSet.h"
#include "MetricsAM.h"
#include "PluginPath.h"

#include "FDMTestSettings.h"
#include "PathModelTestSupport.h"

using namespace pathtest;
using V = KorvanInterface::IPath::t_Vertex;
using PluginPathPtr = KorvanInterface::ILayer::t_PathPtr;

namespace {

// Concrete settings for the LayerSet test, which fills in the grid step, bed size and part offset
// itself; every brush value reads as 0.
class GridSettings : public MetricsAM
{
public:
  float brushValue(int) override { return 0.0f; }
};

// Builds a run of vertices one grid unit apart along x, starting at x0, with y and z at 0. The
// start value doubles as a tag that firstXs reads back: pluginPath(10) holds x = 10 and 11, and
// shows up as 10.
PluginPathPtr pluginPath(int64_t x0, int vertices = 2)
{
  auto *p = new KorvanInterface::Path();
  std::vector<V> v;
  for (int i = 0; i < vertices; ++i) {
    v.emplace_back(x0 + i, 0, 0);
  }
  p->setVertices(v, false);
  return PluginPathPtr(p);
}

// Reduces the layer to one number per path, in list order, so that a single comparison checks both
// which paths are there and their order. Each path must be non-null and have a vertex, as the
// first point is read unchecked.
std::vector<int32_t> firstXs(Layer &layer)
{
  std::vector<int32_t> xs;
  for (const Path::Ptr &p : layer.getPaths()) {
    xs.push_back(p->outline()[0][0]);
  }
  return xs;
}

} // namespace

TEST(Layer, HeightsFromTopBottomAndFirstSlice)
{
  // Height is measured from the first layer's bottom (0.6 - 0.0), thickness from this layer's own
  // bottom (0.6 - 0.4).
  const Layer layer(3, 0.6, 0.4, 0.0, false);
  EXPECT_DOUBLE_EQ(layer.height(), 0.6);
  EXPECT_DOUBLE_EQ(layer.thickness(), 0.2);
  EXPECT_DOUBLE_EQ(layer.middleZ(), 0.5);
  EXPECT_DOUBLE_EQ(layer.topZ(), 0.6);
  EXPECT_EQ(layer.index(), 3);
  EXPECT_EQ(layer.pathCount(), 0);

  // With the first bottom at 0.1 the height is 0.3 - 0.1 = 0.2, not the top's 0.3. A negative
  // index is kept as given.
  const Layer raft(-2, 0.3, 0.1, 0.1, true);
  EXPECT_DOUBLE_EQ(raft.height(), 0.2);
  EXPECT_EQ(raft.m_Index, -2);
}

TEST(Layer, SpiralFlagIsTheOneAttribute)
{
  Layer layer(0, 0.2, 0.0, 0.0, false);
  // Filled beforehand to show that the call replaces the list's content instead of appending to
  // it.
  std::vector<std::string> names = {"stale", "x"};
  layer.attributeNames(names);
  EXPECT_EQ(names, std::vector<std::string>({"is_spiral"}));
  EXPECT_EQ(layer.attributeIndex("is_spiral"), 0);
  EXPECT_EQ(layer.attributeIndex("spiral"), -1);
  // Starts at a value the flag cannot give, so reading 0 proves that the call wrote it.
  double value = -1.0;
  layer.attributeValue(0, value);
  EXPECT_EQ(value, 0.0);

  // The flag is handed out by reference; writing through it shows in both isSpiral() and the
  // attribute's value.
  layer.spiralFlag() = true;
  EXPECT_TRUE(layer.isSpiral());
  layer.attributeValue(0, value);
  EXPECT_EQ(value, 1.0);
  layer.attributeNames(names);
  EXPECT_EQ(names, std::vector<std::string>({"is_spiral"}));

  EXPECT_TRUE(carries(fatalOf([&] { layer.attributeValue(1, value); }), "false"));
}

TEST(Layer, PluginPathsAreCopiedIn)
{
  Layer layer(0, 0.2, 0.0, 0.0, false);
  // The raw pointer stays usable while 'mine' holds the object, which lets the test alter the
  // original after the layer has taken its copy.
  auto *raw = new KorvanInterface::Path();
  raw->setVertices({V(5, 6, 7), V(8, 9, 7)}, false);
  PluginPathPtr mine(raw);
  layer.addPath(mine);
  EXPECT_EQ(mine.refCount(), 1u); // the layer kept nothing of the plugin's object

  // Changes the vertex count, closure and type of the original; the copy must still show two
  // vertices and type 0.
  raw->setVertices({V(100, 100, 0), V(200, 200, 0), V(300, 300, 0)}, true);
  raw->setType(PathType::e_Travel);
  ASSERT_EQ(layer.pathCount(), 1);
  KorvanInterface::IPath *copy = layer.path(0);
  EXPECT_NE(copy, static_cast<KorvanInterface::IPath *>(raw));
  EXPECT_EQ(copy->vertexCount(), 2);
  // The z of 7 given above reads back as 0: a layer's path keeps x and y only.
  EXPECT_EQ(copy->vertex(0), V(5, 6, 0));
  EXPECT_EQ(copy->getType(), 0);
  EXPECT_TRUE(copy->isPluginPath());

  // By first x the list goes {5}, {10, 5}, {10, 5, 20}, {10, 30, 20}. Inserting at 2, the size at
  // that moment, appends.
  layer.insertPath(0, pluginPath(10));
  layer.insertPath(2, pluginPath(20));
  layer.replacePath(1, pluginPath(30));
  EXPECT_EQ(firstXs(layer), std::vector<int32_t>({10, 30, 20}));
  layer.removePath(0);
  EXPECT_EQ(firstXs(layer), std::vector<int32_t>({30, 20}));
}

TEST(Layer, RefusedPathsLeaveTheLayerUnchanged)
{
  Layer layer(0, 0.2, 0.0, 0.0, false);
  layer.addPath(pluginPath(1));
  const PluginPathPtr empty(new KorvanInterface::Path());

  // Gives the message of the exception, or an empty text when nothing was thrown, so a call that
  // accepts the path fails the comparison.
  auto invalidText = [](const std::function<void()> &f) -> std::string {
    try {
      f();
    } catch (const std::invalid_argument &e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(invalidText([&] { layer.addPath(empty); }), "[addPath] empty path ignored!");
  EXPECT_EQ(invalidText([&] { layer.insertPath(0, empty); }), "[insertPath] empty path ignored!");
  EXPECT_EQ(invalidText([&] { layer.replacePath(0, empty); }), "[replacePath] empty path ignored!");
  EXPECT_EQ(empty.refCount(), 1u);

  // The layer holds one path here. Inserting may use the index equal to the size, so 2 is the
  // first one refused, while replacing and reading already refuse 1. The null pointers come with a
  // valid index, leaving the pointer check as the one to fire.
  const std::vector<std::pair<std::string, std::function<void()>>> fatal = {
    {"Invalid pointer !", [&] { layer.addPath(PluginPathPtr()); }},
    {"Invalid pointer !", [&] { layer.insertPath(0, PluginPathPtr()); }},
    {"Invalid pointer !", [&] { layer.replacePath(0, PluginPathPtr()); }},
    {"i >= 0 && i <= (int)m_Paths.size()", [&] { layer.insertPath(2, pluginPath(2)); }},
    {"i >= 0 && i < (int)m_Paths.size()", [&] { layer.replacePath(1, pluginPath(2)); }},
    {"i >= 0 && i < (int)m_Paths.size()", [&] { layer.removePath(-1); }},
    {"pidx >= 0 && pidx < (int)m_Paths.size()", [&] { layer.path(1); }},
  };
  for (const auto &c : fatal) {
    EXPECT_TRUE(carries(fatalOf(c.second), c.first)) << c.first;
  }
  EXPECT_EQ(firstXs(layer), std::vector<int32_t>({1}));

  // pushPath takes a null pointer unchecked. Index 1 is then in range, so it is the null check in
  // path() that fires. firstXs must not be called from here on, since it would dereference the
  // null.
  layer.pushPath(Path::Ptr());
  EXPECT_TRUE(carries(fatalOf([&] { layer.path(1); }), "!m_Paths[pidx].isNull()"));
}

TEST(Layer, SystemListOperations)
{
  Layer layer(0, 0.2, 0.0, 0.0, false);
  const Path::Ptr a(new Path(points({{1, 0}}), 0, 0, -1, false));
  const Path::Ptr b(new Path(points({{2, 0}}), 0, 0, -1, false));
  const Path::Ptr c(new Path(points({{3, 0}}), 0, 0, -1, false));
  // Unlike the plugin calls, these store the given pointers themselves. First x values: {1}, then
  // {2, 1}, then {2, 3}; setPaths drops the whole list for the new one.
  layer.pushPath(a);
  layer.insertPathAt(0, b);
  layer.setPath(1, c);
  EXPECT_EQ(firstXs(layer), std::vector<int32_t>({2, 3}));
  EXPECT_EQ(layer.path(1), static_cast<KorvanInterface::IPath *>(c.raw())); // shared, not copied
  layer.setPaths({a});
  EXPECT_EQ(firstXs(layer), std::vector<int32_t>({1}));
}

TEST(LayerSet, ConvertsToModelAndMachineMillimetres)
{
  fdm_test::ScratchHome home("layer_set"); // the settings' per-user folder
  GridSettings settings;
  // One grid unit is a thousandth of a millimetre, so 50000 units are 50 mm.
  settings.xy_mm_per_int = 0.001f;
  settings.bed_size_x_mm = 200.0f;
  settings.bed_size_y_mm = 200.0f;
  settings.bed_part_offset_x_mm = 0.0f;
  settings.bed_part_offset_y_mm = 0.0f;
  std::vector<Layer::Ptr> layers = {Layer::Ptr(new Layer(0, 0.2, 0.0, 0.0, false)),
                                    Layer::Ptr(new Layer(1, 0.4, 0.2, 0.0, true))};
  // A print from (40, 30) to (60, 70) mm: centred at (50, 50) mm.
  const LayerSet set = LayerSet::forPrint(&layers, settings, v2i(40000, 30000), v2i(60000, 70000));
  // The origin is the middle of the print's box: (40 + 60) / 2.
  EXPECT_FLOAT_EQ(set.m_OriginX, 50.0f);
  // Float arithmetic, as the writers use it: equal to a few units in the last place.
  auto expectMM = [](const v2f &got, float x, float y) {
    EXPECT_FLOAT_EQ(got[0], x);
    EXPECT_FLOAT_EQ(got[1], y);
  };
  expectMM(set.toMM({50000, 50000}), 50.0f, 50.0f);
  // The box's middle lands on the bed's middle: 50 - 50 + 200 / 2 = 100.
  expectMM(set.toMachineMM({50000, 50000}), 100.0f, 100.0f);
  expectMM(set.toMM({-2000, 0}), -2.0f, 0.0f);

  settings.bed_part_offset_x_mm = 10.0f;
  const LayerSet shifted = LayerSet::forPrint(&layers, settings, v2i(40000, 30000), v2i(60000, 70000));
  // The part offset is added on x alone: 100 + 10, with y unchanged.
  expectMM(shifted.toMachineMM({50000, 50000}), 110.0f, 100.0f);

  EXPECT_EQ(set.layerCount(), 2);
  KorvanInterface::ILayerSet &view = const_cast<LayerSet &>(set);
  EXPECT_TRUE(view.layer(1)->isSpiral());
  EXPECT_EQ(static_cast<const KorvanInterface::ILayerSet &>(view).layer(0)->topZ(), 0.2);
  EXPECT_TRUE(carries(fatalOf([&] { view.layer(2); }), "i >= 0 && i < (int)m_Layers->size()"));
}

// A plugin library that links KorvanInterface (and Cadmo) only builds a path
// and the layer copies it.
TEST(Layer, PathFromAPluginLibrary)
{
  // RTLD_NOW resolves the functions the library needs at load time, so a missing one fails here
  // and not in the middle of the test.
  void *library = dlopen(ZZ_TEST_PATH_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Nothing of the FDM library went into it (Path::subdivide(double) here).
  EXPECT_EQ(dlsym(library, "_ZN4Path9subdivideEd"), nullptr);
  // Mangled names encode the parameter types, so a changed signature means respelling them here.
  EXPECT_NE(dlsym(library, "_ZN15KorvanInterface4Path11setVerticesERKSt6vectorIN5Cadmo4Math5TupleIlLi3EEESaIS5_EEb"),
            nullptr);
  auto create = reinterpret_cast<KorvanInterface::IPlugin *(*)()>(dlsym(library, "createPlugin"));
  auto destroy = reinterpret_cast<void (*)(KorvanInterface::IPlugin *)>(dlsym(library, "destroyPlugin"));
  auto makePath = reinterpret_cast<KorvanInterface::IPath *(*)()>(dlsym(library, "makeTestPath"));
  ASSERT_TRUE(create != nullptr && destroy != nullptr && makePath != nullptr);

  KorvanInterface::IPlugin *plugin = create();
  EXPECT_EQ(plugin->m_InterfaceVersion, KorvanInterface::PluginInterfaceVersion);
  EXPECT_TRUE(plugin->init(nullptr));
  EXPECT_EQ(plugin->name(), "test_path_plugin");
  EXPECT_EQ(plugin->displayName(), "Test path plugin");

  {
    // The inner block destroys the layer and its copied path before the library is unloaded.
    Layer layer(0, 0.2, 0.0, 0.0, false);
    layer.addPath(PluginPathPtr(makePath()));
    const Path &p = *layer.getPaths()[0];
    EXPECT_TRUE(p.isPluginPath());
    EXPECT_TRUE(p.isCyclic());
    EXPECT_EQ(p.getType(), PathType::e_Perimeter);
    EXPECT_EQ(p.getTool(), 1);
    // A closed path repeats its first point at the end, giving five points for four corners; the
    // per-vertex values below repeat their first entry likewise.
    EXPECT_EQ(p.outline(), points({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}));
    EXPECT_EQ(p.vertex(2), V(1000, 1000, 0));
    EXPECT_EQ(p.pathAttributeIndex("w"), 2);
    EXPECT_EQ(pathValue(p, 2), 2.5);
    EXPECT_EQ(p.flow(), std::vector<float>({0.5f, 0.6f, 0.7f, 0.8f, 0.5f}));
    EXPECT_EQ(p.perVertexAttributeIndex("h"), 5);
    EXPECT_EQ(vertexValues(p, 5), std::vector<double>({0, 10, 20, 30, 0}));
  }

  plugin->release();
  // destroyPlugin is code inside the library, so it has to run before dlclose.
  destroy(plugin);
  dlclose(library);
}
