// Files rewritten whole: links kept and followed, devices and pipes written
// through (a FIFO stands for them), permission bits kept, and the old file
// kept on any failure with no temporary left behind.
#include "Cadmo/System/FileRewrite.h"

#include "Cadmo/System/File.h"
#include "Cadmo/System/Interrupt.h"
#include "Cadmo/System/OutsideWait.h"
#include "FifoReader.h"
#include "FileGrowthLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Cadmo::System::File::rewrite;
using Cadmo::System::File::rewriteTarget;

namespace {

class FileRewriteTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_Folder = fs::absolute(std::string("FileRewrite_") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_Folder);
    fs::create_directories(m_Folder);
  }
  void TearDown() override { fs::remove_all(m_Folder); }

  std::string at(const std::string &name) const { return (m_Folder / name).string(); }
  static std::string read(const std::string &path) { return Cadmo::System::loadFileIntoString(path); }
  static void write(const std::string &path, const std::string &text)
  {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in a folder, sorted.
  static std::set<std::string> names(const fs::path &folder)
  {
    std::set<std::string> found;
    for (const auto &entry : fs::directory_iterator(folder)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }
  static mode_t modeOf(const std::string &path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  fs::path m_Folder;
};

} // namespace

TEST_F(FileRewriteTest, NewAndExistingFilesKeepTheirPermissions)
{
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_TRUE(rewrite(at("new.txt"), std::string("fresh\n")));
  EXPECT_EQ(read(at("new.txt")), "fresh\n");
  EXPECT_EQ(modeOf(at("new.txt")), mode_t(0666 & ~mask));

  for (const mode_t mode : {mode_t(0640), mode_t(0600), mode_t(0755), mode_t(0444)}) {
    SCOPED_TRACE(mode);
    write(at("old.txt"), "old");
    ASSERT_EQ(::chmod(at("old.txt").c_str(), mode), 0);
    EXPECT_TRUE(rewrite(at("old.txt"), std::string("new contents")));
    EXPECT_EQ(read(at("old.txt")), "new contents");
    EXPECT_EQ(modeOf(at("old.txt")), mode);
    ::chmod(at("old.txt").c_str(), 0644);
  }
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"new.txt", "old.txt"}));
}

// Links are followed to the file they name, whatever the folder and however
// many; the links stay links.
TEST_F(FileRewriteTest, LinksStayAndTheirTargetGetsTheContents)
{
  fs::create_directories(m_Folder / "card");
  write(at("card/real.gcode"), "old");
  ::chmod(at("card/real.gcode").c_str(), 0640);
  fs::create_symlink("card/real.gcode", m_Folder / "out.gcode");     // relative, into a folder
  fs::create_symlink(at("out.gcode"), m_Folder / "again.gcode");     // absolute, to a link
  fs::create_symlink("../missing/new.gcode", m_Folder / "card/dangling"); // relative, to nothing

  struct Case
  {
    const char *given;
    const char *target;
  };
  for (const Case &c : {Case{"out.gcode", "card/real.gcode"}, Case{"again.gcode", "card/real.gcode"},
                        Case{"card/dangling", "missing/new.gcode"}}) {
    SCOPED_TRACE(c.given);
    fs::create_directories(m_Folder / "missing");
    EXPECT_EQ(fs::weakly_canonical(rewriteTarget(at(c.given)).path), fs::weakly_canonical(at(c.target)));
    EXPECT_FALSE(rewriteTarget(at(c.given)).special);
    const std::string text = std::string("through ") + c.given;
    EXPECT_TRUE(rewrite(at(c.given), text));
    EXPECT_TRUE(fs::is_symlink(at(c.given)));
    EXPECT_EQ(read(at(c.target)), text);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(c.target))));
  }
  EXPECT_EQ(modeOf(at("card/real.gcode")), mode_t(0640));
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"again.gcode", "card", "missing", "out.gcode"}));
  EXPECT_EQ(names(m_Folder / "card"), (std::set<std::string>{"dangling", "real.gcode"}));
  EXPECT_EQ(names(m_Folder / "missing"), (std::set<std::string>{"new.gcode"}));

  // A dangling link into a folder that does not exist: nothing is made.
  fs::create_symlink("nowhere/x.gcode", m_Folder / "lost.gcode");
  EXPECT_FALSE(rewrite(at("lost.gcode"), std::string("x")));
  EXPECT_TRUE(fs::is_symlink(at("lost.gcode")));
  EXPECT_FALSE(fs::exists(m_Folder / "nowhere"));

  // A loop of links is refused.
  fs::create_symlink("loop2", m_Folder / "loop1");
  fs::create_symlink("loop1", m_Folder / "loop2");
  EXPECT_TRUE(rewriteTarget(at("loop1")).failed);
  errno = 0;
  EXPECT_FALSE(rewrite(at("loop1"), std::string("x")));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(fs::is_symlink(at("loop1")) && fs::is_symlink(at("loop2")));
}

// A FIFO (standing for a pipe) gets every byte, the FIFO stays, no file is
// made beside it.
TEST_F(FileRewriteTest, AFifoIsWrittenThroughAndStays)
{
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) {
    big += "G1 X" + std::to_string(i) + " Y1 E0.5\n";
  }
  FifoReader reader(at("pipe"));
  fs::create_symlink("pipe", m_Folder / "link");
  EXPECT_TRUE(rewriteTarget(at("link")).special);
  EXPECT_TRUE(rewriteTarget(at("link")).fifo);
  EXPECT_TRUE(rewrite(at("link"), big));
  EXPECT_EQ(reader.finish(), big);
  EXPECT_TRUE(reader.stillAFifo());
  EXPECT_TRUE(fs::is_symlink(at("link")));
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"link", "pipe"}));

  // Through the writer form, the writer fills a temporary of the temporary
  // folder, copied into the pipe and removed.
  FifoReader second(at("pipe2"));
  std::string given;
  EXPECT_TRUE(rewrite(at("pipe2"), [&](const std::string &path) {
    given = path;
    std::ofstream out(path, std::ios::binary);
    out << "through";
    out.close();
    return bool(out);
  }));
  EXPECT_EQ(given.rfind(Cadmo::System::File::temporaryFolder(), 0), 0u) << given;
  EXPECT_FALSE(fs::exists(given));
  EXPECT_EQ(second.finish(), "through");
  EXPECT_TRUE(second.stillAFifo());
}

// Every write is checked: a reader that goes away, or a file-size limit,
// fails the rewrite; the old file stays and no temporary is left.
TEST_F(FileRewriteTest, FailedWritesAreReportedAndKeepTheOldFile)
{
  const std::string big(1 << 20, 'x');
  {
    // SIGPIPE keeps its default action: the rewrite must not end the process.
    struct sigaction standard = {}, before = {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, &before);
    FifoReader early(at("pipe"), 1000);
    errno = 0;
    EXPECT_FALSE(rewrite(at("pipe"), big));
    EXPECT_EQ(errno, EPIPE);
    EXPECT_GE(early.finish().size(), 1000u);
    EXPECT_TRUE(early.stillAFifo());
    // Nor through a writer of its own (as the G-code writer's stream).
    FifoReader again(at("pipe2"), 1000);
    EXPECT_FALSE(rewrite(at("pipe2"), [&big](const std::string &path) {
      std::ofstream out(path, std::ios::binary);
      out << big;
      out.close();
      return bool(out);
    }));
    again.finish();
    fs::remove(at("pipe2"));
    sigaction(SIGPIPE, &before, nullptr);
  }
  {
    write(at("kept.txt"), "old");
    bool written = false;
    int error = 0;
    {
      test_support::FileGrowthLimit limit(4096);
      written = rewrite(at("kept.txt"), big);
      error = errno;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read(at("kept.txt")), "old");
  }
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"kept.txt", "pipe"}));
}

// A writer that answers false or throws leaves the old file; what it throws
// passes through. A folder in the way is refused untouched.
TEST_F(FileRewriteTest, AFailingWriterKeepsTheOldFile)
{
  write(at("kept.txt"), "old");
  const auto halfThenFail = [](const std::string &path) {
    std::ofstream(path) << "half";
    return false;
  };
  EXPECT_FALSE(rewrite(at("kept.txt"), halfThenFail));
  EXPECT_THROW(rewrite(at("kept.txt"),
                       [](const std::string &path) -> bool {
                         std::ofstream(path) << "half";
                         throw std::runtime_error("stop");
                       }),
               std::runtime_error);
  EXPECT_EQ(read(at("kept.txt")), "old");

  fs::create_directories(m_Folder / "folder" / "child");
  errno = 0;
  EXPECT_FALSE(rewrite(at("folder"), std::string("x")));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::is_directory(m_Folder / "folder" / "child"));
  EXPECT_FALSE(rewrite(at("no/such/folder/x.txt"), std::string("x")));
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"folder", "kept.txt"}));
}

// A name longer than a folder entry takes fails before anything is made; a
// long name that fits gets a temporary that fits too.
TEST_F(FileRewriteTest, LongNamesFitOrFailFirst)
{
  const std::string fits(250, 'f');
  EXPECT_TRUE(rewrite(at(fits), std::string("x")));
  EXPECT_EQ(read(at(fits)), "x");
  errno = 0;
  EXPECT_FALSE(rewrite(at(std::string(300, 'l')), std::string("x")));
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{fits}));
}

// Whether a rewrite can make its file is known before the work: the folder
// checked (absolute) and the cause.
TEST_F(FileRewriteTest, CheckRewritableNamesTheFolderAndTheCause)
{
  write(at("plain"), "a file, not a folder");
  fs::create_directories(m_Folder / "folder");
  fs::create_symlink("nowhere/x.gcode", m_Folder / "lost.gcode");
  ::mkfifo(at("pipe").c_str(), 0600);
  struct Case
  {
    std::string given;
    int error; // 0: can
    std::string folder;
  };
  const std::string root = m_Folder.string();
  const Case cases[] = {
    {at("new.gcode"), 0, root},
    {at("plain"), 0, root},
    {at("pipe"), 0, root},
    {at("no/such/x.gcode"), ENOENT, root + "/no/such"},
    {at("plain/x.gcode"), ENOTDIR, root + "/plain"},
    {at("folder"), EISDIR, root},
    {at(std::string(300, 'l')), ENAMETOOLONG, root},
    {at("lost.gcode"), ENOENT, root + "/nowhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    std::string folder;
    errno = 0;
    EXPECT_EQ(Cadmo::System::File::checkRewritable(c.given, folder), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(folder, c.folder);
  }
  // A relative path names the working folder.
  std::string folder;
  EXPECT_FALSE(Cadmo::System::File::checkRewritable("FileRewrite_no_such_folder/x.gcode", folder));
  EXPECT_EQ(folder, fs::current_path().string() + "/FileRewrite_no_such_folder");
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"folder", "lost.gcode", "pipe", "plain"}));
}

// Where a rewrite writes, against a folder: links followed, "." and ".."
// applied, folders that do not exist yet taken as written.
TEST_F(FileRewriteTest, RewritesWithinFollowsLinksAndDots)
{
  fs::create_directories(m_Folder / "scene" / "out");
  fs::create_directories(m_Folder / "elsewhere");
  fs::create_symlink(m_Folder / "elsewhere", m_Folder / "scene" / "away");
  fs::create_symlink("../elsewhere/x.stl", m_Folder / "scene" / "link.stl");
  const std::string scene = at("scene");
  struct Case
  {
    std::string given;
    bool within;
  };
  const Case cases[] = {
    {at("scene/a.stl"), true},
    {at("scene/out/a.stl"), true},
    {at("scene/missing/deeper/a.stl"), true},
    {at("scene/out/../a.stl"), true},
    {at("scene/../a.stl"), false},
    {at("scene/missing/../../a.stl"), false},
    {at("scene/away/a.stl"), false},
    {at("scene/link.stl"), false},
    {at("scenery/a.stl"), false},
    {"/a.stl", false},
    {scene, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(Cadmo::System::File::rewritesWithin(c.given, scene), c.within);
    EXPECT_EQ(Cadmo::System::File::rewritesWithin(c.given, scene + "/"), c.within);
  }
  EXPECT_TRUE(Cadmo::System::File::rewritesWithin("x.stl", "."));
  EXPECT_FALSE(Cadmo::System::File::rewritesWithin("../x.stl", "."));
}

// A FIFO without a reader is waited for until the user's interrupt: the
// rewrite fails with EINTR and nothing is written.
TEST_F(FileRewriteTest, WaitingForAFifosReaderStopsAtTheInterrupt)
{
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  namespace Interrupt = Cadmo::System::Interrupt;
  Interrupt::request();
  bool called = false;
  errno = 0;
  EXPECT_FALSE(rewrite(at("pipe"), [&called](const std::string &) {
    called = true;
    return true;
  }));
  EXPECT_EQ(errno, EINTR);
  Interrupt::clear();
  EXPECT_FALSE(called);
  // A reader that comes later is waited for.
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(at("pipe"), std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  EXPECT_TRUE(rewrite(at("pipe"), std::string("late")));
  reader.join();
  EXPECT_EQ(received, "late");
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"pipe"}));
}

// The user's interrupt is honoured at the rename: recorded while the writer
// runs, it fails the rewrite with EINTR, the old file (or no file) stays and
// no temporary is left. The system's own files (the contents form) are
// written all the same.
TEST_F(FileRewriteTest, AnInterruptBeforeTheRenameKeepsTheOldFile)
{
  namespace Interrupt = Cadmo::System::Interrupt;
  struct Case
  {
    const char *name;
    bool earlier;
  };
  for (const Case &c : {Case{"earlier.gcode", true}, Case{"new.gcode", false}}) {
    SCOPED_TRACE(c.name);
    if (c.earlier) {
      write(at(c.name), "earlier");
    }
    errno = 0;
    EXPECT_FALSE(rewrite(at(c.name), [](const std::string &path) {
      std::ofstream(path, std::ios::binary) << "new";
      Interrupt::request();
      return true;
    }));
    EXPECT_EQ(errno, EINTR);
    Interrupt::clear();
    EXPECT_EQ(fs::exists(at(c.name)), c.earlier);
    if (c.earlier) {
      EXPECT_EQ(read(at(c.name)), "earlier");
    }
  }
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"earlier.gcode"}));
  Interrupt::request();
  EXPECT_TRUE(rewrite(at("preferences.txt"), std::string("kept")));
  Interrupt::clear();
  EXPECT_EQ(read(at("preferences.txt")), "kept");
}

// The host's check of the thread is asked once, at the commit point: when it
// says stop, the old file stays and no temporary is left; the system's own
// files do not ask it. Another thread's check does not count.
TEST_F(FileRewriteTest, TheHostsCheckAtTheCommitPointKeepsTheOldFile)
{
  namespace Interrupt = Cadmo::System::Interrupt;
  struct Asked
  {
    bool stop = false;
    std::vector<bool> commits;
  };
  auto check = [](void *context, bool commit) {
    auto *asked = static_cast<Asked *>(context);
    asked->commits.push_back(commit);
    return asked->stop;
  };
  write(at("out.gcode"), "earlier");
  auto newContents = [](const std::string &path) {
    std::ofstream(path, std::ios::binary) << "new";
    return true;
  };
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    Asked asked;
    asked.stop = stop;
    const Interrupt::HostCheck host(check, &asked);
    errno = 0;
    EXPECT_EQ(rewrite(at("out.gcode"), newContents), !stop);
    EXPECT_EQ(asked.commits, std::vector<bool>{true});
    EXPECT_EQ(read(at("out.gcode")), stop ? "earlier" : "new");
    if (stop) {
      EXPECT_EQ(errno, EINTR);
    }
    EXPECT_EQ(names(m_Folder), (std::set<std::string>{"out.gcode"}));
    EXPECT_TRUE(rewrite(at("preferences.txt"), std::string("kept")));
    EXPECT_EQ(asked.commits.size(), 1u);
    EXPECT_TRUE(fs::remove(at("preferences.txt")));
  }
  Asked other;
  other.stop = true;
  const Interrupt::HostCheck host(check, &other);
  bool done = false;
  std::thread([&] { done = rewrite(at("out.gcode"), newContents); }).join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(other.commits.empty());
}

// A reader that opens the pipe and stops reading holds the copy only until
// the user's interrupt: the rewrite fails with EINTR and the temporary goes.
// (In a child: a thread of the test requests the interrupt once the pipe is
// full.)
TEST_F(FileRewriteTest, AStalledPipeReaderGivesWayToTheInterrupt)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string pipe = at("pipe");
  const std::string scratch = at("tmp");
  const auto stalled = [&] {
    namespace Interrupt = Cadmo::System::Interrupt;
    fs::create_directories(scratch);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    if (::mkfifo(pipe.c_str(), 0600) != 0) {
      _exit(2);
    }
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::thread requester([reader] {
      // The pipe is full once its reader holds a whole buffer unread.
      int unread = 0;
      for (int k = 0; k < 60000 && unread < 4096; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (::ioctl(reader, FIONREAD, &unread) != 0) {
          unread = 0;
        }
      }
      Interrupt::request();
    });
    const bool written = rewrite(pipe, std::string(size_t(4) << 20, 'G'));
    const int cause = errno;
    requester.join();
    _exit(!written && cause == EINTR && fs::is_empty(scratch) ? 0 : 3);
  };
  EXPECT_EXIT(stalled(), testing::ExitedWithCode(0), "");
}

// A wait for a pipe's reader counts toward the time limit of the thread's host
// (OutsideWait): it is told when the wait begins and ends, and once the limit
// has passed the rewrite gives up with ETIMEDOUT, leaving nothing behind.
TEST_F(FileRewriteTest, WaitingForAFifosReaderGivesWayToTheHostsTimeLimit)
{
  using Cadmo::System::OutsideWait;
  struct Expiring final : OutsideWait::Limit
  {
    int begun = 0, ended = 0;
    mutable int asked = 0;
    void waitBegins() override { ++begun; }
    void waitEnds() override { ++ended; }
    // Up after a few looks.
    bool expired() const override { return ++asked > 3; }
  } limit;
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  OutsideWait::Limit *before = OutsideWait::setLimit(&limit);
  errno = 0;
  const bool written = rewrite(at("pipe"), std::string("never read"));
  const int cause = errno;
  OutsideWait::setLimit(before);
  EXPECT_FALSE(written);
  EXPECT_EQ(cause, ETIMEDOUT);
  EXPECT_EQ(limit.begun, 1);
  EXPECT_EQ(limit.ended, 1);
  EXPECT_EQ(names(m_Folder), (std::set<std::string>{"pipe"}));
}
