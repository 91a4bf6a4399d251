/*
 * Pins down the error texts: how a Fatal is formatted, cut and extended by caller lines, how
 * source files are named in it, and what userText leaves of it for a user. A failed assertion ends
 * the process, so those checks run in a forked child whose stderr comes back through a pipe. Where
 * a text holds a line number of this file, only the part before the number is compared, so the
 * tests survive edits that move lines.
 */
#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Errors/UserText.h"
#include "Cadmo/System/Sprint.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

using Cadmo::Errors::Fatal;

extern const char *const zzSourceDir;

TEST(Fatal, FormatsWithPrintfRules)
{
  Fatal f("%d", 3);
  EXPECT_STREQ(f.message(), "3");
  Fatal g("[%s] %s", "emit", "nil shape");
  EXPECT_STREQ(g.message(), "[emit] nil shape");
}

TEST(Fatal, LongTextsAreCutTo4095Characters)
{
  std::string text(5000, 'x');
  // Index 4094 is the last character kept, so a cut one place too early would lose the y.
  text[4094] = 'y';
  Fatal f(text);
  EXPECT_EQ(std::string(f.message()).size(), 4095u);
  EXPECT_EQ(std::string(f.message()), text.substr(0, 4095));
  Fatal g("%s", text.c_str());
  EXPECT_EQ(std::string(g.message()), text.substr(0, 4095));
}

TEST(Fatal, CallerLevelsAppendOneLineEach)
{
  try {
    try {
      throw Fatal("M");
    } catch (const Fatal &e) {
      throw Fatal::withCaller(e, "B", 12);
    }
  } catch (const Fatal &e) {
    // withCaller builds a new Fatal and leaves e as it was. The same location given twice is
    // listed twice, not merged.
    Fatal twice = Fatal::withCaller(e, "B", 12);
    EXPECT_STREQ(e.message(), "M\n  [caller] file B, line 12");
    EXPECT_STREQ(twice.message(), "M\n  [caller] file B, line 12\n  [caller] file B, line 12");
  }
}

static void throwsThroughTwoLevels()
{
  // Two wrappers, one inside the other: each adds its own caller line as the Fatal passes.
  CADMO_TRACE_CALLER_BEGIN
    CADMO_TRACE_CALLER(throw Fatal("inner");)
  CADMO_TRACE_CALLER_END
}

TEST(Fatal, TraceCallerMacroAddsTheWrapperLocation)
{
  try {
    throwsThroughTwoLevels();
    FAIL();
  } catch (const Fatal &e) {
    std::string m = e.message();
    // The location is given relative to the repository, whatever folder the
    // build ran in.
    std::string line = "\n  [caller] file Cadmo/tests/ErrorsTest.cpp, line ";
    // rfind with position 0 tests only the start of the text: the original message must come
    // first.
    EXPECT_EQ(m.rfind("inner", 0), 0u);
    size_t first = m.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 finds the second caller line, which proves that both wrappers added
    // one.
    EXPECT_NE(m.find(line, first + 1), std::string::npos);
  }
}

// Source files in messages are named from the repository's root, however the
// compiler was given them.
TEST(Fatal, SourceFilesAreNamedRelativeToTheRepository)
{
  const std::string absolute = std::string(zzSourceDir) + "/Cadmo/src/Cadmo/Memory/Pointer.h";
  // Whether the path is absolute, climbs with "../" or is already relative, the name must start at
  // the repository's root.
  const struct
  {
    std::string given;
    const char *named;
  } cases[] = {
      {absolute, "Cadmo/src/Cadmo/Memory/Pointer.h"},
      {"../Cadmo/src/Cadmo/Memory/Array.h", "Cadmo/src/Cadmo/Memory/Array.h"},
      {"./../../libfdm/src/X.cpp", "libfdm/src/X.cpp"},
      {"Cadmo/tests/ErrorsTest.cpp", "Cadmo/tests/ErrorsTest.cpp"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(Cadmo::Errors::sourceFile(c.given.c_str()), c.named) << c.given;
  }
  EXPECT_STREQ(Cadmo::Errors::sourceFile(nullptr), "");
  const Fatal f("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, 3);
  EXPECT_STREQ(f.message(), "Invalid pointer !, file Cadmo/tests/ErrorsTest.cpp, line 3");
}

TEST(Fatal, OtherExceptionsPassTheTraceUntouched)
{
  // The macro extends only a Fatal; another exception must arrive with its own type.
  EXPECT_THROW(CADMO_TRACE_CALLER(throw std::runtime_error("x");), std::runtime_error);
}

// Runs f in a child process; returns its exit status and what it wrote to stderr.
template <typename F> static std::pair<int, std::string> inChild(F f)
{
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Text still buffered at the fork would be copied into the child and could turn up in the
  // captured output.
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    f();
    // Skips the exit handlers and buffers inherited from the test program. Status 0 means that f
    // returned.
    _exit(0);
  }
  // The parent has to close its write end, or read would wait forever instead of reporting the
  // end.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  // Reads to the end before waiting for the child: a child blocked on a full pipe would never
  // exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1000, which no exit status (0 to 255) can equal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, out};
}

TEST(Assert, FailedCheckPrintsOneLineAndExitsMinusOne)
{
  auto [code, err] = inChild([] { Cadmo::Errors::checkAssert(false, "a < b", "f", 7); });
  // Only the low 8 bits of an exit status reach the parent, so -1 arrives as 255.
  EXPECT_EQ(code, 255);
  EXPECT_EQ(err, "**ASSERT FAILED** a < b, file f, line 7\n");
}

TEST(Assert, HoldingCheckPrintsNothing)
{
  auto [code, err] = inChild([] { Cadmo::Errors::checkAssert(true, "a < b", "f", 7); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
}

TEST(Assert, MacroQuotesTheExpression)
{
  auto [code, err] = inChild([] {
    int a = 2, b = 1;
    CADMO_ASSERT(a < b);
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(err.rfind("**ASSERT FAILED** a < b, file Cadmo/tests/ErrorsTest.cpp, line ", 0), 0u) << err;
}

TEST(Sprint, SharesOneBuffer)
{
  const char *a = Cadmo::System::sprint("%d", 1);
  const char *b = Cadmo::System::sprint("%s-%d", "x", 2);
  // A result holds only until the next sprint call: a pointed to "1" and now reads "x-2".
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "x-2");
}

TEST(UserText, KeepsTheCauseWithoutSourceLocationsOrFunctionNames)
{
  using Cadmo::Errors::userText;
  struct Case
  {
    const char *message;
    const char *text;
  };
  const Case cases[] = {
      {"[MeshFormat_OBJ::load] - position index 9 out of range (2 read), line 3\n  [caller] file "
       "Cadmo/src/Cadmo/Mesh/MeshFormat_OBJ.cpp, line 414\n  [caller] file Cadmo/src/x.cpp, line 2",
       "position index 9 out of range (2 read), line 3"},
      {"TriangleMeshFormatManager - Cannot find any plugin for 'xyz' (unknown format), file "
       "Cadmo/src/Cadmo/Mesh/TriangleMeshFormat.cpp, line 52",
       "Cannot find any plugin for 'xyz' (unknown format)"},
      {"MeshFormat_map::load - file 'a.map' has no triangles", "file 'a.map' has no triangles"},
      {"Invalid pointer !, file Cadmo/src/Cadmo/Memory/Pointer.h, line 78", "Invalid pointer !"},
      // A cause of its own words stays whole, dashes and brackets included.
      {"[load] file 'a - b.stl' not found", "[load] file 'a - b.stl' not found"},
      {"the part - a ring - is too thin", "the part - a ring - is too thin"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(userText(c.message), c.text) << c.message;
  }
}
