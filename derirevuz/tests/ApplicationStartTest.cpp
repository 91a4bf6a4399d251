// Start-up of the application with a C++ host: the banner, the preferences,
// the command line (through runCommandLine), the release check and a clean
// destruction. Each start runs in a child process: it opens the process's GL
// context and the plugin loader.
#include "AppTestHost.h"

#include "CommandLineApplication.h"
#include "KorvanScriptHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <locale>
#include <chrono>
#include <thread>

using namespace app_test;

namespace {

// No release check leaves the machine: the check answers false at once.
void quietReleaseCheck()
{
  // The setter is static, so the function belongs to the process and not to one host. Tests call
  // this inside the child and before they start a host, because start-up is what launches the
  // check.
  Application::setReleaseCheckFunction([] { return false; });
}

} // namespace

// The child checks the state that init leaves behind; the parent then reads the child's captured
// error output, where the banner comes first. init is called directly with no arguments and an
// empty path, so the script path must stay empty and service mode off.
TEST(ApplicationStart, InitWritesTheBannerAndTheWarningAndParsesNoCommandLine)
{
  test_support::ScratchHome home("banner");
  glTest::ChildResult result = glTest::runInChild([] {
    quietReleaseCheck();
    // The host's character type stays; numbers become the "C" way.
    const bool utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    // The locale is set before the host exists, so init has something to change: LC_NUMERIC must
    // turn into "C" while LC_CTYPE keeps its value.
    TestHost host(false);
    CHILD_CHECK(host.init(0, nullptr, "", 64, 64));
    // setlocale with a null name only asks for the current value and changes nothing.
    CHILD_CHECK(std::string(std::setlocale(LC_NUMERIC, nullptr)) == "C");
    // Where the machine has no C.UTF-8 locale, setlocale gave null, utf8 is false and this check
    // passes without testing anything.
    CHILD_CHECK(!utf8 || std::string(std::setlocale(LC_CTYPE, nullptr)) == "C.UTF-8");
    // A default-constructed std::locale is a copy of the global C++ locale, which is separate from
    // the C locale set above and has to stay the classic one.
    CHILD_CHECK(std::locale() == std::locale::classic());
    CHILD_CHECK(host.getEnvironment()->scriptPath().empty());
    CHILD_CHECK(!host.serviceMode());
    CHILD_CHECK(!host.m_View.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string &e = result.errors;
  // The prefix is 10 characters long, the next 20 (offsets 10 to 29) are not compared, and the
  // closing "')\n" takes offsets 30 to 32, so the warning starts at 33. A change in the length of
  // the quoted part breaks these offsets.
  ASSERT_EQ(e.compare(0, 10, "( Korvan '"), 0) << e;
  EXPECT_EQ(e.substr(30, 3), "')\n") << e;
  const std::string rest = e.substr(33);
  const std::string expected =
      "Korvan is highly experimental software.   =====>>> USE AT YOUR OWN RISK <<<=====\n"
      "We strongly recommend that you visually check the produced G-code, and that you\n"
      "supervise the printing process to avoid any damage to the printing nozzle due  \n"
      "to improper z-levels or improper positioning of the printing mechanism.\n\n";
  // Only the first expected.size() characters are compared, since start-up may write more after
  // the warning.
  EXPECT_EQ(rest.compare(0, expected.size(), expected), 0) << rest;
}

// One row: the whole text of the preferences file, then the values and messages that start-up must
// produce from it.
struct PreferenceCase
{
  const char *file;
  bool usePlugins;
  bool ioOs;
  bool syncTooltips;
  bool warns;
  // The default lets rows leave this field out; only the last row of the table sets it.
  bool repeated = false; // use_plugins is given twice
};

// GoogleTest finds this overload by the argument's type and prints the file text for a row instead
// of its raw bytes.
void PrintTo(const PreferenceCase &c, std::ostream *os) { *os << c.file; }

class ApplicationPreferences : public ::testing::TestWithParam<PreferenceCase>
{
};

TEST_P(ApplicationPreferences, ReadAtStartUp)
{
  const PreferenceCase c = GetParam();
  test_support::ScratchHome home("prefs");
  // The file has to exist before the child starts its host, as the preferences are read during
  // start-up.
  writeFile(preferencesPath(home), c.file);
  glTest::ChildResult result = glTest::runInChild([&c] {
    quietReleaseCheck();
    TestHost host(false);
    // Set to false before start-up, so a true afterwards can only come from the file. It is also
    // the value that the "1x" and "yes" rows must find unchanged.
    host.m_UsePlugins = false;
    CHILD_CHECK(host.start());
    CHILD_CHECK(host.m_UsePlugins == c.usePlugins);
    CHILD_CHECK(host.getScriptHost()->allowIoAndOs() == c.ioOs);
    CHILD_CHECK(host.m_SyncTooltips == c.syncTooltips);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  // The remote source is only opened (and, with no web host, refused) when asked for.
  EXPECT_EQ(result.errors.find("[Application] cannot load remote (en) descriptions") != std::string::npos,
            c.syncTooltips)
      << result.errors;
  // "[preferences] use_plugins '<value>' of '<path>' ignored: not a number"
  const size_t warning = result.errors.find("[preferences] use_plugins '");
  // Both sides are bools, so a row fails when an expected warning is absent and also when an
  // unexpected one appears.
  EXPECT_EQ(warning != std::string::npos, c.warns) << result.errors;
  if (warning != std::string::npos) {
    // The search begins at the warning's own position, so the path and the reason must follow it
    // and cannot be matched earlier in the output.
    EXPECT_NE(result.errors.find("' of '" + preferencesPath(home).string() + "' ignored: not a number", warning),
              std::string::npos)
        << result.errors;
  }
  const std::string repeated = "[preferences] the key 'use_plugins' is given more than once in '" +
                               preferencesPath(home).string() + "': its first value '1' is kept";
  const size_t told = result.errors.find(repeated);
  EXPECT_EQ(told != std::string::npos, c.repeated) << result.errors;
  // The first and the last occurrence are the same position only when the message appears once. In
  // rows without a repetition both searches give npos, so the comparison holds there too.
  EXPECT_EQ(told, result.errors.rfind(repeated)) << "said more than once:\n" << result.errors;
}

// Values follow the field order: plugins, io and os, tooltips, warning, repetition. A file that
// does not name sync_tooltips still expects true, so that preference is on by default, while
// allow_io_os is off.
INSTANTIATE_TEST_SUITE_P(Table, ApplicationPreferences,
                         ::testing::Values(PreferenceCase{"use_plugins 1\n", true, false, true, false},
                                           PreferenceCase{"allow_io_os 1\n", false, true, true, false},
                                           PreferenceCase{"sync_tooltips 0\n", false, false, false, false},
                                           // Not one number (no longer read as its leading digits):
                                           // the default kept, with a warning.
                                           PreferenceCase{"use_plugins 1x\n", false, false, true, true},
                                           PreferenceCase{"use_plugins yes\n", false, false, true, true},
                                           // The first line of a key wins, and the repetition is said.
                                           PreferenceCase{"use_plugins 1\nuse_plugins 0\n", true, false, true,
                                                          false, true}));

// Lua's type(io) is "table" when the library is loaded and "nil" when it is not. The script's
// print reaches the error stream with the prefix "[lua] ", so the parent can check it after the
// child has ended.
TEST(ApplicationStart, ScriptsGetTheIoLibraryOnlyWhenAllowed)
{
  test_support::ScratchHome home("iolib");
  writeFile(preferencesPath(home), "allow_io_os 1\n");
  writeFile(home.folder() / "x.txt", "text");
  writeFile(home.folder() / "io.lua", "print(type(io))\n");
  const std::string script = (home.folder() / "io.lua").string();
  glTest::ChildResult result = glTest::runInChild([&script] {
    quietReleaseCheck();
    TestHost host(false);
    CHILD_CHECK(host.start());
    Application::TreePtr node = host.load(script);
    CHILD_CHECK(!node.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[lua] table"), std::string::npos) << result.errors;
}

// One run: the arguments without the program name, the preferences file's text, a piece of text
// that must appear somewhere in the output, and the value runCommandLine must return.
struct CommandLineCase
{
  std::vector<std::string> arguments;
  const char *preferences;
  const char *expected;
  int status;
};

void PrintTo(const CommandLineCase &c, std::ostream *os)
{
  for (const std::string &a : c.arguments) {
    *os << a << ' ';
  }
}

class ApplicationCommandLine : public ::testing::TestWithParam<CommandLineCase>
{
};

// Writes the same three files for each row, runs the command line in the child with both output
// streams joined, and compares the status in the child and the text in the parent.
TEST_P(ApplicationCommandLine, RunsAndReturnsItsStatus)
{
  const CommandLineCase c = GetParam();
  test_support::ScratchHome home("cmdline");
  writeFile(preferencesPath(home), c.preferences);
  // Printing control_string shows what "-c" passed in: the row with "-c hello" expects "[lua]
  // hello", and a row without it expects an empty line after the prefix.
  writeFile(home.folder() / "s.lua", "emit(sphere(1),1) print(control_string)\n");
  writeFile(home.folder() / "x.txt", "text");
  writeFile(home.folder() / "io.lua", "emit(sphere(1),1) print('io is ' .. type(io))\n");
  const std::filesystem::path folder = home.folder();
  glTest::ChildResult result = glTest::runInChild([&c, &folder] {
    quietReleaseCheck();
    // The usage and version texts go to the output stream: read them too.
    ::dup2(2, 1);
    // The rows name their files relative to the scratch folder, and the expected messages quote
    // those short names, so the working directory must change before the run.
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    const int status = runCommandLine(c.arguments, TestHost::assetsDir());
    // Standard output may be buffered here; flushing puts the usage and version texts into the
    // captured output before any status line and whatever way the child ends.
    std::fflush(stdout);
    // Done by hand instead of with CHILD_CHECK so that the status actually returned shows in the
    // output. Exit code 3 then fails the parent's status check.
    if (status != c.status) {
      std::fprintf(stderr, "status %d\n", status);
      std::exit(3);
    }
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
  // Indexing the first argument relies on each row having at least one.
  const bool service = c.arguments[0] == "--service" || c.arguments[0] == "-s";
  if (service && c.status == 0) {
    EXPECT_EQ(result.errors.find("descriptions"), std::string::npos) << result.errors;
  }
}

// Status 2 is for a run without a scene, 1 for other errors. The two "io.lua" rows show
// precedence: an explicit "allow_io_os 0" in the file beats "--io_os", while with an empty file
// the option alone turns the library on.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationCommandLine,
    ::testing::Values(
        CommandLineCase{{"--service"}, "", "[FATAL] service mode requires a lua script", 1},
        CommandLineCase{{"--service", "nofile.lua"}, "", "[FATAL] script file 'nofile.lua' does not exist", 1},
        CommandLineCase{{"--version"}, "", "2.5.4-beta3", 0},
        CommandLineCase{{"s.lua", "--nope"}, "", "PARSE ERROR: ", 1},
        CommandLineCase{{"-c", "hello", "s.lua"}, "", "[lua] hello", 0},
        CommandLineCase{{"--io_os", "io.lua"}, "allow_io_os 0\n", "[lua] io is nil", 0},
        CommandLineCase{{"--io_os", "io.lua"}, "", "[lua] io is table", 0},
        // Service mode loads no descriptions; a file it cannot load ends the run.
        CommandLineCase{{"--service", "s.lua"}, "", "[lua] \n", 0},
        CommandLineCase{{"-s", "x.txt"}, "", "[Application::load] unknown file extension 'txt', cannot load file", 1},
        // A script that fails gives status 1.
        CommandLineCase{{"nofile.lua"}, "", "[Application::load] loading LUA file nofile.lua", 1},
        // No scene: the usage; a mesh file or a limit it cannot hold: refused.
        CommandLineCase{{"--io_os"}, "", "For complete USAGE and HELP type: \n   python -m zizadovi --help", 2},
        CommandLineCase{{"part.STL"}, "", "[FATAL] cannot run 'part.STL': it is a mesh file, not a Lua scene script",
                        1},
        CommandLineCase{{"--time_limit", "", "s.lua"}, "", "--time_limit '' is not a number", 1},
        CommandLineCase{{"--memory_limit", "0.25", "s.lua"}, "", "--memory_limit '0.25' is too small to hold", 1}));

// Holds the check open with a flag, destroys the host while it is still running, then lets it
// fail. The check's state is shared, so its result can be read after the host has gone.
TEST(ApplicationStart, TheReleaseCheckReportsNothingUntilItFinishesAndNothingWhenItFails)
{
  test_support::ScratchHome home("release");
  glTest::ChildResult result = glTest::runInChild([] {
    // Static storage lets the lambda below use the flag without capturing it, and keeps the flag
    // valid for a check that outlives the host.
    static std::atomic<bool> go{false};
    Application::setReleaseCheckFunction([]() -> bool {
      while (!go) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The exception must end inside the check: finished still becomes true and
      // newVersionAvailable stays false.
      throw std::runtime_error("no network");
    });
    // Declared outside the host's scope so that this reference keeps the state alive after the
    // host is destroyed.
    std::shared_ptr<Application::ReleaseCheck> state;
    {
      TestHost host(false);
      CHILD_CHECK(host.start());
      // This has to answer at once: go is set only later, so a call that waited for the check
      // would hang.
      CHILD_CHECK(!host.isNewVersionAvailable());
      state = host.releaseCheck();
      CHILD_CHECK(!state->finished);
    }
    // The application went while the check still ran; the check goes on safely.
    go = true;
    // The check can finish only after go is set; with the two steps swapped this loop would never
    // end.
    while (!state->finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CHILD_CHECK(!state->newVersionAvailable);
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(ApplicationStart, ANewerReleaseIsReportedOnceTheCheckFinished)
{
  test_support::ScratchHome home("newer");
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return true; });
    TestHost host(false);
    CHILD_CHECK(host.start());
    // The check runs alongside the host, so its answer is not certain to be there when start
    // returns; polling the flag first makes the next check independent of timing.
    while (!host.releaseCheck()->finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CHILD_CHECK(host.isNewVersionAvailable());
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(ApplicationStart, DestroyingJustAfterInitIsClean)
{
  test_support::ScratchHome home("destroy");
  // Nothing disposes the host explicitly: its destructor runs at the end of the lambda, still
  // inside the child, so a crash changes the status and a refused disposal leaves "[FATAL]" in the
  // captured output.
  glTest::ChildResult result = glTest::runInChild([] {
    TestHost host(true);
    CHILD_CHECK(host.start());
  });
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors.find("[FATAL]"), std::string::npos) << result.errors;
}

TEST(ApplicationStart, AFatalErrorDuringStartUpIsReportedAndInitGivesFalse)
{
  test_support::ScratchHome home("fatal");
  glTest::ChildResult result = glTest::runInChild([] {
    quietReleaseCheck();
    class FailingHost : public TestHost
    {
    public:
      FailingHost() : TestHost(false) {}
      // start-up calls this virtual method, which makes it a convenient place to raise a fatal
      // error halfway through.
      void registerServices() override { throw Cadmo::Errors::Fatal("no service today"); }
    };
    FailingHost host;
    // The error must not escape from start: it becomes a false result and a "[FATAL]" line
    // carrying the exception's text, and no view is left behind.
    CHILD_CHECK(!host.start());
    CHILD_CHECK(host.m_View.isNull());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[FATAL] no service today\n"), std::string::npos) << result.errors;
}
