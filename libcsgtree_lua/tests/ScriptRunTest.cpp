// Running scene scripts: scene building, error reporting with lines, the
// libraries run before each script, and the variable cache.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "LuaArgumentErrors.h"
#include "LuaStateSetup.h"
#include "../../Cadmo/tests/CommaLocale.h"

#include "Cadmo/System/File.h"

extern "C" {
#include <lua.h>
}

#include <cstdio>
#include <filesystem>

// Runs short scripts through the fixture's runScript() and rerun() and checks what the Script
// holds afterwards: the root, the emitted shapes, the error message and its line, the log and the
// tracked files. runScript() makes a new Script and so a new Lua state, while rerun() runs the
// same Script again, which is how the tests tell a kept state from a fresh one. Both return true
// on failure. Two tests need no host and feed texts straight to spellOutLuaPosition() and
// describeArgumentError(), which rewrite Lua's and the binding's messages.
TEST_F(ScriptTest, EmittedBrushesBecomeTheRootInBrushOrder)
{
  ASSERT_FALSE(runScript("emit(cube(v(10,20,30,0)),3) emit(sphere(1),1)")) << err;
  EXPECT_FALSE(script->hasErrors());
  EXPECT_EQ(treeToString(script->root()), "(<brush>(sphere,0.5) || <brush>(<mesh: box,1.00>))");
  const CSGTree::Holder &first = script->root()->getChild(0);
  ASSERT_NE(dynamic_cast<CSGTree_brush *>(first.raw()), nullptr);
  EXPECT_EQ(dynamic_cast<CSGTree_brush *>(first.raw())->brushNumber(), 1);
  // The cube spans its size around the origin.
  CSGTree::Box box = computeBBox(script->root()->getChild(1));
  // The size is halved on each side: 10 / 2 gives -5 as the lowest x, and 30 / 2 gives 15 as the
  // highest z.
  EXPECT_FLOAT_EQ(box.mins[0], -5.0f);
  EXPECT_FLOAT_EQ(box.maxs[2], 15.0f);
}

TEST_F(ScriptTest, EmptyScriptFailsNamingItsLastLine)
{
  // An empty file, and scripts that run but emit nothing: named at their last
  // line of code (comments, blank lines and a function's body do not count).
  const std::pair<const char *, int32_t> cases[] = {
      {"", 1},
      {"x = 1", 1},
      {"x = 1\ny = 2\n\n-- the end\n\n", 2},
      {"function f()\n  return 1\nend\nf()\n", 4},
      {"local t = {\n1,\n2}\n", 3},
  };
  for (const auto &[text, line] : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(runScript(text));
    EXPECT_TRUE(script->hasErrors());
    EXPECT_EQ(script->errorMessage(), "No emitted primitive! Scene is empty.");
    EXPECT_EQ(script->errorLine(), line);
    EXPECT_NE(err.find(script->fileName() + ", line " + std::to_string(line) +
                       ":\nNo emitted primitive! Scene is empty.\n"),
              std::string::npos)
        << err;
    // The root is an empty node rather than a null holder, so it can be used without a null check
    // after a failure.
    EXPECT_EQ(script->root()->typeTag(), "<empty>");
  }
}

TEST_F(ScriptTest, SyntaxErrorReportsItsLine)
{
  EXPECT_TRUE(runScript("a = 1\nb = 2\nc = 3\nd = = 4\n"));
  const std::string file = script->fileName();
  EXPECT_NE(err.find(file + ", line 4:\n"), std::string::npos) << err;
  EXPECT_NE(err.find("unexpected symbol"), std::string::npos) << err;
  // The space before "unexpected" comes from Lua's own "file:4: unexpected": the digits and their
  // two colons are replaced, and the rest is kept as it was.
  EXPECT_EQ(script->errorMessage(), file + ", line 4:\n unexpected symbol near '='");
  // Nothing is printed before the rewritten message.
  EXPECT_EQ(err.find(file + ", line 4:\n"), err.find(file)) << err;
  EXPECT_EQ(script->root()->typeTag(), "<empty>");
}

TEST_F(ScriptTest, ErrorsOfBoundFunctionsReportTheScriptLine)
{
  struct Case
  {
    const char *call;
    const char *message;
  };
  // emit(nil,300) is wrong twice and shows that the shape is checked before the number. Cut to 32
  // bits, 2^32+3 would become 3 and 2^32 would become 0, both valid brush numbers, so the range
  // has to be checked on the Lua number itself.
  const Case cases[] = {
    {"emit(nil,0)", "[emit] nil shape"},
    {"emit(nil,300)", "[emit] nil shape"},
    {"emit(cube(v(1,1,1,0)),256)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),-1)", "[emit] brush id is currently limited to the range 0-255"},
    // Numbers are never truncated to an integer first.
    {"emit(cube(v(1,1,1,0)),2^32+3)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),2^32)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),0/0)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),1e300)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),-1e300)", "[emit] brush id is currently limited to the range 0-255"},
    {"emit(cube(v(1,1,1,0)),1.5)", "[emit] brush id is currently limited to the range 0-255"},
    {"union({cube(v(1,1,1,0)),5})", "[union] (array) with non shape value (nil?)"},
    {"intersection({{}})", "[intersection] (array) with non shape value (nil?)"},
    {"difference({sphere(1), 'x'})", "[difference] (array) with non shape value (nil?)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n\n\n\n\nx = 1\n") + c.call + "\n"));
    EXPECT_EQ(script->errorLine(), 7);
    EXPECT_EQ(script->errorMessage(), c.message);
    EXPECT_NE(err.find(script->fileName() + ", line 7:\n" + c.message), std::string::npos) << err;
    EXPECT_TRUE(script->emittedShapes().empty());
  }
}

TEST_F(ScriptTest, WholeBrushNumbersAtTheEdgesOfTheRangeAreKept)
{
  // Both ends of the range are allowed, and 3.0 counts as whole because its value has no fraction,
  // unlike the 1.5 refused above.
  ASSERT_FALSE(runScript("emit(sphere(1),0)\nemit(sphere(1),255)\nemit(sphere(1),3.0)\n")) << err;
  ASSERT_EQ(script->emittedShapes().size(), 3u);
  EXPECT_EQ(script->emittedShapes().count(0), 1u);
  EXPECT_EQ(script->emittedShapes().count(3), 1u);
  EXPECT_EQ(script->emittedShapes().count(255), 1u);
}

TEST_F(ScriptTest, LongDigitRunsInErrorTextsAreSpelledOutWithoutEndingTheProcess)
{
  // A million digits fit no integer type, so the line number has to be carried as text; converting
  // it would overflow or throw.
  const std::string digits(1000000, '7');
  // The main script raises a text that carries its own position.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nerror('[dofile] x:' .. string.rep('7', 1000000) .. ':', 0)\n"));
  // Level 0 keeps Lua from putting its own position in front, so the first digits between colons
  // are those of the raised text. Nothing follows the closing colon, hence the line break at the
  // end.
  EXPECT_EQ(script->errorMessage(), "[dofile] x, line " + digits + ":\n");
  // A file run with dofile raises one without.
  std::string helper = writeFile("x = 1\nerror('x:' .. string.rep('7', 1000000) .. ':', 0)\n", "_digits.lua");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\ndofile('" + helper + "')\n"));
  // This is the line of the dofile call in the main script; the digits from the helper's text stay
  // in the message and do not become the error line.
  EXPECT_EQ(script->errorLine(), 2);
  // (the error text carried through Fatal may be cut short)
  EXPECT_EQ(script->errorMessage().rfind("x, line " + digits.substr(0, 1000), 0), 0u)
    << script->errorMessage().substr(0, 100);
  EXPECT_NE(err.find(script->fileName() + ", line 2:\n"), std::string::npos);
  // The host runs further scripts.
  EXPECT_FALSE(runScript("emit(sphere(1),0)\n")) << err;
}

TEST(LuaPosition, TheFirstDigitGroupBetweenColonsBecomesALine)
{
  // A colon opens a position when digits and another colon follow directly. In "a::7:" the first
  // colon therefore stays in the text, "a:1x:2:" skips the 1 because of the x, and "a:12" has no
  // closing colon. After the first match the rest is copied as it is, so ":2:" survives in
  // "a:1:b:2:".
  const struct
  {
    const char *in;
    const char *out;
  } cases[] = {
    {"f.lua:12: boom", "f.lua, line 12:\n boom"},
    {"a:1:b:2:", "a, line 1:\nb:2:"},
    {"a::7:", "a:, line 7:\n"},
    {"a:1x:2:", "a:1x, line 2:\n"},
    {"a:12", "a:12"},
    {"::", "::"},
    {"no position", "no position"},
    {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(spellOutLuaPosition(c.in), c.out) << c.in;
  // Runs of digits that never close cost one pass.
  const std::string open = ":" + std::string(1000000, '1') + "x";
  // The x after each run of digits keeps it from closing, so both runs must come back unchanged. A
  // search that began again at each digit would take time quadratic in their length.
  EXPECT_EQ(spellOutLuaPosition(open + open), open + open);
}

TEST_F(ScriptTest, NumbersInTextsIgnoreTheProcessLocale)
{
  CommaLocale comma;
  // The checks sit in the script, so the locale must be in place before the run. A failing assert
  // fails the run, and for the first two its message is the wrongly formatted text. '2.5' + 1
  // covers the conversion Lua does by itself in arithmetic.
  ASSERT_FALSE(runScript("assert(tostring(0.5) == '0.5', tostring(0.5))\n"
                         "assert(string.format('%.2f', 1.5) == '1.50', string.format('%.2f', 1.5))\n"
                         "assert(tonumber('0.25') == 0.25)\n"
                         "assert('2.5' + 1 == 3.5)\n"
                         "emit(sphere(1),0)\n"))
    << err;
}

TEST_F(ScriptTest, FatalBecomesACatchableLuaError)
{
  // emit is handed to pcall directly, and the caught message is the bare text with no position in
  // front, so it can be compared whole. Once caught, the error does not count against the run,
  // which goes on to emit its sphere.
  ASSERT_FALSE(runScript("ok, msg = pcall(emit, nil, 0)\n"
                         "assert(not ok and msg == '[emit] nil shape', tostring(msg))\n"
                         "emit(sphere(1), 0)\n"))
    << err;
}

TEST_F(ScriptTest, WrongArgumentsGiveALuaErrorNotACrash)
{
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nv(1,2,3)\n"));
  EXPECT_EQ(script->errorLine(), 2);
  EXPECT_NE(script->errorMessage().find("No matching overload"), std::string::npos) << script->errorMessage();
}

TEST_F(ScriptTest, WrongArgumentsNameTheFunctionAndItsFormsInTheScenesWords)
{
  struct Case
  {
    const char *call;
    const char *message; // the whole error message
  };
  // For a method the object comes first in the form: at(1) on a matrix is listed as at(Matrix,
  // number, number). The messages hold no file or line, as the position is reported separately
  // through errorLine().
  const Case cases[] = {
    {"emit(cube(20))", "No matching overload found for cube; it takes:\n  cube(Vector)"},
    {"v(20,20,10)", "No matching overload found for v; it takes:\n  v(number, number, number, number)"},
    {"emit(sphere(1), 'x')", "No matching overload found for emit; it takes:\n  emit(Shape, number)"},
    {"print(translate(v(1, 2, 3, 0)):at(1))", "No matching overload found for at; it takes:\n  at(Matrix, number, number)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    EXPECT_EQ(script->errorLine(), 2);
    EXPECT_EQ(script->errorMessage(), c.message);
  }
}

TEST(ArgumentErrors, NativeSignaturesBecomeTheScenesTypes)
{
  struct Case
  {
    const char *in;
    const char *out;
  };
  // Return types and the lua_State* parameter are dropped, and number types all become number. The
  // heading takes the name of the first candidate, so the second text says "for f" although v is
  // listed too. A custom type that is not a known number or string becomes value. A position in
  // front, such as "t.lua:3:", is kept, and texts without a candidate list pass through unchanged,
  // even when they look like a signature.
  const Case cases[] = {
    {"No matching overload found, candidates:\nluabind::object cube(lua_State*,Vector const&)",
     "No matching overload found for cube; it takes:\n  cube(Vector)"},
    {"No matching overload found, candidates:\nvoid f(std::string const&,bool,char const*,unsigned int,double)\n"
     "void f(luabind::object const&,custom [N3foo3BarE],table)\n"
     "Vector v(custom [float],custom [double],custom [std::__cxx11::basic_string<char>],unnamed [bool])",
     "No matching overload found for f; it takes:\n  f(string, boolean, string, number, number)\n"
     "  f(value, value, table)\n  v(number, number, string, boolean)"},
    {"No matching overload found, candidates:\nvoid __init(luabind::argument const&,float,float)",
     "No matching overload found for constructor; it takes:\n  constructor(number, number)"},
    {"t.lua:3: Ambiguous, candidates:\nvoid g(Shape*)\nvoid g(Shape const&)\nand 2 additional overload(s) not shown",
     "t.lua:3: Ambiguous call of g; it takes:\n  g(Shape)\n  g(Shape)\n  and 2 additional overload(s) not shown"},
    {"void f(int) is not an error of the binding", "void f(int) is not an error of the binding"},
    {"[emit] nil shape", "[emit] nil shape"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(describeArgumentError(c.in), c.out) << c.in;
  }
}

TEST_F(ScriptTest, ErrorValueWithoutTextStillFailsCleanly)
{
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nerror({})\n"));
  // The raised value is a table, from which no line can be read as text, yet the line of the error
  // call is still reported.
  EXPECT_EQ(script->errorLine(), 2);
  EXPECT_FALSE(script->errorMessage().empty());
  // Even with nil as the error value the run must count as failed, so failure cannot be judged by
  // whether an error value is present.
  EXPECT_TRUE(runScript("error(nil)\n"));
  EXPECT_TRUE(script->hasErrors());
}

// One test for both cases: the library folder is shared by every test of this
// executable, so a second test could see the files of the first.
TEST_F(ScriptTest, LibrariesRunBeforeTheScriptAndMissingOnesAreReported)
{
  // This run must come before the library files are written below, as it expects all four to be
  // reported missing.
  ASSERT_FALSE(runScript("emit(sphere(1),0)")) << err;
  const std::string folder = ScriptHost::libraryFolder();
  for (const char *name : {"korvan-stdlib_64.luac", "korvan-deprecated_64.luac", "korvan-stdlib_32.luac",
                           "korvan-deprecated_32.luac"}) {
    EXPECT_NE(err.find(std::string("Did NOT find library ") + folder + name + "\n"), std::string::npos) << err;
  }
  // Looked up in the package's own data folder only.
  EXPECT_EQ(folder, Cadmo::System::executableRelativePath("../korvan-libs/"));

  std::filesystem::create_directories(folder);
  const std::string first = folder + "korvan-stdlib_64.luac";
  const std::string broken = folder + "korvan-deprecated_32.luac";
  // Despite the .luac ending these are plain Lua source. The second does not parse, and the run is
  // still expected to succeed: a broken library does not stop the scene script.
  std::ofstream(first) << "library_value = 3\n";
  std::ofstream(broken) << "this is not lua\n";
  // library_value is set by the first library alone. Were it nil, v() would find no matching
  // overload and the run would fail, so success proves that the library ran first and in the same
  // state.
  bool failed = runScript("emit(cube(v(library_value,1,1,0)),0)");
  // Removed before the ASSERT, which leaves the test at once on failure: files left in the shared
  // folder would be run by the other tests too.
  std::remove(first.c_str());
  std::remove(broken.c_str());
  ASSERT_FALSE(failed) << err;
  EXPECT_NE(err.find("Found library " + first + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Found library " + broken + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Did NOT find library " + folder + "korvan-deprecated_64.luac"), std::string::npos);
}

TEST_F(ScriptTest, VariableCacheKeepsTheStateOnlyForTrue)
{
  const char *text = "counter = (counter or 0) + 1\n"
                     "print(tostring(counter))\n"
                     "enable_variable_cache = %s\n"
                     "if fail_now then error('stop') end\n"
                     "emit(sphere(1),0)\n";
  char buffer[512];
  snprintf(buffer, sizeof(buffer), text, "true");
  ASSERT_FALSE(runScript(buffer)) << err;
  EXPECT_TRUE(printed("1"));
  // Printing 2 needs the counter of the first run, so the Lua state must have survived.
  ASSERT_FALSE(rerun()) << err;
  EXPECT_TRUE(printed("2")) << err;
  EXPECT_TRUE(script->keepState());

  // A failed run keeps the state for the run after it as well.
  lua_State *kept = script->luaState();
  // Sets the flag from outside, straight in the kept state, so the script text stays the same and
  // the next run fails at its fourth line.
  lua_pushboolean(kept, 1);
  lua_setglobal(kept, "fail_now");
  EXPECT_TRUE(rerun());
  lua_pushboolean(kept, 0);
  lua_setglobal(kept, "fail_now");
  // The failing run had already raised the counter to 3 before it stopped. The same state is still
  // there, so the next run prints 4.
  EXPECT_EQ(script->luaState(), kept);
  ASSERT_FALSE(rerun()) << err;
  EXPECT_TRUE(printed("4")) << err;

  // 1 counts as true in a Lua condition but is not the boolean true, so the state is dropped.
  // runScript() starts with a new Script, and the rerun prints 1 again instead of 2.
  snprintf(buffer, sizeof(buffer), text, "1");
  ASSERT_FALSE(runScript(buffer)) << err;
  ASSERT_FALSE(rerun()) << err;
  EXPECT_TRUE(printed("1"));
  EXPECT_FALSE(script->keepState());
}

TEST_F(ScriptTest, GlobalsPublishedToTheScript)
{
  // Has to be set before the run, which publishes it to the script as the global control_string.
  host->setControlString("mode=fast");
  ASSERT_FALSE(runScript("assert(control_string == 'mode=fast')\n"
                         "assert(script_file ~= nil and Path:sub(-1) == '/')\n"
                         "assert(os == nil and io == nil)\n"
                         "emit(sphere(1),0)\n"))
    << err;
  EXPECT_EQ(script->folder().back(), '/');
}

TEST_F(ScriptTest, PrintWritesToTheErrorStreamAndTheLog)
{
  ASSERT_FALSE(runScript("print(tostring(2*Vector(1,2,3,4)))\n"
                         "print(union({sphere(1), cone(2,1,5)}):toString())\n"
                         "print('caf\\195\\169')\n"
                         "emit(sphere(1),0)\n"))
    << err;
  // Doubling 1, 2, 3 gives 2, 4, 6; the fourth component comes out as 0, not as 8.
  EXPECT_TRUE(printed("(2,4,6,0)")) << err;
  EXPECT_TRUE(printed("(sphere,0.5 || cone,0.5,0.25,1)")) << err;
  bool found = false;
  // The script's \195\169 are the two UTF-8 bytes of one letter, so the log must hold it as the
  // single wide character U+00E9.
  for (const std::wstring &line : script->log()) {
    found = found || line == L"caf\u00e9";
  }
  EXPECT_TRUE(found);

  // Byte 233 is that letter in Latin-1, but alone it is not valid UTF-8, so print raises an error
  // and the run fails.
  EXPECT_TRUE(runScript("print('caf\\233')\n"));
  EXPECT_NE(script->errorMessage().find("could not be properly processed for printing (non-ASCII string?)!"),
            std::string::npos)
    << script->errorMessage();
}

TEST_F(ScriptTest, DofileRunsInTheSameStateAndIsTracked)
{
  std::string helper = writeFile("helper_value = 5\n", "_helper.lua");
  // helper_value is a global of the helper file; the cube can be built because dofile runs in the
  // script's own state.
  ASSERT_FALSE(runScript("dofile('" + helper + "')\nemit(cube(v(helper_value,1,1,0)),0)\n")) << err;
  EXPECT_EQ(script->trackedFiles().count(helper), 1u);

  std::string broken = writeFile("x = 1\nemit(nil, 0)\n", "_broken.lua");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\ndofile('" + broken + "')\n"));
  // The line is the one in the broken file, and the file is named in the message, so the error can
  // be found although the main script merely called dofile.
  EXPECT_EQ(script->errorMessage(), "[dofile] error in file '" + broken + "', line 2:\n[emit] nil shape");

  EXPECT_TRUE(runScript("dofile('no_such_file.lua')\n"));
  EXPECT_EQ(script->errorMessage(), "[dofile] file 'no_such_file.lua' not found");
}

TEST_F(ScriptTest, ErrorsOfCollectedObjectsFailTheRunInsteadOfEndingTheProcess)
{
  // The collection after a successful run calls this __gc, which raises.
  EXPECT_TRUE(runScript("local p = newproxy(true)\n"
                        "getmetatable(p).__gc = function() error('collected') end\n"
                        "p = nil\n"
                        "emit(sphere(1),0)\n"));
  // newproxy(true) gives an object with a metatable of its own, and p = nil makes it garbage. The
  // sphere was emitted without error, but the later collection still turns the run into a failure
  // and its shapes are dropped.
  EXPECT_TRUE(script->hasErrors());
  EXPECT_NE(script->errorMessage().find("collected"), std::string::npos) << script->errorMessage();
  EXPECT_TRUE(script->emittedShapes().empty());
  EXPECT_EQ(script->root()->typeTag(), "<empty>");
}

TEST_F(ScriptTest, MetamethodsOfTheGlobalsTableDoNotStopTheRun)
{
  // A kept state whose globals table refuses the run's own globals and hides
  // enable_variable_cache behind a raising __index.
  const char *text = "assert(script_file ~= nil and control_string ~= nil, 'globals')\n"
                     "if not guarded then\n"
                     "  guarded = true\n"
                     "  setmetatable(_G, {\n"
                     "    __newindex = function(t, k, v)\n"
                     "      if k == 'script_file' or k == 'control_string' then error('read-only') end\n"
                     "      rawset(t, k, v)\n"
                     "    end,\n"
                     "    __index = function(t, k) if k == 'enable_variable_cache' then error('hidden') end end})\n"
                     "  rawset(_G, 'script_file', nil)\n"
                     "  rawset(_G, 'control_string', nil)\n"
                     "  enable_variable_cache = true\n"
                     "else\n"
                     "  rawset(_G, 'enable_variable_cache', nil)\n"
                     "end\n"
                     "emit(sphere(1),0)\n";
  // In the first run guarded is unset, so the guards go in at the end. Setting script_file and
  // control_string to nil matters: __newindex is called for absent keys, so the next run's plain
  // assignment of them would raise.
  ASSERT_FALSE(runScript(text)) << err << script->errorMessage();
  EXPECT_TRUE(script->keepState());
  // The assert on the script's first line now shows that both globals arrived past the raising
  // __newindex. This run then clears enable_variable_cache, so reading it normally afterwards
  // would reach the raising __index; the run must succeed all the same.
  ASSERT_FALSE(rerun()) << err << script->errorMessage();
  // The second run left enable_variable_cache unset: the state goes.
  EXPECT_FALSE(script->keepState());
}
