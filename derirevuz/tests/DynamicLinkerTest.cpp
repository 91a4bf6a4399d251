// The plugin loader with small plugin libraries of its own (tests/plugin):
// where plugins are looked for, which libraries are taken, every rejection
// with its report, and the order of release, destruction and unloading.
#include "DynamicLinker.h"

#include "ApplicationEnvironment.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch folder with the package data folder "data/" and the per-user
// folder "user" of one test.
class DynamicLinkerTest : public ::testing::Test
{
protected:
  // The folder name joins the test's name and the process id, so tests running side by side in
  // separate processes do not share files. The "korvan-plugins" folders are not made here: a test
  // without one is a case of its own, and install() creates them on demand.
  void SetUp() override
  {
    // The path is made absolute at once, because one test changes the working folder and m_Root
    // must still name the same place afterwards.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Root = fs::absolute(std::string("scratch_") + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(m_Root);
    fs::create_directories(m_Root / "user");
    fs::create_directories(m_Root / "data");
  }
  void TearDown() override
  {
    // With an error code given, a failed removal is ignored instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(m_Root, ec);
  }

  // One path ends in a slash and the other does not. The printed plugin paths are compared as text
  // with those from install(), so the linker has to join both kinds to the same spelling.
  std::string dataFolder() const { return (m_Root / "data").string() + "/"; }
  std::string userFolder() const { return (m_Root / "user").string(); }
  fs::path dataPlugins() const { return m_Root / "data" / "korvan-plugins"; }
  fs::path userPlugins() const { return m_Root / "user" / "korvan-plugins"; }

  // Copies the test plugin library 'target' into 'folder' as 'fileName'; its path.
  std::string install(const fs::path &folder, const std::string &target, const std::string &fileName) const
  {
    fs::create_directories(folder);
    // Overwriting lets a test put another library under a name already in use.
    fs::copy_file(fs::path(ZZ_TEST_PLUGINS) / (target + ".so"), folder / fileName,
                  fs::copy_options::overwrite_existing);
    return (folder / fileName).string();
  }

  // Construction alone loads nothing. Each test calls loadPlugins itself, mostly inside
  // captured(), so that the plugins' lines can be checked.
  std::unique_ptr<DynamicLinker> makeLinker() const
  {
    return std::make_unique<DynamicLinker>(userFolder(), new IApplicationEnvironment(), dataFolder());
  }

  // Runs 'body' with both streams captured.
  template <class F> void captured(F body)
  {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The body must return normally, because gtest allows one capture per stream at a time and the
    // capture ends only below. Each call replaces m_Out and m_Err, so check them before capturing
    // again.
    body();
    m_Out = ::testing::internal::GetCapturedStdout();
    m_Err = ::testing::internal::GetCapturedStderr();
  }

  // RTLD_NOLOAD makes dlopen give a handle only if the library is already in the process, so
  // asking does not load it.
  static bool isLoaded(const std::string &path)
  {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
      // A successful dlopen raises the library's reference count even with RTLD_NOLOAD. Without
      // this call the check itself would keep the library loaded and later unload checks would
      // fail.
      dlclose(handle);
    }
    return handle != nullptr;
  }

  fs::path m_Root;
  std::string m_Out, m_Err;
};

} // namespace

TEST_F(DynamicLinkerTest, NoPluginFolderGivesFalseAndPrintsNothing)
{
  auto linker = makeLinker();
  // Starts as the opposite of the expected result, so the check below shows that loadPlugins
  // really returned false.
  bool found = true;
  captured([&] { found = linker->loadPlugins(true); });
  EXPECT_FALSE(found);
  EXPECT_EQ(m_Out, "");
  EXPECT_EQ(m_Err, "");
  EXPECT_TRUE(linker->m_Plugins.empty());
  EXPECT_TRUE(linker->m_Modules.empty());
}

TEST_F(DynamicLinkerTest, PackageFolderComesFirstThenTheUserFolder)
{
  const std::string alpha = install(dataPlugins(), "plugin_alpha", "alpha.so");
  const std::string beta = install(userPlugins(), "plugin_beta", "beta.so");
  {
    auto linker = makeLinker();
    captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
    // Both folders hold a plugin, yet beta leaves no line: the user folder is a fallback and is
    // not merged with the package folder.
    EXPECT_EQ(m_Out, alpha + "\nalpha: created\nalpha: init\n");
    ASSERT_EQ(linker->m_Plugins.size(), 1u);
    EXPECT_EQ(linker->m_Plugins.begin()->first, "alpha");
    // The linker is destroyed inside the capture because its teardown makes the plugins print.
    captured([&] { linker.reset(); });
  }
  fs::remove_all(dataPlugins());
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  EXPECT_EQ(m_Out, beta + "\nbeta: created\nbeta: init\n");
  EXPECT_EQ(linker->m_Plugins.count("beta"), 1u);
  captured([&] { linker.reset(); });
}

TEST_F(DynamicLinkerTest, FoldersBesideTheWorkingFolderAreNeverSearched)
{
  // Plant a plugin folder beside the working folder and in each of its parents.
  const fs::path deep = m_Root / "a" / "b" / "c" / "d";
  fs::create_directories(deep);
  std::vector<std::string> planted;
  for (const fs::path &at : {deep, deep.parent_path(), deep.parent_path().parent_path(),
                             deep.parent_path().parent_path().parent_path(), m_Root}) {
    planted.push_back(install(at / "korvan-plugins", "plugin_alpha", "alpha.so"));
  }
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the load and
  // before any check.
  fs::current_path(deep);
  auto linker = makeLinker();
  bool found = true;
  captured([&] { found = linker->loadPlugins(true); });
  fs::current_path(previous);
  EXPECT_FALSE(found);
  EXPECT_EQ(m_Out, "");
  EXPECT_EQ(m_Err, "");
  // Looks at the process itself as well as the output, which also catches a library that was
  // opened but never asked for a plugin.
  for (const std::string &path : planted) {
    EXPECT_FALSE(isLoaded(path)) << path;
  }
}

TEST_F(DynamicLinkerTest, OnlySoAndSOFilesAreTaken)
{
  const std::string alpha = install(dataPlugins(), "plugin_alpha", "alpha.so");
  const std::string beta = install(dataPlugins(), "plugin_beta", "beta.SO");
  // None of these three endings is accepted, "So" included: the match knows two spellings and does
  // not ignore case. Had one been taken, its path would appear in m_Out.
  install(dataPlugins(), "plugin_alpha_again", "again.txt");
  install(dataPlugins(), "plugin_alpha_again", "again.So");
  install(dataPlugins(), "plugin_alpha_again", "again.dll");
  fs::create_directories(dataPlugins() / "folder.so"); // a folder is no library
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  EXPECT_EQ(m_Out, alpha + "\nalpha: created\nalpha: init\n" + beta + "\nbeta: created\nbeta: init\n");
  EXPECT_EQ(m_Err, "");
  EXPECT_EQ(linker->m_Plugins.size(), 2u);
  EXPECT_EQ(linker->m_Modules.size(), 2u);
  captured([&] { linker.reset(); });
}

TEST_F(DynamicLinkerTest, AnotherInterfaceVersionIsReportedDestroyedAndUnloaded)
{
  const std::string old = install(dataPlugins(), "plugin_old_version", "old.so");
  auto linker = makeLinker();
  // The result is true although the plugin is turned down, so true does not mean that a plugin was
  // kept.
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  // The plugin is created before its version is judged. It sees neither init nor release, and it
  // is destroyed before its library goes.
  EXPECT_EQ(m_Out, old + "\nold: created\nold: destroyed\nold: unloaded\n");
  EXPECT_EQ(m_Err, "[DynamicLinker::loadPlugins] plugin '" + old +
                     "' does not match the korvan-interface library used by Korvan, will be ignored.\n"
                     "[DynamicLinker::loadPlugins] Version expected: 0.13\n"
                     "[DynamicLinker::loadPlugins] Version used un plugin: 0.12\n");
  EXPECT_TRUE(linker->m_Plugins.empty());
  EXPECT_TRUE(linker->m_Modules.empty());
  EXPECT_FALSE(isLoaded(old));
}

TEST_F(DynamicLinkerTest, RejectedLibrariesAreReportedAndUnloaded)
{
  struct Case
  {
    const char *target;
    const char *events;  // after the path line
    const char *message; // "<path>" stands for the library path
  };
  // The rows stop at different stages. Without the factory symbol nothing is created. A failed
  // init is followed by destruction but no release. The null factory leaves nothing to destroy, so
  // only the library is unloaded, with the same message as a failed init.
  const Case cases[] = {
    {"plugin_no_factory", "nofactory: unloaded\n",
     "[DynamicLinker::loadPlugins] plugin '<path>' has no 'createPlugin' symbol exported, will be ignored!\n"},
    {"plugin_init_fails", "initfails: created\ninitfails: init\ninitfails: destroyed\ninitfails: unloaded\n",
     "[DynamicLinker::loadModules] plugin '<path>' failed to initialize properly\n"},
    {"plugin_null_factory", "nullfactory: unloaded\n",
     "[DynamicLinker::loadModules] plugin '<path>' failed to initialize properly\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    // All rows install under the same file name, so the folder is emptied first and each linker
    // finds one library.
    fs::remove_all(dataPlugins());
    const std::string path = install(dataPlugins(), c.target, "plugin.so");
    auto linker = makeLinker();
    captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
    EXPECT_EQ(m_Out, path + "\n" + c.events);
    std::string message = c.message;
    // 6 is the length of "<path>". Each message must contain that mark, since replace throws if
    // find comes back empty-handed.
    message.replace(message.find("<path>"), 6, path);
    EXPECT_EQ(m_Err, message);
    EXPECT_TRUE(linker->m_Plugins.empty());
    EXPECT_TRUE(linker->m_Modules.empty());
    EXPECT_FALSE(isLoaded(path));
  }
}

TEST_F(DynamicLinkerTest, AFileThatIsNoLibraryIsReportedWithTheLoadersText)
{
  fs::create_directories(dataPlugins());
  const std::string path = (dataPlugins() / "broken.so").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // linker opens the file.
  std::ofstream(path) << "not a library\n";
  const std::string alpha = install(dataPlugins(), "plugin_alpha", "z_alpha.so");
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  const std::string start = "[DynamicLinker::loadPlugins] could not load plugin '" + path + "' Error: ";
  // An assertion that stops the test, because substr below throws if the output is shorter than
  // the expected start.
  ASSERT_EQ(m_Err.compare(0, start.size(), start), 0) << m_Err;
  const std::string reason = m_Err.substr(start.size());
  EXPECT_NE(reason.find(path), std::string::npos) << reason; // the loader names the file
  EXPECT_EQ(reason.back(), '\n');
  EXPECT_EQ(m_Out, path + "\n" + alpha + "\nalpha: created\nalpha: init\n"); // the next library still loads
  EXPECT_EQ(linker->m_Plugins.count("alpha"), 1u);
  captured([&] { linker.reset(); });
}

TEST_F(DynamicLinkerTest, WithoutAllOnlyAllowListedPluginsAreKeptAndNothingIsPrintedForTheOthers)
{
  const std::string alpha = install(dataPlugins(), "plugin_alpha", "alpha.so");
  const std::string listed = install(dataPlugins(), "plugin_listed", "listed.so");
  {
    auto linker = makeLinker();
    captured([&] { EXPECT_TRUE(linker->loadPlugins(false)); });
    // alpha is created and destroyed again without init or release, so the allow list is applied
    // between creation and init.
    EXPECT_EQ(m_Out, alpha + "\nalpha: created\nalpha: destroyed\nalpha: unloaded\n" + listed +
                       "\nlisted: created\nlisted: init\n");
    EXPECT_EQ(m_Err, "");
    ASSERT_EQ(linker->m_Plugins.size(), 1u);
    EXPECT_EQ(linker->m_Plugins.begin()->first, "listed");
    EXPECT_FALSE(isLoaded(alpha));
    captured([&] { linker.reset(); });
  }
  auto linker = makeLinker();
  // The same files with the list switched off: alpha, unloaded above, can be loaded again and is
  // kept this time.
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  EXPECT_EQ(linker->m_Plugins.size(), 2u);
  EXPECT_NE(m_Out.find("alpha: init"), std::string::npos);
  captured([&] { linker.reset(); });
}

TEST_F(DynamicLinkerTest, TeardownReleasesAllThenDestroysAndUnloadsOneLibraryAtATime)
{
  // File order is not name order: the maps are keyed by the reported names.
  const std::string beta = install(dataPlugins(), "plugin_beta", "1.so");
  const std::string alpha = install(dataPlugins(), "plugin_alpha", "2.so");
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  // Stops the test on a wrong count, because begin() and at() below need the entries.
  ASSERT_EQ(linker->m_Plugins.size(), 2u);
  EXPECT_EQ(linker->m_Plugins.begin()->first, "alpha");
  EXPECT_EQ(linker->m_Plugins.at("alpha")->name(), "alpha");
  EXPECT_TRUE(isLoaded(alpha));
  EXPECT_TRUE(isLoaded(beta));
  captured([&] { linker.reset(); });
  // Loading went by file name, beta first, but teardown follows the map order. Both plugins are
  // released while both still exist. After that each plugin is destroyed before its own library is
  // unloaded, since the code that destroys it lives in that library.
  EXPECT_EQ(m_Out, "alpha: release\nbeta: release\n"
                   "alpha: destroyed\nalpha: unloaded\n"
                   "beta: destroyed\nbeta: unloaded\n");
  EXPECT_EQ(m_Err, "");
  EXPECT_FALSE(isLoaded(alpha));
  EXPECT_FALSE(isLoaded(beta));
}

TEST_F(DynamicLinkerTest, APluginWithoutDestroyIsKeptAndWarnedAboutTwice)
{
  const std::string path = install(dataPlugins(), "plugin_no_destroy", "nodestroy.so");
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  EXPECT_EQ(m_Out, path + "\nnodestroy: created\nnodestroy: init\n");
  // The missing function is only a warning at load time: the plugin is initialised and kept.
  EXPECT_EQ(m_Err, "[DynamicLinker::loadPlugins] plugin '" + path +
                     "' has no 'destroyPlugin' external function, plugin will not be destroyed!\n");
  EXPECT_EQ(linker->m_Plugins.count("nodestroy"), 1u);
  captured([&] { linker.reset(); });
  // There is no "destroyed" line, yet the library is still unloaded.
  EXPECT_EQ(m_Out, "nodestroy: release\nnodestroy: unloaded\n");
  EXPECT_EQ(m_Err, "[DynamicLinker::~DynamicLinker] plugin 'nodestroy' has no 'destroyPlugin' external "
                   "function, plugin will not be destroyed!\n");
}

TEST_F(DynamicLinkerTest, TheFirstPluginOfANameIsKeptAndTheLaterOneLetGo)
{
  const std::string first = install(dataPlugins(), "plugin_alpha", "1.so");
  const std::string later = install(dataPlugins(), "plugin_alpha_again", "2.so");
  auto linker = makeLinker();
  captured([&] { EXPECT_TRUE(linker->loadPlugins(true)); });
  // The clash is acted on after the later plugin's init, so it goes through release as well,
  // unlike the plugins rejected before or during init.
  EXPECT_EQ(m_Out, first + "\nalpha: created\nalpha: init\n" + later +
                     "\nalpha: created\nalpha: init\nalpha: release\nalpha: destroyed\nalpha: unloaded\n");
  EXPECT_EQ(m_Err, "[DynamicLinker::loadPlugins] plugin '" + later +
                     "' has the same name as an earlier plugin, will be ignored.\n");
  ASSERT_EQ(linker->m_Modules.size(), 1u);
  EXPECT_TRUE(isLoaded(first));
  EXPECT_FALSE(isLoaded(later));
  // For a loaded library dlopen returns the same handle again, so equality proves that the map
  // holds the first library's handle. The extra reference must be closed before the reset, or the
  // "unloaded" line would not come.
  void *handle = dlopen(first.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(linker->m_Modules.at("alpha"), handle);
  dlclose(handle);
  captured([&] { linker.reset(); });
  EXPECT_EQ(m_Out, "alpha: release\nalpha: destroyed\nalpha: unloaded\n");
}

TEST_F(DynamicLinkerTest, TheEnvironmentGetsTheCurrentImGuiContextAndKeepsItsFacets)
{
  // The context has to exist before the linker, whose constructor hands the current one to the
  // environment.
  ImGuiContext *context = ImGui::CreateContext();
  auto *environment = new IApplicationEnvironment();
  DynamicLinker linker(userFolder(), environment, dataFolder());
  EXPECT_EQ(linker.environment(), static_cast<KorvanInterface::IPluginEnvironment *>(environment));
  EXPECT_EQ(environment->m_ImGuiContext, context);
  KorvanInterface::IPluginEnvironment *base = linker.environment();
  // These casts go from the plain base pointer, the type the linker returns, to the facets, so the
  // environment must stay one object that implements them all.
  EXPECT_NE(dynamic_cast<ILuaEnvironment *>(base), nullptr);
  EXPECT_NE(dynamic_cast<ILocalizationEnvironment *>(base), nullptr);
  EXPECT_NE(dynamic_cast<IImGuiEnvironment *>(base), nullptr);
  ImGui::DestroyContext(context);
}

TEST_F(DynamicLinkerTest, AFolderThatCannotBeListedRaises)
{
  // A plain file under the folder's name: the path exists but cannot be listed, which must raise
  // instead of counting as a missing folder.
  std::ofstream((m_Root / "data" / "korvan-plugins").string()) << "a file\n";
  auto linker = makeLinker();
  try {
    linker->loadPlugins(true);
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    // rfind with position 0 tests the beginning only, leaving the path and the rest of the message
    // open.
    EXPECT_EQ(std::string(e.message()).rfind("File::listFiles - cannot list '", 0), 0u) << e.message();
  }
}

TEST_F(DynamicLinkerTest, ByDefaultThePackageFolderIsTheModulesDataFolder)
{
  DynamicLinker linker(userFolder(), nullptr);
  // "data/" is appended directly, so executablePath() has to end in a separator.
  EXPECT_EQ(linker.dataPluginFolder(), std::string(Cadmo::System::executablePath()) + "data/korvan-plugins");
  EXPECT_EQ(linker.userPluginFolder(), userFolder() + "/korvan-plugins");
  EXPECT_EQ(linker.environment(), nullptr);
}
