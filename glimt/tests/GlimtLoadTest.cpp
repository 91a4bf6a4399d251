// The load operations of the catalogue's classes and the registry, against a
// fake driver: a settable resolver and a fake advertised set.
#include "GLTestSupport.h"

#include "glimt/glimtCatalogue.h"
#include "glimt/glimtRegistry.h"

#include <gtest/gtest.h>

using glimt::detail::ClassInfo;
using glimt::detail::findClass;
using glTest::runInChild;

namespace {

std::set<std::string> g_Missing;

void driverFunction() {}

void *fakeResolver(const char *name)
{
  return g_Missing.count(name) ? nullptr : reinterpret_cast<void *>(&driverFunction);
}

const glimtProc Driver = &driverFunction;

// Stands for a driver that advertises 'advertised' and lacks 'missing'.
class FakeDriver : public ::testing::Test
{
protected:
  void use(std::set<std::string> advertised, std::set<std::string> missing)
  {
    glimt::advertisedExtensions() = std::move(advertised);
    g_Missing = std::move(missing);
    glimt::setProcResolver(&fakeResolver);
  }
  // The resolver, the advertised set and the entry-point slots belong to the process, not to the
  // fixture, so each test has to give them back. WithoutContextNothingIsAdvertised relies on the
  // set being empty again.
  void TearDown() override
  {
    glimt::setProcResolver(nullptr);
    glimt::advertisedExtensions().clear();
    g_Missing.clear();
    // A load that stops early does not reach its later entries. Without this loop, a 'D' left
    // there by one test would show up in the next one's pointers().
    for (unsigned c = 0; c < glimt::detail::g_NumClasses; ++c)
      for (unsigned e = 0; e < glimt::detail::g_Classes[c].numEntries; ++e)
        *glimt::detail::g_Classes[c].entries[e].slot = glimt::detail::g_Classes[c].entries[e].stub;
  }
  // Loads a fresh, unregistered plugin of 'name' and returns its answer.
  bool load(const char *name, glimt::glimtPlugin **plugin = nullptr, std::string *errors = nullptr)
  {
    const ClassInfo *info = findClass(name);
    EXPECT_NE(info, nullptr) << name;
    glimt::glimtPlugin *p = info->makePlugin();
    p->setName(info->name);
    ::testing::internal::CaptureStderr();
    bool ok = p->load(0);
    std::string text = ::testing::internal::GetCapturedStderr();
    if (errors)
      *errors = text;
    // The caller that asks for the plugin owns it and deletes it; otherwise it ends here.
    if (plugin)
      *plugin = p;
    else
      delete p;
    return ok;
  }
  // 'D' for the driver's function, 'S' for the stub, per entry point.
  static std::string pointers(const char *name)
  {
    const ClassInfo *info = findClass(name);
    std::string s;
    for (unsigned e = 0; e < info->numEntries; ++e) {
      glimtProc p = *info->entries[e].slot;
      // '?' marks a slot that holds neither, such as a null pointer, so a wrong value cannot pass
      // for one of the expected letters.
      s += p == Driver ? 'D' : p == info->entries[e].stub ? 'S' : '?';
    }
    return s;
  }
};

} // namespace

TEST_F(FakeDriver, AdvertisedExtensionStopsAtItsFirstMissingEntry)
{
  // glBindLightParameterEXT is entry 26 counted from 0. The 26 before it hold the driver's
  // function; it and the 15 after it stay at their stubs, which makes 16 'S'.
  use({"GL_EXT_vertex_shader"}, {"glBindLightParameterEXT"});
  std::string errors;
  EXPECT_FALSE(load("GL_EXT_vertex_shader", nullptr, &errors));
  EXPECT_EQ(errors, "");
  EXPECT_EQ(pointers("GL_EXT_vertex_shader"), std::string(26, 'D') + std::string(16, 'S'));
}

TEST_F(FakeDriver, ExtensionNotAdvertisedWarnsPerMissingEntryAndGoesOn)
{
  // The set names some other extension, so it is not empty and yet lacks the one under test. The
  // entry that stopped the load in the previous test now costs one warning: 26 'D', one 'S', then
  // the remaining 15 'D'.
  use({"GL_ARB_sync"}, {"glBindLightParameterEXT"});
  glimt::glimtPlugin *plugin = nullptr;
  std::string errors;
  EXPECT_TRUE(load("GL_EXT_vertex_shader", &plugin, &errors));
  EXPECT_EQ(errors, "       WARNING - GL_EXT_vertex_shader - glBindLightParameterEXT not in this driver !\n");
  EXPECT_TRUE(plugin->isNotAdvertised());
  EXPECT_EQ(pointers("GL_EXT_vertex_shader"), std::string(26, 'D') + "S" + std::string(15, 'D'));
  delete plugin;
}

TEST_F(FakeDriver, WarningsComeInLoadOrder)
{
  // The set of missing names is sorted and holds glClientWaitSemaphoreui64NVX first, whereas the
  // expected text begins with glSignalSemaphoreui64NVX. The order thus comes from the class's
  // entries, where the two sit at index 1 and 3.
  use({"GL_ARB_sync"}, {"glSignalSemaphoreui64NVX", "glClientWaitSemaphoreui64NVX"});
  std::string errors;
  EXPECT_TRUE(load("GL_NVX_progress_fence", nullptr, &errors));
  EXPECT_EQ(errors, "       WARNING - GL_NVX_progress_fence - glSignalSemaphoreui64NVX not in this driver !\n"
                    "       WARNING - GL_NVX_progress_fence - glClientWaitSemaphoreui64NVX not in this driver !\n");
  EXPECT_EQ(pointers("GL_NVX_progress_fence"), "DSDS");
}

TEST_F(FakeDriver, NotAdvertisedIsUnavailableUnlessInDeveloperMode)
{
  use({"GL_ARB_sync"}, {});
  for (unsigned flags : {0u, glimt::DeveloperMode}) {
    glimt::glimtPlugin_GL_NV_fence plugin(true);
    plugin.setName("GL_NV_fence");
    ::testing::internal::CaptureStderr();
    bool available = plugin.mark(flags);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(available, flags == glimt::DeveloperMode);
    EXPECT_TRUE(plugin.isNotAdvertised());
    EXPECT_EQ(pointers("GL_NV_fence"), "DDDDDDD");
  }
}

TEST_F(FakeDriver, KindsWithoutAdvertisementTest)
{
  // 'expected' is the load's answer and 'pointers' the slots after it. wglWaitForSbcOML is the
  // last of six entries, so five 'D' come before its 'S'; wglEnableGenlockI3D is the first of
  // twelve and leaves them all at their stubs.
  struct Case
  {
    const char *name;
    const char *missing;
    bool expected;
    const char *pointers;
  } cases[] = {
    {"WGL_OML_sync_control", "wglWaitForSbcOML", false, "DDDDDS"},
    {"WGL_I3D_genlock", "wglEnableGenlockI3D", false, "SSSSSSSSSSSS"},
    {"WGL_EXT_swap_control", "", true, "DD"},
    {"GL_VERSION_1_2", "glDrawRangeElements", false, "SSSS"},
    {"GL_VERSION_4_6", "", true, "DDDD"},
  };
  for (const Case &c : cases) {
    // Puts the previous case's slots back, as between two tests. It has to come before use(),
    // since it also removes the resolver that use() installs.
    TearDown();
    use({}, {c.missing});
    glimt::glimtPlugin *plugin = nullptr;
    std::string errors;
    EXPECT_EQ(load(c.name, &plugin, &errors), c.expected) << c.name;
    EXPECT_EQ(errors, "") << c.name;
    EXPECT_FALSE(plugin->isNotAdvertised()) << c.name;
    EXPECT_EQ(pointers(c.name), c.pointers) << c.name;
    delete plugin;
  }
}

TEST_F(FakeDriver, AdvertiseOnlyClassesAnswerTheTest)
{
  // The answer equals the advertisement. A refusal leaves isNotAdvertised() false, whereas
  // GL_EXT_vertex_shader above is accepted by load() and marked as not advertised.
  for (bool advertised : {false, true}) {
    use(advertised ? std::set<std::string>{"GL_ARB_sync"} : std::set<std::string>{"GL_ARB_texture_float"}, {});
    glimt::glimtPlugin *plugin = nullptr;
    std::string errors;
    EXPECT_EQ(load("GL_ARB_sync", &plugin, &errors), advertised);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(plugin->isNotAdvertised());
    delete plugin;
  }
}

TEST_F(FakeDriver, AdvertisedSetIsMatchedExactly)
{
  // The advertised name begins with the tested one, so a prefix or substring match would find it.
  // The load's answer is not compared; the mark alone tells.
  use({"GL_ARB_draw_buffers_blend"}, {});
  glimt::glimtPlugin *plugin = nullptr;
  load("GL_ARB_draw_buffers", &plugin);
  EXPECT_TRUE(plugin->isNotAdvertised());
  delete plugin;
}

TEST(GlimtAdvertisement, LegacyListMatchesWholeNames)
{
  // A plain substring search would find these inside longer names.
  const char *list = "GL_ARB_draw_buffers_blend GL_EXT_memory_object_fd GL_OVR_multiview2 GL_ARB_sync";
  EXPECT_FALSE(glimt::extensionListHas(list, "GL_ARB_draw_buffers"));
  EXPECT_FALSE(glimt::extensionListHas(list, "GL_EXT_memory_object"));
  EXPECT_FALSE(glimt::extensionListHas(list, "GL_OVR_multiview"));
  // "ARB_sync" ends a listed name without starting it: a match has to begin where a name begins as
  // well as stop where it ends.
  EXPECT_FALSE(glimt::extensionListHas(list, "ARB_sync"));
  EXPECT_TRUE(glimt::extensionListHas(list, "GL_ARB_draw_buffers_blend"));
  EXPECT_TRUE(glimt::extensionListHas(list, "GL_ARB_sync"));
  EXPECT_TRUE(glimt::extensionListHas("GL_A GL_B", "GL_B"));
  EXPECT_FALSE(glimt::extensionListHas("", "GL_B"));
  EXPECT_FALSE(glimt::extensionListHas(nullptr, "GL_B"));
}

TEST(GlimtAdvertisement, WithoutContextNothingIsAdvertised)
{
  // Stops the test if an earlier one left names behind, as the checks below would then say nothing
  // about the absent context.
  ASSERT_TRUE(glimt::advertisedExtensions().empty());
  EXPECT_FALSE(glimt::detail::isAdvertisedForLoad("GL_ARB_sync"));
  EXPECT_EQ(glimt::getProcAddress("glCreateShader"), nullptr);
  EXPECT_FALSE(glimt::isExtensionAdvertised("GL_ARB_sync"));
}

// Registrations stay for the rest of the process: these run in children.
TEST(GlimtRegistry, LinksLaterPluginsToTheRootAndOrsTheirFlags)
{
  auto child = runInChild([] {
    // The plugins are not deleted: the registry gives back the pointer it was handed, so they have
    // to live as long as the child.
    auto *first = new glimt::glimtPlugin_GL_SGIX_async(false);
    auto *second = new glimt::glimtPlugin_GL_SGIX_async(true);
    auto *third = new glimt::glimtPlugin_GL_SGIX_async(false);
    glimt::declarePlugin(first, "test_link_name");
    glimt::declarePlugin(second, "test_link_name");
    glimt::declarePlugin(third, "test_link_name");
    // The constructor arguments were false, true, false. Or'ed together they give 1, and all three
    // plugins report it, not just the root.
    std::fprintf(stderr, "%d %d %d %d%d%d\n", glimt::findPlugin("test_link_name") == first,
                 second->linkedRoot() == first, third->linkedRoot() == first, first->isRequired(),
                 second->isRequired(), third->isRequired());
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.errors, "1 1 1 111\n");
}

TEST(GlimtRegistry, LinkedPluginMarksItsRoot)
{
  // The base load answers true: a plugin of the base class stands for a
  // loaded extension.
  auto child = runInChild([] {
    auto *root = new glimt::glimtPlugin(false);
    auto *linked = new glimt::glimtPlugin(false);
    glimt::declarePlugin(root, "test_mark_name");
    glimt::declarePlugin(linked, "test_mark_name");
    // The root is marked although only the linked plugin was asked. Disabling the root afterwards
    // makes the linked one unavailable and disabled as well, hence "1 1 0 1".
    bool available = linked->mark(0);
    bool rootMarked = root->isMarked();
    root->setDisabled(true);
    std::fprintf(stderr, "%d %d %d %d\n", available, rootMarked, linked->isAvailable(), linked->isDisabled());
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.errors, "1 1 0 1\n");
}

TEST(GlimtRegistry, FatalErrors)
{
  auto unmarked = runInChild([] {
    glimt::glimtPlugin plugin(false);
    plugin.isAvailable();
  });
  EXPECT_EQ(unmarked.status, 255);
  EXPECT_EQ(unmarked.errors, "glimt - FATAL ERROR (1) - please send a bug report\n");

  // 'b' is itself linked when 'c' links to it. A link has to lead straight to a root, so a chain
  // of two steps is fatal error 2.
  auto chained = runInChild([] {
    glimt::glimtPlugin a(false), b(false), c(false);
    b.link(&a);
    c.link(&b);
  });
  EXPECT_EQ(chained.status, 255);
  EXPECT_EQ(chained.errors, "glimt - FATAL ERROR (2) - please send a bug report\n");

  // A plugin registers in one place only: a second registration links it to itself.
  auto twice = runInChild([] {
    auto *plugin = new glimt::glimtPlugin_GL_SGIX_async(false);
    glimt::declarePlugin(plugin, "test_twice_name");
    glimt::registerPlugin(plugin);
  });
  EXPECT_EQ(twice.status, 255);
  EXPECT_EQ(twice.errors, "glimt - FATAL ERROR (2) - please send a bug report\n");
}
