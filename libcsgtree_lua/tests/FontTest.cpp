// Fonts: loading, glyph outlines, letters placed side by side with spacing and
// kerning, and the errors of damaged or missing files.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "LuaFont.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

const char *const k_Emit = "emit(sphere(1),0)\n";

CSGTree::Holder globalTree(Script &script, const char *name)
{
  lua_Shape *s = luabind::object_cast<lua_Shape *>(luabind::globals(script.luaState())[name]);
  return s->tree;
}

float translationX(const CSGTree::Holder &node) { return node->transform()[3]; }

} // namespace

TEST_F(ScriptTest, LettersAreExtrudedGlyphsSideBySide)
{
  ASSERT_FALSE(runScript(std::string("enable_variable_cache = true\n"
                                     "f = font()\n"
                                     "a = f:str('A', 0)\n"
                                     "aa = f:str('A A', 1)\n"
                                     "space = f:str(' ', 0)\n") +
                         k_Emit))
    << err << script->errorMessage();

  CSGTree::Holder a = globalTree(*script, "a");
  EXPECT_EQ(translationX(a), 0.0f);
  const CSGTree::Box box = computeBBox(a);
  EXPECT_EQ(box.mins, v3f(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(box.maxs, v3f(4.796875f, 5.26953125f, 1.0f));
  EXPECT_EQ(script->nodeLine(a), 3);

  // A, space, A: op(op(A, space), A); the space advance is 1229/256.
  CSGTree::Holder aa = globalTree(*script, "aa");
  ASSERT_EQ(aa->getNumChildren(), 2);
  EXPECT_FLOAT_EQ(translationX(aa->getChild(1)), 1228.0f / 256.0f + 1229.0f / 256.0f + 1.0f);
  EXPECT_EQ(aa->getChild(0)->getChild(1)->typeTag(), "<empty>");

  EXPECT_EQ(globalTree(*script, "space")->typeTag(), "<empty>");
}

TEST_F(ScriptTest, KerningAppliesOnlyWithoutSpacing)
{
  ASSERT_FALSE(runScript(std::string("enable_variable_cache = true\n"
                                     "f = font('" ZZ_KERNING_FONT "')\n"
                                     "tight = f:str('AV', 0)\n"
                                     "loose = f:str('AV', 0.5)\n") +
                         k_Emit))
    << err << script->errorMessage();
  const float tight = translationX(globalTree(*script, "tight")->getChild(1));
  const float loose = translationX(globalTree(*script, "loose")->getChild(1));
  EXPECT_FLOAT_EQ(tight - loose, -152.0f / 256.0f - 0.5f);
}

TEST(FontTest, GlyphOutlinesSampleCurvesAndRunBackwards)
{
  lua_Font font = lua_Font::load(defaultFontPath());
  const std::vector<lua_Font::Contour> contours = font.glyphContours('O');
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_EQ(contours[0].size() + contours[1].size(), 226u);

  // Against the font's own outline: each contour reversed, its move point last,
  // every curve 16 points ending on the curve's end point.
  stbtt_vertex *vertices = nullptr;
  const int count = stbtt_GetGlyphShape(&font.info, stbtt_FindGlyphIndex(&font.info, 'O'), &vertices);
  size_t contour = 0;
  size_t fromEnd = 0;
  for (int i = 0; i < count; ++i) {
    const stbtt_vertex &v = vertices[i];
    if (v.type == STBTT_vmove) {
      contour = (i == 0) ? 0 : contour + 1;
      fromEnd = 0;
    } else {
      ASSERT_EQ(v.type, STBTT_vcurve);
      fromEnd += 16;
    }
    const lua_Font::Contour &c = contours[contour];
    ASSERT_LT(fromEnd, c.size());
    EXPECT_EQ(c[c.size() - 1 - fromEnd], v3f(v.x / 256.0f, v.y / 256.0f, 0.0f)) << i;
  }
  stbtt_FreeShape(&font.info, vertices);
  EXPECT_EQ(font.spaceAdvance, 1229.0f / 256.0f);
}

TEST_F(ScriptTest, FontErrors)
{
  // A Lua file and the first 2 KB of a real font are no fonts.
  const std::string notAFont = writeFile("print('x')\n", "_font.lua");
  std::ifstream real(defaultFontPath(), std::ios::binary);
  std::string head(2048, '\0');
  real.read(head.data(), std::streamsize(head.size()));
  const std::string truncated = writeFile(head, "_head.ttf");
  const std::string empty = writeFile("", "_empty.ttf");

  struct Case
  {
    std::string call;
    std::string message;
  };
  const Case cases[] = {
    {"font():str('', 0)", "Font::str - expects at least one letter as input string"},
    {"font('nope.ttf')", "[font] file 'nope.ttf' not found"},
    {"font('" + notAFont + "')", "Could not load font '" + notAFont + "'"},
    {"font('" + truncated + "')", "Could not load font '" + truncated + "'"},
    {"font('" + empty + "')", "Could not load font '" + empty + "'"},
    {"font('.')", "Could not load font '.'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string(k_Emit) + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
    EXPECT_EQ(script->errorLine(), 2);
  }
  // Without the default font file, font() reports it missing. The data folder
  // is shared by the tests of this program, which run one at a time.
  {
    const std::string path = defaultFontPath();
    const std::string away = path + ".away";
    ASSERT_EQ(std::rename(path.c_str(), away.c_str()), 0);
    struct Restore
    {
      std::string from, to;
      ~Restore() { std::rename(from.c_str(), to.c_str()); }
    } restore{away, path};
    EXPECT_TRUE(runScript(std::string(k_Emit) + "font()\n"));
    EXPECT_EQ(script->errorMessage(), "[font] file '" + path + "' not found");
  }

  // Text that is not UTF-8 is refused; a glyph without outline moves the pen
  // like a space.
  EXPECT_TRUE(runScript(std::string(k_Emit) + "font():str('A\\255', 0)\n"));
  EXPECT_EQ(script->errorLine(), 2);
  ASSERT_FALSE(runScript(std::string("enable_variable_cache = true\n"
                                     "t = font():str('A\\rA', 1)\n") +
                         k_Emit))
    << err << script->errorMessage();
  CSGTree::Holder t = globalTree(*script, "t");
  // Carriage return: an empty glyph advancing 1229 units.
  EXPECT_EQ(t->getChild(0)->getChild(1)->typeTag(), "<empty>");
  EXPECT_FLOAT_EQ(translationX(t->getChild(1)), 1228.0f / 256.0f + 1229.0f / 256.0f + 1.0f);
}
