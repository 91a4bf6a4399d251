// Decoding of the stored GLSL pieces, and the GL exception as a kind of Fatal.
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/ShaderSource.h"

#include <gtest/gtest.h>

#include <string>

using Cadmo::GLHelpers::loadShaderSource;

TEST(ShaderSource, DecodesStoredPieces)
{
  const struct
  {
    const char *piece;
    std::string text;
  } cases[] = {
    {"I3ZlcnNpb24gNDMwIGNvcmUK", "#version 430 core\n"},
    {"YWI", "ab"},          // 4n+2 characters: 3n+1 bytes
    {"YWJj", "abc"},
    {"YWJjZA", "abcd"},     // 4n+2 -> 3n+1
    {"YWJjZGU", "abcde"},   // 4n+3 -> 3n+2
    {"YQ==Zm9v", "a"},      // text after the first "=" is ignored
    {"YWJj*ZGVm", "abc"},   // a character outside the alphabet ends the text
    {"YWJjZ", "abc"},       // a single final character gives nothing
    {"", ""},
    {"+/8=", std::string("\xfb\xff", 2)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(loadShaderSource(c.piece), c.text) << c.piece;
  EXPECT_EQ(loadShaderSource(Cadmo::GLHelpers::VersionHeaderPiece), "#version 430 core\n");
}

TEST(GLException, IsAFatalThatKeepsItsWholeText)
{
  std::string log(10000, 'x');
  log.replace(0, 5, "ERROR");
  try {
    throw Cadmo::GLHelpers::GLException("\n\n**** GLSL shader failed to compile (%s) ****\n%s\n", "fragment",
                                        log.c_str());
  } catch (const Cadmo::Errors::Fatal &f) {
    // Python and Lua see it as a Fatal: the beginning of the text, cut at the end.
    std::string cut = f.message();
    EXPECT_EQ(cut.size(), 4095u);
    EXPECT_EQ(cut.rfind("\n\n**** GLSL shader failed to compile (fragment) ****\nERROR", 0), 0u);
  } catch (...) {
    FAIL() << "not a Fatal";
  }
  try {
    throw Cadmo::GLHelpers::GLException("%s|", log.c_str());
  } catch (const Cadmo::GLHelpers::GLException &e) {
    EXPECT_EQ(std::string(e.message()), log + "|");
    EXPECT_EQ(e.text().size(), log.size() + 1);
  }
}
