// The plugin binary interface: the virtual slot order of IPath, ILayer,
// ILayerSet and IPlugin, and the place of IPlugin's version text. Slots are
// read from pointers to virtual members (Itanium C++ ABI: the pointer holds 1 +
// the byte offset in the virtual table; a virtual destructor takes two slots).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ILayer.h"
#include "ILayerSet.h"
#include "IInfiller.h"
#include "IInfillerPlugin.h"
#include "IPath.h"
#include "IPlugin.h"

using namespace KorvanInterface;

namespace {

// The virtual table slot of a virtual member function; slots 0 and 1 are the destructor's.
template <typename M>
std::ptrdiff_t slot(M member)
{
  // The two words of a member function pointer under this ABI: the function part and the
  // adjustment of the object address.
  struct Representation
  {
    uintptr_t ptr;
    std::ptrdiff_t adj;
  } r;
  // Where member pointers have another size, the build stops here instead of memcpy reading a
  // wrong layout.
  static_assert(sizeof(M) == sizeof(Representation));
  // The bytes are copied because the language has no cast from a member pointer to an integer.
  std::memcpy(&r, &member, sizeof(r));
  // An even value is a plain function address. The expectation does not end the function, so after
  // a failure the returned number means nothing.
  EXPECT_EQ(r.ptr % 2, 1u) << "not a virtual member";
  // With 8-byte pointers, the first function after the destructor sits at offset 16 and is stored
  // as 17; (17 - 1) / 8 gives slot 2.
  return static_cast<std::ptrdiff_t>((r.ptr - 1) / sizeof(void *));
}

} // namespace

// Compiled callers reach a virtual function by its slot number, not its name. Inserting or moving
// one in the interface shifts those after it, and a plugin built earlier would then call the wrong
// function. The expected numbers are therefore written out one by one.
TEST(PluginAbi, IPathSlotsInOrder)
{
  EXPECT_EQ(slot(&IPath::isCyclic), 2);
  EXPECT_EQ(slot(&IPath::isPluginPath), 3);
  EXPECT_EQ(slot(&IPath::getTool), 4);
  EXPECT_EQ(slot(&IPath::setTool), 5);
  EXPECT_EQ(slot(&IPath::getType), 6);
  EXPECT_EQ(slot(&IPath::setType), 7);
  EXPECT_EQ(slot(&IPath::setVertices), 8);
  EXPECT_EQ(slot(&IPath::addPathAttribute), 9);
  EXPECT_EQ(slot(&IPath::addPerVertexAttribute), 10);
  EXPECT_EQ(slot(&IPath::vertexCount), 11);
  EXPECT_EQ(slot(&IPath::vertex), 12);
  EXPECT_EQ(slot(&IPath::pathAttributeNames), 13);
  EXPECT_EQ(slot(&IPath::pathAttributeIndex), 14);
  EXPECT_EQ(slot(&IPath::pathAttributeValue), 15);
  EXPECT_EQ(slot(&IPath::setPathAttributeValue), 16);
  EXPECT_EQ(slot(&IPath::perVertexAttributeNames), 17);
  EXPECT_EQ(slot(&IPath::perVertexAttributeIndex), 18);
  EXPECT_EQ(slot(&IPath::perVertexAttributeValue), 19);
  EXPECT_EQ(slot(&IPath::setPerVertexAttributeValue), 20);
  // getType answers a signed int.
  static_assert(std::is_same_v<decltype(std::declval<const IPath &>().getType()), int>);
  // Three 64-bit coordinates without padding, as vertices cross the library boundary by value and
  // inside vectors.
  static_assert(sizeof(IPath::t_Vertex) == 3 * sizeof(int64_t));
}

// The same contract for layers: a new operation can only go after removePath without moving the
// slots checked here.
TEST(PluginAbi, ILayerSlotsInOrder)
{
  EXPECT_EQ(slot(&ILayer::height), 2);
  EXPECT_EQ(slot(&ILayer::topZ), 3);
  EXPECT_EQ(slot(&ILayer::thickness), 4);
  EXPECT_EQ(slot(&ILayer::pathCount), 5);
  EXPECT_EQ(slot(&ILayer::path), 6);
  EXPECT_EQ(slot(&ILayer::spiralFlag), 7);
  EXPECT_EQ(slot(&ILayer::isSpiral), 8);
  EXPECT_EQ(slot(&ILayer::attributeNames), 9);
  EXPECT_EQ(slot(&ILayer::attributeIndex), 10);
  EXPECT_EQ(slot(&ILayer::attributeValue), 11);
  EXPECT_EQ(slot(&ILayer::addPath), 12);
  EXPECT_EQ(slot(&ILayer::insertPath), 13);
  EXPECT_EQ(slot(&ILayer::replacePath), 14);
  EXPECT_EQ(slot(&ILayer::removePath), 15);
}

TEST(PluginAbi, ILayerSetSlotsInOrderWithBothLayerEntries)
{
  EXPECT_EQ(slot(&ILayerSet::layerCount), 2);
  // The casts choose between the two overloads of layer, whose name alone would be ambiguous. The
  // const and non-const versions each take a slot of their own.
  EXPECT_EQ(slot(static_cast<ILayer *(ILayerSet::*)(int)>(&ILayerSet::layer)), 3);
  EXPECT_EQ(slot(static_cast<const ILayer *(ILayerSet::*)(int) const>(&ILayerSet::layer)), 4);
  EXPECT_EQ(slot(&ILayerSet::toMachineMM), 5);
  EXPECT_EQ(slot(&ILayerSet::toMM), 6);
}

// The reserved functions count too: setSettings is at 5 and displayName at 8 only while slots 4
// and 7 stay occupied.
TEST(PluginAbi, IPluginSlotsInOrder)
{
  EXPECT_EQ(slot(&IPlugin::init), 2);
  EXPECT_EQ(slot(&IPlugin::release), 3);
  EXPECT_EQ(slot(&IPlugin::reservedSlot4), 4);
  EXPECT_EQ(slot(&IPlugin::setSettings), 5);
  EXPECT_EQ(slot(&IPlugin::name), 6);
  EXPECT_EQ(slot(&IPlugin::reservedSlot7), 7);
  EXPECT_EQ(slot(&IPlugin::displayName), 8);
  EXPECT_EQ(slot(&IPlugin::identifier), 9);
}

TEST(PluginAbi, InfillerSlotsInOrderAfterTheDestructor)
{
  EXPECT_EQ(slot(&IInfiller::setNumSlices), 2);
  EXPECT_EQ(slot(&IInfiller::setParameters), 3);
  EXPECT_EQ(slot(&IInfiller::prepareInfill), 4);
  EXPECT_EQ(slot(&IInfiller::releaseContext), 5);
  EXPECT_EQ(slot(&IInfiller::prepareLayer), 6);
  EXPECT_EQ(slot(&IInfiller::generate), 7);
  // The infiller plugin adds its factory after IPlugin's operations.
  EXPECT_EQ(slot(&IInfillerPlugin::createInfiller), 10);
  // Inherited operations keep their slots in the derived interface. createInfiller comes right
  // after identifier at 9, so one more virtual function in IPlugin would move it.
  EXPECT_EQ(slot(&IInfillerPlugin::name), 6);
  // setParameters takes these vectors by pointer, so both sides must agree on three packed floats.
  static_assert(sizeof(IInfiller::t_Vec3) == 3 * sizeof(float));
}

namespace {

// An infiller with no pattern: its settings pointer sits right after the table.
class BareInfiller : public IInfiller
{
public:
  // The bodies stay empty because the test looks only at the object's layout and never calls them.
  void setNumSlices(int) override {}
  void setParameters(const t_Vec3 *, const t_Vec3 *, const t_Vec3 *, const t_Vec3 *, const t_Vec3 *,
                     const t_Vec3 *) override
  {
  }
  void prepareInfill(int) override {}
  void releaseContext(int) override {}
  void prepareLayer(unsigned, const int32_t *, float, double, int) override {}
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, std::vector<IPath *> &, bool &,
                ClipperLib::Paths &) override
  {
    return false;
  }
};

} // namespace

TEST(PluginAbi, InfillerSettingsPointerFollowsTheVirtualTable)
{
  BareInfiller bare;
  IInfiller *infiller = &bare;
  EXPECT_EQ(infiller->m_Settings, nullptr);
  const char *base = reinterpret_cast<const char *>(infiller);
  // The distance is measured from the IInfiller part of the object; one pointer, 8 bytes on a
  // 64-bit target, is the virtual table pointer.
  EXPECT_EQ(reinterpret_cast<const char *>(&infiller->m_Settings) - base, static_cast<std::ptrdiff_t>(sizeof(void *)));
}

namespace {

// A plugin filled by hand, as a plugin library would.
class HandPlugin : public IPlugin
{
public:
  bool init(IPluginEnvironment *environment) override
  {
    m_Initialised = true;
    // True only for a null environment, so the result shows that the argument arrived through the
    // base call.
    return environment == nullptr;
  }
  void release() override { m_Released = true; }
  std::string name() const override { return "hand"; }
  // The usual 8-4-4-4-12 grouping: 32 digits and four hyphens make the 36 characters checked
  // below.
  std::string identifier() const override { return "12345678-1234-1234-1234-123456789abc"; }

  bool m_Initialised = false;
  bool m_Released = false;
};

} // namespace

TEST(PluginAbi, IPluginStartsWithItsVersionTextAfterTheVirtualTable)
{
  HandPlugin hand;
  IPlugin *plugin = &hand;
  const char *base = reinterpret_cast<const char *>(plugin);
  const char *version = reinterpret_cast<const char *>(&plugin->m_InterfaceVersion);
  EXPECT_EQ(version - base, static_cast<std::ptrdiff_t>(sizeof(void *)));
  // Reads the string at the raw offset instead of through the member name, so position and type
  // are checked together.
  EXPECT_EQ(*reinterpret_cast<const std::string *>(base + sizeof(void *)), "0.13");
  EXPECT_STREQ(PluginInterfaceVersion, "0.13");
  // The setting-name text follows the version text and starts empty.
  const char *settingName = reinterpret_cast<const char *>(&plugin->m_SettingName);
  // Fails if padding or a new member comes between the two strings.
  EXPECT_EQ(settingName - base, static_cast<std::ptrdiff_t>(sizeof(void *) + sizeof(std::string)));
  EXPECT_TRUE(plugin->m_SettingName.empty());
}

namespace {

// An environment with two facets, as the application builds its own.
class FacetA : public virtual IPluginEnvironment
{
public:
  int a = 1;
};
// Virtual inheritance in both facets leaves BothFacets with a single IPluginEnvironment. With
// plain inheritance there would be two, and the conversion to the base pointer would be ambiguous.
class FacetB : public virtual IPluginEnvironment
{
public:
  int b = 2;
};
class BothFacets : public FacetA, public FacetB
{
};

} // namespace

TEST(PluginAbi, EnvironmentFacetsShareOneImGuiContextAndCastFromTheBase)
{
  BothFacets both;
  IPluginEnvironment *environment = &both;
  EXPECT_EQ(environment->m_ImGuiContext, nullptr);
  // The address only serves as a recognisable non-null value; nothing uses it as a context.
  environment->m_ImGuiContext = reinterpret_cast<ImGuiContext *>(&both);
  // Going down from a virtual base needs dynamic_cast; the language forbids static_cast here.
  auto *b = dynamic_cast<FacetB *>(environment);
  // ASSERT leaves the test on null, before the lines below dereference b.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->b, 2);
  // Written through the base and read through a facet: equal only because both reach the same
  // subobject.
  EXPECT_EQ(b->m_ImGuiContext, reinterpret_cast<ImGuiContext *>(&both));
  EXPECT_EQ(dynamic_cast<FacetA *>(environment)->a, 1);
}

TEST(PluginAbi, HandFilledPluginAnswersThroughTheBase)
{
  HandPlugin hand;
  IPlugin *plugin = &hand;
  EXPECT_TRUE(plugin->init(nullptr));
  EXPECT_TRUE(hand.m_Initialised);
  // HandPlugin does not override this function or the two reserved ones, so the calls run the
  // bodies in IPlugin and need only return.
  plugin->setSettings(nullptr);
  plugin->reservedSlot4();
  plugin->reservedSlot7();
  EXPECT_EQ(plugin->name(), "hand");
  EXPECT_EQ(plugin->displayName(), "hand"); // the name unless the plugin gives a label
  EXPECT_EQ(plugin->identifier().size(), 36u);
  plugin->release();
  EXPECT_TRUE(hand.m_Released);
}
