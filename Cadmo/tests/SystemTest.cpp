/*
 * Checks the clock and timers, the console colours and progress displays, and the file helpers,
 * mostly by comparing exact text. Output meant for std::cerr is caught by swapping the stream's
 * buffer for the length of a scope, so the order in which objects die matters in those tests. The
 * bar and the spinner are driven through static calls: start comes first, and a sleep of 105 ms
 * lets the next update pass their limit on how often they draw. File tests build their input in
 * folders of their own under the working directory.
 */
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/ConsoleBuffer.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Cadmo::System;
using Cadmo::Errors::Fatal;

namespace {

// Captures what is written to std::cerr while it lives.
class CaptureErr
{
public:
  // rdbuf installs the new buffer and returns the one it replaces, which is kept for the
  // destructor.
  CaptureErr() : m_Old(std::cerr.rdbuf(m_Text.rdbuf())) {}
  // The old buffer goes back before m_Text is destroyed; otherwise std::cerr would write into a
  // dead buffer.
  ~CaptureErr() { std::cerr.rdbuf(m_Old); }
  std::string text() const { return m_Text.str(); }

private:
  // Has to stay declared before m_Old: members are built in this order, and m_Old's initializer
  // already uses this stream's buffer.
  std::ostringstream m_Text;
  std::streambuf *m_Old;
};

// A fresh folder under the test's scratch folder, with a trailing "/".
std::string makeFolder(const std::string &name)
{
  // The process id keeps test processes running side by side apart; within one process the name
  // alone does, so each test needs its own.
  std::string path = "scratch_" + name + "_" + std::to_string(getpid()) + "/";
  // Removing first clears what an earlier process with the same id left. The path stands in single
  // quotes, so a name must not hold one.
  std::string cmd = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return path;
}

void writeFile(const std::string &path, const std::string &content)
{
  // Binary mode writes "\r\n" and NUL bytes as given. The stream closes on return, so the caller
  // can read the file at once.
  std::ofstream f(path, std::ios::binary);
  f << content;
}

void waitMs(int ms)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(Time, ClockIsMonotonicAndElapsedSinceAdvancesItsArgument)
{
  t_time a = Time::milliseconds();
  t_time b = Time::milliseconds();
  // Two readings may fall in the same millisecond, so equality is allowed.
  EXPECT_LE(a, b);
  t_time t = 0;
  EXPECT_EQ(Time::now(t), t);
  t_time stored = 0;
  Time::getTime(stored);
  EXPECT_GE(stored, t);
  t_time old = 0;
  // Counted from 0, the elapsed time is the whole clock reading, hence above zero.
  t_time d = Time::elapsedSince(old);
  EXPECT_GT(d, 0);
  EXPECT_EQ(old, d); // the stored time became now = 0 + d
}

TEST(Timer, NeverStartedPrintsZeroWithItsWidths)
{
  CaptureErr capture;
  {
    // The line is written when the timer is destroyed, so the inner scope must close before the
    // text is checked.
    Timer t("T", false);
  }
  EXPECT_EQ(capture.text(), "T:  0 hours  0 min  0s    0 ms\n");
}

TEST(Timer, NullNamePrintsNothing)
{
  CaptureErr capture;
  {
    Timer t(nullptr, true);
  }
  EXPECT_EQ(capture.text(), "");
}

TEST(Timer, LineSplitsMillisecondsIntoHoursMinutesSeconds)
{
  // 1 h 2 min 3 s 4 ms
  EXPECT_EQ(Timer::formatLine("load", 3723004), "load:  1 hours  2 min  3s    4 ms\n");
  // 59999 = 59 * 1000 + 999, one millisecond short of a minute, so the minutes stay 0.
  EXPECT_EQ(Timer::formatLine("x", 59999), "x:  0 hours  0 min 59s  999 ms\n");
}

TEST(Timer, StopAccumulatesAndPrintStops)
{
  // Without a name neither print nor the destructor writes a line into the test's output.
  Timer t(nullptr, true);
  EXPECT_TRUE(t.running());
  t.stop();
  EXPECT_FALSE(t.running());
  t_time e = t.elapsed();
  EXPECT_GE(e, 0);
  // A stopped timer stands still, so a second reading gives the same value.
  EXPECT_EQ(t.elapsed(), e);
  t.start();
  t.print();
  EXPECT_FALSE(t.running());
  // The second run is added to the first, so the total cannot fall below e.
  EXPECT_GE(t.elapsed(), e);
}

TEST(Timeout, ExpiresOnlyAfterItsDuration)
{
  Timeout never(1000000);
  EXPECT_FALSE(never.expired());
  Timeout zero(0);
  // Lets the millisecond clock move past the start, so that a zero duration has run out.
  waitMs(3);
  EXPECT_TRUE(zero.expired());
  never.restart();
  EXPECT_FALSE(never.expired());
}

TEST(Console, ManipulatorsWriteNothingOnAStreamThatIsNotATerminal)
{
  std::ostringstream os;
  os << Console::red << "[FATAL] " << Console::gray << "x" << Console::yellow << Console::green
     << Console::cyan << Console::magenta << Console::white;
  EXPECT_EQ(os.str(), "[FATAL] x");
  EXPECT_FALSE(Console::isTerminal(os));
  CaptureErr capture; // a redirected error stream is not a terminal either
  EXPECT_FALSE(Console::isTerminal(std::cerr));
  std::cerr << Console::red << "e" << Console::gray;
  EXPECT_EQ(capture.text(), "e");
}

// A host's buffer (as Python's redirection is) that keeps the text and says
// whether it stands for a terminal.
class TextConsoleBuffer : public Cadmo::System::ConsoleBuffer
{
public:
  explicit TextConsoleBuffer(bool terminal) : m_Terminal(terminal) {}
  bool isTerminal() const override { return m_Terminal; }
  std::string m_Text;

protected:
  // No put area is set, so each character written arrives here. An eof argument carries no
  // character and is not stored; not_eof then returns something other than eof, which the stream
  // would take as a failed write.
  int overflow(int c) override
  {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      m_Text += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }

private:
  bool m_Terminal;
};

TEST(Console, ColoursReachAHostsBufferExactlyWhenItStandsForATerminal)
{
  for (const bool terminal : {true, false}) {
    TextConsoleBuffer buffer(terminal);
    std::streambuf *old = std::cerr.rdbuf(&buffer);
    const bool told = Console::isTerminal(std::cerr);
    std::cerr << Console::red << "[FATAL] " << Console::gray << "x" << std::flush;
    // Restored before the checks and before buffer dies at the end of the pass, or std::cerr would
    // point at a destroyed object.
    std::cerr.rdbuf(old);
    EXPECT_EQ(told, terminal);
    EXPECT_EQ(buffer.m_Text, terminal ? "\033[1;31m[FATAL] \033[0mx" : "[FATAL] x");
    // Any stream over such a buffer, not only the standard ones.
    std::ostream other(&buffer);
    EXPECT_EQ(Console::isTerminal(other), terminal);
  }
}

TEST(Console, PrintMemorySize)
{
  struct Case
  {
    uint32_t size;
    const char *text;
  } cases[] = {
    {0, "0 bytes"},         {1023, "1023 bytes"},     {1024, "1 KB"},
    {1536, "1.5 KB"},       {1048575, "1024 KB"},     {1048576, "1 MB"},
    {3145728, "3 MB"},
  };
  // The unit changes exactly at 1024 and 1024 * 1024: 1536 / 1024 gives 1.5 KB, while 1048575 is
  // one byte short of a megabyte, so it stays in KB and its 1023.999 is rounded to 1024.
  for (const Case &c : cases) {
    std::ostringstream os;
    printMemorySize(os, c.size);
    EXPECT_EQ(os.str(), c.text) << c.size;
  }
}

TEST(Console, ProgressBarShowsAtMostOneUpdateForTwoQuickCalls)
{
  CaptureErr capture;
  ProgressBar::start(1000);
  // Wait until the first update may show.
  waitMs(105);
  ProgressBar::progress(500);
  ProgressBar::progress(900); // less than 100 ms later: not shown
  std::string text = capture.text();
  // rfind from position 0 matches only at the very start, so this asks whether the text begins
  // with 500 / 1000 = 50.00%.
  EXPECT_EQ(text.rfind("50.00%\t (", 0), 0u) << text;
  EXPECT_NE(text.find(" left)"), std::string::npos);
  EXPECT_EQ(text.find("90.00%"), std::string::npos);
  ProgressBar::end();
  text = capture.text();
  // The end line appears although an update was shown just before. Its last digits depend on the
  // run, so they are not compared.
  size_t done = text.find("done in 00:00:");
  ASSERT_NE(done, std::string::npos) << text;
  // The line ends in a dot and 21 blanks, 22 characters together.
  EXPECT_EQ(text.substr(text.size() - 22), ".                     ");
}

TEST(Console, ProgressBarStepsOnItsOwnCounterAndIgnoresAnEmptyTotal)
{
  CaptureErr capture;
  ProgressBar::start(0);
  ProgressBar::progress(5);
  ProgressBar::progress();
  EXPECT_EQ(capture.text(), "");
  // Starting again sets the counter back, so whatever the calls above did, the next step is 1 of 4
  // = 25.00%.
  ProgressBar::start(4);
  waitMs(105);
  ProgressBar::progress(); // step 1 of 4
  EXPECT_EQ(capture.text().rfind("25.00%\t (", 0), 0u) << capture.text();
}

TEST(Console, SpinnerFirstVisibleStepIsAHyphen)
{
  CaptureErr capture;
  Spinner::start();
  Spinner::step(); // too early: nothing
  // The dot comes from start itself, not from the step.
  EXPECT_EQ(capture.text(), ".");
  waitMs(105);
  Spinner::step();
  Spinner::end();
  EXPECT_EQ(capture.text(), ".-");
}

TEST(File, PathTexts)
{
  // The extension is whatever follows the last dot, even when a separator lies behind it; a text
  // without a dot comes back whole.
  EXPECT_EQ(File::extractExtension("a.b/c"), "b/c");
  EXPECT_EQ(File::extractExtension("noext"), "noext");
  EXPECT_EQ(File::extractExtension("mesh.STL"), "STL");
  EXPECT_EQ(File::extractFileName("C:\\dir/file.txt"), "file.txt");
  EXPECT_EQ(File::extractFileName("dir\\file.txt"), "file.txt");
  EXPECT_EQ(File::extractFileName("file.txt"), "file.txt");
  // With no separator the whole text comes back, not an empty path.
  EXPECT_EQ(File::extractPath("file.txt"), "file.txt");
  EXPECT_EQ(File::extractPath("/a/b/file.txt"), "/a/b");
  // The cut is at the last separator of either kind, and that separator is dropped.
  EXPECT_EQ(File::extractPath("a\\b/c\\file"), "a\\b/c");
  EXPECT_EQ(File::removeExtension("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(File::removeExtension("archive"), "archive");
}

TEST(File, ListsFilesAndFoldersSortedByName)
{
  std::string dir = makeFolder("list");
  writeFile(dir + "b.txt", "b");
  writeFile(dir + "a.lua", "a");
  writeFile(dir + "ab.lua", "ab");
  ASSERT_EQ(mkdir((dir + "zsub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "asub").c_str(), 0755), 0);

  // The old entry shows that listFiles replaces the list's content, whereas listDirectories below
  // adds to it.
  std::vector<std::string> files = {"stale"};
  File::listFiles(dir, files);
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "ab.lua", "b.txt"}));

  File::listFiles(dir + "a", files); // the text after the last "/" is a prefix
  // The folder "asub" fits the prefix too but is left out, since only files are listed.
  EXPECT_EQ(files, (std::vector<std::string>{"a.lua", "ab.lua"}));

  // A prefix that fits nothing gives an empty list; only a folder that cannot be listed throws.
  File::listFiles(dir + "nothing", files);
  EXPECT_TRUE(files.empty());

  std::vector<std::string> dirs = {"kept"};
  File::listDirectories(dir, dirs);
  // "." and ".." are kept: later code counts them.
  EXPECT_EQ(dirs, (std::vector<std::string>{"kept", ".", "..", "asub", "zsub"}));
}

TEST(File, ListingAMissingFolderThrows)
{
  std::vector<std::string> list;
  try {
    File::listFiles("no_such_folder_here/", list);
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "File::listFiles - cannot list 'no_such_folder_here/' (Win32 error code: 2)");
  }
  try {
    File::listDirectories("no_such_folder_here/", list);
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "File::listDirectories - cannot list directory (Win32 error code: 2)");
  }
}

TEST(File, ExistsAndLoadFileIntoString)
{
  std::string dir = makeFolder("load");
  // The length is passed because the inner NUL would otherwise end the text. 15 is the 14
  // characters written plus the literal's closing NUL, so the content ends in a NUL as well.
  std::string content("line\r\nbin\0ary\n", 15);
  writeFile(dir + "f.bin", content);
  EXPECT_TRUE(File::exists(dir + "f.bin"));
  EXPECT_TRUE(File::exists(dir));
  EXPECT_FALSE(File::exists(dir + "missing"));
  EXPECT_EQ(loadFileIntoString(dir + "f.bin"), content);
  try {
    loadFileIntoString(dir + "missing");
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_EQ(std::string(e.message()), "[loadFileIntoString] - error opening file '" + dir + "missing'");
  }
  // A folder is not a file, though the system lets it be opened.
  try {
    loadFileIntoString(dir);
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_EQ(std::string(e.message()), "[loadFileIntoString] - error opening file '" + dir + "'");
  }
}

TEST(File, ExecutablePathIsTheModuleFolderWithItsSeparator)
{
  std::string path = executablePath();
  // Stops the test here if empty, since front and back of an empty string are undefined.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.back(), '/');
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A leading "../" is replaced by "data/"; other names are simply appended to the folder.
  EXPECT_EQ(executableRelativePath("../assets/f.ttf"), path + "data/assets/f.ttf");
  EXPECT_EQ(executableRelativePath("x.so"), path + "x.so");
}

TEST(File, ToWideDecodesUtf8)
{
  // Six bytes become three characters: one byte for "a", two for U+00E9 and three for U+20AC.
  const wchar_t *w = toWide("a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(std::wstring(w), std::wstring(L"a\u00e9\u20ac"));
  std::string longText(5000, 'x');
  // Longer text is cut without an error: 4095 of the 5000 characters remain.
  EXPECT_EQ(std::wstring(toWide(longText.c_str())).size(), 4095u);
}
