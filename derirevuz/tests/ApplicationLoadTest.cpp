// Application::load: mesh files become a mesh node under a handle, scripts a
// script node that runs at once, other names nothing; the bed placement goes
// back to 0 and the file becomes the environment's script path.
#include "AppTestHost.h"

#include "CSGTree_handle.h"
#include "CSGTree_mesh.h"
#include "CSGTree_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace app_test;

namespace {

// A closed solid of four facets, with its right angle at the origin and legs of length 1.
const char *const Tetrahedron = "solid t\n"
                                "facet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 1 0\nvertex 1 0 0\nendloop\nendfacet\n"
                                "facet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\nendloop\nendfacet\n"
                                "facet normal -1 0 0\nouter loop\nvertex 0 0 0\nvertex 0 0 1\nvertex 0 1 0\nendloop\nendfacet\n"
                                "facet normal 1 1 1\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 0 1\nendloop\nendfacet\n"
                                "endsolid t\n";

// Loads 'name' in a started host inside the scratch folder; the checks run on
// the result, the mesh flag and the host.
glTest::ChildResult loadInChild(const test_support::ScratchHome &home, const std::string &name,
                                const std::function<void(TestHost &, Application::TreePtr &, bool)> &checks,
                                bool withSlicer = false)
{
  const std::filesystem::path folder = home.folder();
  // Capturing by reference works because the child is finished when runInChild returns its result,
  // so 'name' and 'checks' outlive it.
  return glTest::runInChild([&] {
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(withSlicer);
    CHILD_CHECK(host.start());
    // Marks where start-up output ends; afterLoad cuts the text here, so the tests judge only what
    // load itself printed.
    std::fprintf(stderr, "<<load>>\n");
    // Starts as true, so a false seen by the checks was written by load.
    bool mesh = true;
    Application::TreePtr node = host.load(name, &mesh);
    // Checked for every name, including one that loads nothing.
    CHILD_CHECK(host.getEnvironment()->scriptPath() == name);
    checks(host, node, mesh);
  });
}

// The child's output from the marker on, or an empty string when the child never reached it. The
// tests assert the exit status first, so a missing marker cannot make a search for absent text
// pass.
std::string afterLoad(const glTest::ChildResult &result)
{
  const size_t at = result.errors.find("<<load>>");
  return at == std::string::npos ? std::string() : result.errors.substr(at);
}

} // namespace

TEST(ApplicationLoad, AMeshFileBecomesAMeshNodeUnderAHandleNamedAfterTheFile)
{
  test_support::ScratchHome home("loadmesh");
  // The upper-case extension is deliberate input: it must be recognised, and the node names must
  // keep the file's spelling.
  writeFile(home.folder() / "Model.STL", Tetrahedron);
  glTest::ChildResult result = loadInChild(home, "Model.STL", [](TestHost &, Application::TreePtr &node, bool mesh) {
    CHILD_CHECK(mesh);
    auto *handle = dynamic_cast<CSGTree_handle *>(node.raw());
    CHILD_CHECK(handle != nullptr);
    CHILD_CHECK(handle->name() == "Model.STL");
    auto *leaf = dynamic_cast<CSGTree_mesh *>(handle->child().raw());
    CHILD_CHECK(leaf != nullptr);
    // The leaf's name and hash carry the prefix "file,", while the handle above it has the plain
    // file name.
    CHILD_CHECK(leaf->name() == "file,Model.STL");
    CHILD_CHECK(leaf->hash() == "file,Model.STL");
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(afterLoad(result).find("[Application::load]"), std::string::npos) << result.errors;
}

TEST(ApplicationLoad, AScriptRunsAtOnceAndMarksTheSceneUpdated)
{
  test_support::ScratchHome home("loadlua");
  // The name has two dots, and the file must still be taken as a script by its last extension.
  writeFile(home.folder() / "a.b.lua", "emit(sphere(1),1) print('ran')\n");
  glTest::ChildResult result = loadInChild(home, "a.b.lua", [](TestHost &host, Application::TreePtr &node, bool mesh) {
    CHILD_CHECK(!mesh);
    CHILD_CHECK(dynamic_cast<CSGTree_script *>(node.raw()) != nullptr);
    CHILD_CHECK(!node->hasErrors());
    CHILD_CHECK(host.m_View->m_SceneUpdated);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string text = afterLoad(result);
  const size_t loading = text.find("[Application::load] loading LUA file a.b.lua\n");
  const size_t ran = text.find("[lua] ran");
  const size_t loaded = text.find("[Application::load] file a.b.lua loaded\n");
  // find returns npos, the largest size_t, when the text is missing. EXPECT_LT(ran, loaded) would
  // then still hold, which is why 'loaded' gets a check of its own below.
  EXPECT_NE(loading, std::string::npos) << text;
  EXPECT_LT(loading, ran) << text;
  EXPECT_LT(ran, loaded) << text;
  EXPECT_NE(loaded, std::string::npos) << text;
}

TEST(ApplicationLoad, AScriptThatFailsIsNotReportedAsLoaded)
{
  test_support::ScratchHome home("loadbroken");
  writeFile(home.folder() / "broken.lua", "emit(sphere(1),1)\n\nerror('broken here')\n");
  glTest::ChildResult result = loadInChild(home, "broken.lua", [](TestHost &, Application::TreePtr &node, bool mesh) {
    CHILD_CHECK(!mesh);
    // A failing script still yields its node, with the error flag set, and not a null result.
    CHILD_CHECK(dynamic_cast<CSGTree_script *>(node.raw()) != nullptr);
    CHILD_CHECK(node->hasErrors());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string text = afterLoad(result);
  const size_t error = text.find("broken here");
  const size_t executing = text.find("Error executing broken.lua");
  const size_t failed = text.find("[Application::load] file broken.lua not loaded: its script failed at line 3\n");
  EXPECT_NE(error, std::string::npos) << text;
  EXPECT_LT(error, executing) << text;
  EXPECT_NE(failed, std::string::npos) << text;
  EXPECT_LT(executing, failed) << text;
  // The failure message says "not loaded", which this search does not match, so only a false
  // report of success is caught.
  EXPECT_EQ(text.find("broken.lua loaded"), std::string::npos) << text;
}

TEST(ApplicationLoad, ANameWithoutAKnownExtensionLoadsNothing)
{
  test_support::ScratchHome home("loadnone");
  // No such file is written: the name has no extension, so it is refused by name alone, and the
  // message quotes all of it as the extension.
  glTest::ChildResult result = loadInChild(home, "scene", [](TestHost &, Application::TreePtr &node, bool mesh) {
    CHILD_CHECK(!mesh);
    CHILD_CHECK(node.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(afterLoad(result).find("[Application::load] unknown file extension 'scene', cannot load file\n"),
            std::string::npos)
      << result.errors;
}

TEST(ApplicationLoad, TheCurrentServicesBedPlacementGoesBackToZero)
{
  test_support::ScratchHome home("loadbed");
  writeFile(home.folder() / "m.stl", Tetrahedron);
  const std::filesystem::path folder = home.folder();
  // Runs its own child instead of loadInChild, because it has to load twice and choose a service
  // in between.
  glTest::ChildResult result = glTest::runInChild([&folder] {
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(true);
    CHILD_CHECK(host.start());
    // No current service: nothing to reset, the node is kept.
    CHILD_CHECK(!host.load("m.stl").isNull());
    CHILD_CHECK(host.setCurrentService("FilamentSlicer"));
    // Choosing an unknown service fails and leaves FilamentSlicer current; otherwise the load
    // below would have no placement to reset.
    CHILD_CHECK(!host.setCurrentService("Nope"));
    Application::ServicePtr service = host.getService("FilamentSlicer");
    *static_cast<float *>(service->findSettingData("bed_part_offset_x_mm")->rawptr) = 5.0f;
    *static_cast<float *>(service->findSettingData("bed_part_offset_y_mm")->rawptr) = -7.0f;
    // Shows that the value written through the raw pointer is the one the getter reads, so the
    // zeros after the second load are the work of load.
    CHILD_CHECK(service->getFloatAt("bed_part_offset_x_mm", 0.0) == 5.0);
    CHILD_CHECK(!host.load("m.stl").isNull());
    CHILD_CHECK(service->getFloatAt("bed_part_offset_x_mm", 0.0) == 0.0);
    CHILD_CHECK(service->getFloatAt("bed_part_offset_y_mm", 0.0) == 0.0);
    service = Application::ServicePtr();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}
