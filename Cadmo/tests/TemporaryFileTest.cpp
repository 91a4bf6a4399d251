// Temporary files: made exclusively under names of their own (never an
// existing file, never through a link), names kept within a folder entry's
// length, removed when they go unless kept, and removed by removeAll, which a
// second Ctrl-C runs before the process ends.
#include "Cadmo/System/Interrupt.h"
#include "Cadmo/System/TemporaryFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using Cadmo::System::TemporaryFile;

namespace {

class TemporaryFileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_Folder = fs::absolute(std::string("TemporaryFile_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_Folder);
    fs::create_directories(m_Folder);
  }
  void TearDown() override { fs::remove_all(m_Folder); }

  std::string at(const std::string &name) const { return (m_Folder / name).string(); }
  std::set<std::string> names() const
  {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(m_Folder)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  fs::path m_Folder;
};

} // namespace

TEST_F(TemporaryFileTest, EachIsANewFileOfItsOwnRemovedUnlessKept)
{
  std::ofstream(at("part.gcode")) << "the user's\n";
  std::string kept;
  {
    TemporaryFile a, b, c;
    ASSERT_TRUE(a.makeBeside(at("part.gcode"), "_body"));
    ASSERT_TRUE(b.makeBeside(at("part.gcode"), "_body"));
    ASSERT_TRUE(c.make(m_Folder.string() + "/", "korvan-gcode-"));
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(fs::path(a.path()).parent_path(), m_Folder);
    EXPECT_EQ(fs::path(a.path()).filename().string().rfind(".part.gcode_body.~", 0), 0u) << a.path();
    EXPECT_EQ(fs::path(c.path()).filename().string().rfind("korvan-gcode-", 0), 0u) << c.path();
    EXPECT_EQ(fs::file_size(a.path()), 0u);
    EXPECT_EQ(names().size(), 4u);
    kept = c.path();
    c.keep();
  }
  EXPECT_EQ(names(), (std::set<std::string>{"part.gcode", fs::path(kept).filename().string()}));
}

TEST_F(TemporaryFileTest, NamesStayWithinAFolderEntry)
{
  // A name of 263 bytes whose two-byte character lies where the name is cut.
  const std::string longName = std::string(227, 'n') + "\xc3\xa9" + std::string(30, 'm') + ".stl";
  TemporaryFile t;
  ASSERT_TRUE(t.makeBeside(at(longName), "_body")) << std::strerror(errno);
  const std::string name = fs::path(t.path()).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.rfind("." + std::string(227, 'n') + ".~", 0), 0u) << name;
  // No half character.
  EXPECT_EQ(name.find_first_of("\xc3\xa9"), std::string::npos);
}

TEST_F(TemporaryFileTest, AMissingFolderFailsWithItsCause)
{
  TemporaryFile t;
  EXPECT_FALSE(t.makeBeside(at("no/such/x.stl")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(t.path().empty());
  EXPECT_TRUE(names().empty());
}

TEST_F(TemporaryFileTest, RemoveAllRemovesTheLiveOnes)
{
  std::ofstream(at("keep.txt")) << "x";
  TemporaryFile a, b;
  ASSERT_TRUE(a.makeBeside(at("keep.txt")));
  ASSERT_TRUE(b.makeBeside(at("keep.txt")));
  TemporaryFile::removeAll();
  EXPECT_EQ(names(), (std::set<std::string>{"keep.txt"}));
  // The owners find them gone and carry on.
  a.remove();
  b.keep();
  EXPECT_EQ(names(), (std::set<std::string>{"keep.txt"}));
}

// A second Ctrl-C ends the process without running destructors: the files
// it was writing go first.
TEST_F(TemporaryFileTest, ASecondCtrlCRemovesThem)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = m_Folder.string() + "/";
  const auto interruptedTwice = [&folder] {
    // Whatever the disposition this test started with.
    signal(SIGINT, SIG_DFL);
    const Cadmo::System::Interrupt::Guard guard;
    auto *leaked = new TemporaryFile();
    if (!leaked->make(folder, "korvan-gcode-")) {
      _exit(2);
    }
    raise(SIGINT);
    raise(SIGINT);
    _exit(3);
  };
  EXPECT_EXIT(interruptedTwice(), testing::KilledBySignal(SIGINT), "");
  EXPECT_TRUE(names().empty());
}

// SIGTERM and SIGHUP (kill, timeout, a service manager, a closed terminal)
// while a guard is installed: the files go, then the process ends by the
// signal. A handler of the caller's keeps the signal; a guard for work off the
// thread that owns Ctrl-C leaves SIGINT alone.
TEST_F(TemporaryFileTest, TerminationSignalsRemoveThemAndEndTheProcess)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = m_Folder.string() + "/";
  for (const int number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    const auto terminated = [&folder, number] {
      signal(number, SIG_DFL);
      const Cadmo::System::Interrupt::Guard guard(false);
      auto *leaked = new TemporaryFile();
      if (!leaked->make(folder, "korvan-gcode-")) {
        _exit(2);
      }
      raise(number);
      _exit(3);
    };
    EXPECT_EXIT(terminated(), testing::KilledBySignal(number), "");
    EXPECT_TRUE(names().empty());
  }
  const auto ownHandler = [&folder] {
    signal(SIGTERM, [](int) { _exit(7); });
    const Cadmo::System::Interrupt::Guard guard;
    auto *leaked = new TemporaryFile();
    if (!leaked->make(folder, "kept-")) {
      _exit(2);
    }
    raise(SIGTERM);
    _exit(3);
  };
  EXPECT_EXIT(ownHandler(), testing::ExitedWithCode(7), "");
  EXPECT_EQ(names().size(), 1u);
  fs::remove_all(m_Folder);
  fs::create_directories(m_Folder);
  const auto sigintLeftAlone = [] {
    signal(SIGINT, SIG_DFL);
    const Cadmo::System::Interrupt::Guard guard(false);
    raise(SIGINT);
    _exit(3);
  };
  EXPECT_EXIT(sigintLeftAlone(), testing::KilledBySignal(SIGINT), "");
}
