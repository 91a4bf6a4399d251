// Disposal: the preferences are written back in one rewrite, a view or a
// service the caller still holds refuses the disposal and leaves everything in
// place, and a refused disposal can be retried.
#include "AppTestHost.h"
#include "DistanceFieldContext.h"

#include <gtest/gtest.h>

using namespace app_test;

namespace {

// The application's keys replace theirs in place; other keys stay.
const char *const Written = "selected_language en\nsomething_else 3\nallow_io_os 0\nuse_plugins 0\nsync_tooltips 1\n"
                            "ui_font_size 15.000000\n";

} // namespace

// The file starts with two lines the application must carry over; the keys it does not have yet
// are appended behind them, and the view's font size follows.
TEST(Disposal, ThePreferencesAreWrittenBackThenTheViewsLine)
{
  test_support::ScratchHome home("prefsback");
  writeFile(preferencesPath(home), "selected_language en\nsomething_else 3\n");
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(true);
    CHILD_CHECK(host.start());
    // Called explicitly so that the emptied state can be checked while the host object still
    // exists; the destructor comes later.
    host.dispose();
    CHILD_CHECK(host.disposed());
    CHILD_CHECK(host.m_View.isNull() && host.services().empty() && host.getEnvironment().isNull());
    // A completed disposal is not repeated.
    host.dispose();
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  // The services' own lines come after the view's.
  EXPECT_EQ(readFile(preferencesPath(home)).compare(0, std::string(Written).size(), Written), 0)
      << readFile(preferencesPath(home));
}

// A preferences file kept as a link (as dotfile managers do): the link stands
// and the file it names holds the new preferences.
TEST(Disposal, APreferencesFileThatIsALinkStaysALink)
{
  test_support::ScratchHome home("prefslink");
  const std::filesystem::path real = home.folder() / "dotfiles" / "korvan_settings.txt";
  writeFile(real, "selected_language en\nsomething_else 3\n");
  // create_symlink does not create folders, so the link's parent has to exist first.
  std::filesystem::create_directories(preferencesPath(home).parent_path());
  std::filesystem::create_symlink(real, preferencesPath(home));
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(true);
    CHILD_CHECK(host.start());
    host.dispose();
    CHILD_CHECK(host.disposed());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  // is_symlink looks at the link itself and does not follow it. A rewrite that moved a new file
  // over this path would leave a plain file here and the old text in the real one.
  EXPECT_TRUE(std::filesystem::is_symlink(preferencesPath(home)));
  EXPECT_EQ(readFile(real).compare(0, std::string(Written).size(), Written), 0) << readFile(real);
  // The link must be the only entry, so a temporary file used for the rewrite may not remain in
  // this folder.
  for (const auto &entry : std::filesystem::directory_iterator(preferencesPath(home).parent_path())) {
    EXPECT_EQ(entry.path(), preferencesPath(home)) << "left behind";
  }
}

// Start-up makes the distance-field context (the meshers of the scene
// language come with it); disposal releases it.
TEST(Disposal, TheDistanceFieldContextLivesFromStartUpToDisposal)
{
  test_support::ScratchHome home("distfield");
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(true);
    // Checked after the host is constructed and before it starts, which shows that start, not the
    // constructor, makes the context.
    CHILD_CHECK(DistanceFieldContext::s_Context == nullptr);
    CHILD_CHECK(host.start());
    CHILD_CHECK(DistanceFieldContext::s_Context != nullptr);
    CHILD_CHECK(!DistanceFieldContext::s_SimpleQuad.isNull());
    host.dispose();
    CHILD_CHECK(host.disposed());
    CHILD_CHECK(DistanceFieldContext::s_Context == nullptr);
    // The shared quad is a static like the context and has to be released with it, or it would
    // outlive the GL context it was made in.
    CHILD_CHECK(DistanceFieldContext::s_SimpleQuad.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
}

// The key is in the file with the value 1, so it is read, kept and written back in its place. The
// other tests start without it, and their expected texts do not contain it.
TEST(Disposal, RestrictedFunctionalityIsWrittenOnlyWhenSet)
{
  test_support::ScratchHome home("restricted");
  writeFile(preferencesPath(home), "selected_language en\nrestricted_functionality 1\nallow_io_os 1\n");
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    // The host goes out of scope without an explicit dispose, so the file is written by its
    // destruction. Built with false it adds no service lines, which is why the whole file can be
    // compared.
    TestHost host(false);
    CHILD_CHECK(host.start());
    CHILD_CHECK(host.m_RestrictedFunctionality);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(readFile(preferencesPath(home)), "selected_language en\nrestricted_functionality 1\nallow_io_os 1\n"
                                             "use_plugins 0\nsync_tooltips 1\nui_font_size 15.000000\n");
}

// One kind of resource the caller keeps, and the fatal message its refusal must give.
struct HeldCase
{
  bool holdView;
  const char *message;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << (c.holdView ? "view" : "service"); }

class DisposalRefused : public ::testing::TestWithParam<HeldCase>
{
};

// The first disposal runs while one reference is held and must change nothing; the second runs
// after it is released and must finish the whole job on the same host.
TEST_P(DisposalRefused, WhileTheCallerHoldsAResourceThenCompletesOnceLetGo)
{
  const HeldCase c = GetParam();
  test_support::ScratchHome home("refused");
  const std::string before = "selected_language en\nuse_plugins 1\n";
  writeFile(preferencesPath(home), before);
  const std::string path = preferencesPath(home).string();
  glTest::ChildResult result = glTest::runInChild([&c, &before, &path] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(true);
    CHILD_CHECK(host.start());
    Application::ViewPtr view;
    Application::ServicePtr service;
    if (c.holdView) {
      // Copying the pointer adds a second owner, and that is what the disposal detects.
      view = host.m_View;
    } else {
      service = host.getService("FilamentSlicer");
    }
    host.dispose();
    CHILD_CHECK(!host.disposed());
    // The preferences are unchanged after the refusal, so the test for outside owners must come
    // before the file is written.
    CHILD_CHECK(readFile(path) == before);
    CHILD_CHECK(!host.m_View.isNull() && !host.services().empty() && !host.getEnvironment().isNull());
    // The window's framebuffer still exists, so the view was not taken down halfway.
    CHILD_CHECK(SimpleUI::windowFramebuffer() != 0);
    std::fprintf(stderr, "<<retry>>\n");
    // Both pointers are cleared whatever the row; the one that was not used is null already.
    view = Application::ViewPtr();
    service = Application::ServicePtr();
    host.dispose();
    CHILD_CHECK(host.disposed());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string fatal = std::string("[FATAL] ") + c.message + "\n";
  const size_t at = result.errors.find(fatal);
  EXPECT_NE(at, std::string::npos) << result.errors;
  // The message must come before the marker, so it belongs to the first attempt and not to the
  // retry.
  EXPECT_LT(at, result.errors.find("<<retry>>"));
  // Looks for a second "[FATAL]" after the first, which would mean the retry failed too. If the
  // first was not found, at + 1 wraps round to 0 and the whole output is searched.
  EXPECT_EQ(result.errors.find("[FATAL]", at + 1), std::string::npos) << result.errors;
  // use_plugins keeps its line and the value read at start-up, while the keys that were absent are
  // added after it.
  const std::string written =
      "selected_language en\nuse_plugins 1\nallow_io_os 0\nsync_tooltips 1\nui_font_size 15.000000\n";
  EXPECT_EQ(readFile(preferencesPath(home)).compare(0, written.size(), written), 0) << readFile(preferencesPath(home));
}

INSTANTIATE_TEST_SUITE_P(Table, DisposalRefused,
                         ::testing::Values(HeldCase{true, "OpenGL resources not properly disposed of by caller"},
                                           HeldCase{false, "Service resources not properly disposed of by caller"}));

// The same rule for the scene: a root with a second owner stops the disposal before the
// preferences or the view are touched.
TEST(Disposal, ASceneRootTheCallerStillSharesStopsTheDisposalBeforeAnyChange)
{
  test_support::ScratchHome home("rootheld");
  const std::string before = "selected_language en\n";
  writeFile(preferencesPath(home), before);
  const std::string path = preferencesPath(home).string();
  glTest::ChildResult result = glTest::runInChild([&before, &path] {
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host(false);
    CHILD_CHECK(host.start());
    host.m_Root = Application::TreePtr(new CSGTree());
    // Up to here the host is the root's only owner; this copy is the extra one that causes the
    // refusal.
    Application::TreePtr held = host.m_Root;
    host.dispose();
    CHILD_CHECK(!host.disposed());
    CHILD_CHECK(readFile(path) == before);
    CHILD_CHECK(!host.m_View.isNull());
    // Dropping the copy leaves the host as sole owner, so the next dispose can complete and clear
    // m_Root.
    held = Application::TreePtr();
    host.dispose();
    CHILD_CHECK(host.disposed() && host.m_Root.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[FATAL] Scene resources not properly disposed of by caller\n"), std::string::npos)
      << result.errors;
}
