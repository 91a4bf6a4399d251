/*
 * Reads small files through FileStream and BasicParser and checks each value together with the
 * character where the next read starts. Reads share one position in the stream, so the
 * expectations of a test depend on their order. The parser's flag chooses whether line feeds are
 * skipped like other blanks (true) or stop the skipping (false). A parser closes its stream when
 * destroyed, so the stream is declared first and outlives it.
 */
#include "Cadmo/CppHelpers/BasicParser.h"
#include "Cadmo/CppHelpers/FileStream.h"
#include "Cadmo/Errors/Fatal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <unistd.h>

using Cadmo::CppHelpers::BasicParser;
using Cadmo::CppHelpers::FileStream;
using Cadmo::Errors::Fatal;

namespace {

// Writes 'content' to a file of the scratch folder and returns its path.
std::string fixture(const std::string &content)
{
  // The process id and the counter keep names apart between test programs running side by side and
  // between calls in one of them.
  static int counter = 0;
  std::string path = "parser_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".txt";
  // Binary mode keeps "\r\n" as written. The stream is closed on return, so the text is in the
  // file before a reader opens it.
  std::ofstream f(path, std::ios::binary);
  f << content;
  return path;
}

} // namespace

TEST(FileStream, ReadsBytesWithOnePushBackAndAnEndFlag)
{
  FileStream s(fixture("a\r\n"));
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(s.readChar(), 'a');
  s.unreadChar('a');
  EXPECT_EQ(s.readChar(), 'a');
  EXPECT_EQ(s.readChar(), '\r'); // no text translation
  EXPECT_EQ(s.readChar(), '\n');
  EXPECT_EQ(s.readChar(), -1);
  EXPECT_TRUE(s.eof());
  // Giving back the end mark clears the end flag, so code that pushes back whatever it read last
  // needs no special case.
  s.unreadChar(-1);
  EXPECT_FALSE(s.eof());
}

TEST(FileStream, MissingFileThrows)
{
  try {
    FileStream s("no_such_file.obj");
    // Without this, a constructor that did not throw would let the test pass.
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_STREQ(e.message(), "Cadmo::CppHelpers::FileStream - cannot open 'no_such_file.obj'");
  }
}

TEST(BasicParser, IntegersSplitAtSlashes)
{
  FileStream s(fixture("  -12/5"));
  BasicParser p(s, true);
  EXPECT_EQ(p.readInt(), -12);
  // With true the character is used up; with false it is only looked at and stays for the next
  // read.
  EXPECT_EQ(p.readChar(true), '/');
  EXPECT_EQ(p.readInt(), 5);
  EXPECT_TRUE(p.eof());
}

TEST(BasicParser, IntegerCases)
{
  FileStream s(fixture("+7 - 42x 2147483647 2147483648"));
  BasicParser p(s, true);
  EXPECT_EQ(p.readInt(), 7);
  // The blank ends the token and the sign is used up with it, so the next read gives 42, not -42.
  EXPECT_EQ(p.readInt(), 0); // a lone sign
  EXPECT_EQ(p.readInt(), 42);
  EXPECT_EQ(p.readChar(), 'x');
  EXPECT_EQ(p.readInt(), 2147483647);
  EXPECT_EQ(p.readInt(), int32_t(-2147483647 - 1)); // 32-bit wrap, no check
}

TEST(BasicParser, FloatTokensUseALowerCaseExponentOnly)
{
  FileStream s(fixture("1.5E3 3.25e-2 1-2 -0.5 abc"));
  BasicParser p(s, true);
  EXPECT_FLOAT_EQ(p.readFloat(), 1.5f);
  // The number ended before the E, so the value above is 1.5, not 1500.
  EXPECT_EQ(p.readChar(false), 'E'); // the next read starts at the upper-case E
  EXPECT_EQ(p.readString(), std::string("E3"));
  EXPECT_FLOAT_EQ(p.readFloat(), 0.0325f);
  // The token is the whole of "1-2", though only its 1 converts: the next read meets -0.5, not -2.
  EXPECT_FLOAT_EQ(p.readFloat(), 1.0f); // valid prefix of 1-2
  EXPECT_FLOAT_EQ(p.readFloat(), -0.5f);
  EXPECT_FLOAT_EQ(p.readFloat(), 0.0f); // nothing converts: the token is empty
  EXPECT_EQ(p.readString(), std::string("abc"));
}

TEST(BasicParser, LineFeedsStopSkippingOnlyInLineMode)
{
  {
    FileStream s(fixture("v 1\nv 2"));
    BasicParser p(s, false);
    EXPECT_EQ(p.readString(), std::string("v"));
    EXPECT_EQ(p.readInt(), 1);
    EXPECT_EQ(p.readChar(false), '\n');
    // In line mode the caller takes the line feed itself before going on to the next line.
    EXPECT_EQ(p.readChar(true), '\n');
    EXPECT_EQ(p.readString(), std::string("v"));
  }
  {
    FileStream s(fixture("v 1\r\n\n  v 2"));
    BasicParser p(s, true);
    EXPECT_EQ(p.readString(), std::string("v"));
    EXPECT_EQ(p.readInt(), 1);
    // The carriage return, both line feeds and the indent are all skipped in one go.
    EXPECT_EQ(p.readChar(false), 'v');
  }
}

TEST(BasicParser, StringStopAndAllowedSets)
{
  FileStream s(fixture("ab/c d abcd ab\tc"));
  BasicParser p(s, true);
  // The first argument lists characters that end a token besides blanks; the one met is left for
  // the next read.
  EXPECT_EQ(p.readString("/"), std::string("ab"));
  EXPECT_EQ(p.readChar(false), '/');
  EXPECT_EQ(p.readChar(true), '/');
  EXPECT_EQ(p.readString(), std::string("c"));
  EXPECT_EQ(p.readString(), std::string("d"));
  // The second argument lists the only characters a token may hold, so "abcd" gives "abc" and
  // leaves the d.
  EXPECT_EQ(p.readString(nullptr, "abc"), std::string("abc"));
  EXPECT_EQ(p.readChar(false), 'd');
  EXPECT_EQ(p.readString(), std::string("d"));
  EXPECT_EQ(p.readString(), std::string("ab"));
  EXPECT_EQ(p.readString(), std::string("c"));
}

TEST(BasicParser, EndOfFileGivesEmptyResults)
{
  FileStream s(fixture("  \n\t"));
  BasicParser p(s, true);
  EXPECT_EQ(p.readFloat(), 0.0f);
  EXPECT_TRUE(p.eof());
  EXPECT_EQ(p.readString(), std::string(""));
  EXPECT_EQ(p.readChar(), -1);
  EXPECT_FALSE(p.skipBlanks());
  // At the end of the file only readInt throws; the other reads answer 0, an empty string or -1.
  EXPECT_THROW(p.readInt(), Fatal);
}

TEST(BasicParser, ReadIntAtTheEndThrowsNamingTheFile)
{
  std::string path = fixture("12");
  FileStream s(path);
  BasicParser p(s, true);
  EXPECT_EQ(p.readInt(), 12);
  try {
    p.readInt();
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_EQ(std::string(e.message()),
              "Cadmo::CppHelpers::BasicParser - integer expected at the end of '" + path + "'");
  }
}

TEST(BasicParser, TokensOfUpTo1023CharactersFitLongerOnesThrow)
{
  std::string fits(1023, 'x');
  std::string tooLong(1024, 'y');
  std::string digits(1024, '1');
  std::string path = fixture(fits + " " + tooLong + " " + digits);
  FileStream s(path);
  BasicParser p(s, true);
  EXPECT_EQ(p.readString(), fits);
  try {
    p.readString();
    FAIL();
  } catch (const Fatal &e) {
    EXPECT_EQ(std::string(e.message()),
              "Cadmo::CppHelpers::BasicParser - token longer than 1023 characters in '" + path + "'");
  }
  // Reaching the digits shows that the failed read used up all 1024 y's: one left over would give
  // an empty token and 0, as "abc" does for readFloat.
  EXPECT_THROW(p.readFloat(), Fatal);
}

TEST(BasicParser, DestructorClosesTheStreamOnce)
{
  FileStream s(fixture("1 2"));
  {
    BasicParser p(s, true);
    EXPECT_EQ(p.readInt(), 1);
  }
  // The 2 is still unread, so -1 here comes from the closing, not from the end of the data.
  EXPECT_EQ(s.readChar(), -1); // closed: reads meet the end
  EXPECT_TRUE(s.eof());
  s.close(); // and closing again is harmless
}
