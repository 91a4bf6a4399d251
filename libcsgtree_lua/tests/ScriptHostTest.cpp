// Script hosts: binders, the process-wide reference to the state map, and the
// brush colours.
#include "ScriptTestHelpers.h"

#include "Cadmo/Math/Random.h"

#include <luabind/luabind.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>

TEST(ScriptHostColors, FixedAndRandomBrushColors)
{
  KorvanScriptHost host(nullptr);
  EXPECT_EQ(host.numBrushColors(), 256);
  const Cadmo::Math::v3f expected[5] = {{0.6f, 0.6f, 0.8f}, {0, 0, 1}, {0.6f, 0.4f, 0.3f}, {0.5f, 0, 0.5f}, {1, 1, 0}};
  for (int i = 0; i < 5; ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(host.brushColor(i)[c], expected[i][c]) << i;
    }
  }
  // Past the five fixed colours, each has its largest channel at exactly 1 and none below 0.
  for (int i = 5; i < 256; ++i) {
    const Cadmo::Math::v3f &c = host.brushColor(i);
    float largest = std::max(c[0], std::max(c[1], c[2]));
    EXPECT_EQ(largest, 1.0f) << i;
    EXPECT_GE(std::min(c[0], std::min(c[1], c[2])), 0.0f) << i;
  }
  // Valid indices run from 0 to 255; both neighbours of the range throw.
  EXPECT_THROW(host.brushColor(256), Cadmo::Errors::Fatal);
  EXPECT_THROW(host.brushColor(-1), Cadmo::Errors::Fatal);
}

TEST(ScriptHostColors, RandomColorTableRepeatsEvery256Entries)
{
  for (int i : {0, 7, 255}) {
    const Cadmo::Math::v3f &c = Cadmo::Math::randomPointTable(i);
    // Comparing addresses shows that the index wraps to the same entry. Negative indices wrap too:
    // 7 - 256 = -249 has to give entry 7, where C++'s % alone would leave -249.
    EXPECT_EQ(&Cadmo::Math::randomPointTable(i + 256), &c);
    EXPECT_EQ(&Cadmo::Math::randomPointTable(i - 256), &c);
    EXPECT_EQ(std::max(c[0], std::max(c[1], c[2])), 1.0f);
    EXPECT_GE(std::min(c[0], std::min(c[1], c[2])), 0.0f);
  }
}

TEST(ScriptHostColors, InterfaceRegistryOverridesUnlessBlack)
{
  // The lookup is set for the whole process and read while a host is built. It must therefore be
  // in place before 'host' and cleared before 'plain', which then shows the colours without it.
  KorvanScriptHost::setInterfaceColorLookup([](const std::string &group, const std::string &entry) {
    std::array<float, 4> c{0, 0, 0, 0};
    if (group == "brushes" && entry == "8") {
      c = {0.0f, 0.5f, 0.0f, 1.0f};
    }
    return c; // "7" reads as black: left alone
  });
  KorvanScriptHost host(nullptr);
  KorvanScriptHost::setInterfaceColorLookup(nullptr);
  KorvanScriptHost plain(nullptr);
  EXPECT_EQ(host.brushColor(8)[0], 0.0f);
  EXPECT_EQ(host.brushColor(8)[1], 0.5f);
  EXPECT_EQ(host.brushColor(8)[2], 0.0f);
  for (int c = 0; c < 3; ++c) {
    // Equal colours in two hosts also show that the random ones are the same for every host built
    // here.
    EXPECT_EQ(host.brushColor(7)[c], plain.brushColor(7)[c]);
  }
}

TEST(ScriptHostReference, NewestHostWinsAndDestructionNeverLeavesItDangling)
{
  // Each new host makes the reference name its own map; a host that goes may clear it only if it
  // still names that host's map.
  auto older = std::make_unique<ScriptHost>(nullptr);
  const ScriptHost::StateMap *olderMap = &older->stateMap();
  EXPECT_EQ(ScriptHost::currentStateMap(), olderMap);
  auto newer = std::make_unique<ScriptHost>(nullptr);
  EXPECT_EQ(ScriptHost::currentStateMap(), &newer->stateMap());
  // The older host goes first: the reference still names the newer map.
  older.reset();
  EXPECT_EQ(ScriptHost::currentStateMap(), &newer->stateMap());
  newer.reset();
  EXPECT_EQ(ScriptHost::currentStateMap(), nullptr);
}

TEST(ScriptHostBinders, OrderAndServiceMode)
{
  KorvanScriptHost plain(nullptr);
  EXPECT_EQ(plain.binders().size(), 3u);
  // Service mode adds one binder to the usual three.
  KorvanScriptHost service(nullptr, true);
  EXPECT_EQ(service.binders().size(), 4u);
  EXPECT_EQ(plain.libraryNames(),
            (std::vector<std::string>{"korvan-stdlib_64.luac", "korvan-deprecated_64.luac", "korvan-stdlib_32.luac",
                                      "korvan-deprecated_32.luac"}));
}

TEST_F(ScriptTest, AddedBindersRunOnNewStates)
{
  host->addBinder([](lua_State *L) {
    // The unary plus turns the lambda into a plain function pointer, from which luabind can read
    // the signature.
    luabind::module(L)[luabind::def("plugin_answer", +[] { return 42; })];
  });
  ASSERT_FALSE(runScript("assert(plugin_answer() == 42)\nemit(sphere(1),0)\n")) << err;
}

TEST_F(ScriptTest, EmptyBinderThrowsBadFunctionCall)
{
  // The empty binder is accepted here and throws only when the run calls it. The exception leaves
  // runScript instead of becoming a script error.
  host->addBinder(ScriptHost::Binder());
  EXPECT_THROW(runScript("emit(sphere(1),0)"), std::bad_function_call);
}

TEST_F(ScriptTest, ServiceFunctionsAbsentOutsideServiceMode)
{
  // Outside service mode the name is simply an undefined global, so the script fails at the call,
  // with Lua's own message.
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nrun_service()\n"));
  EXPECT_NE(script->errorMessage().find("attempt to call global 'run_service'"), std::string::npos)
    << script->errorMessage();
}

TEST_F(ScriptTest, StatesAreRegisteredWhileOpen)
{
  ASSERT_FALSE(runScript("emit(sphere(1),0)")) << err;
  lua_State *L = script->luaState();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(ScriptHost::scriptOf(L), script.get());
  // A failed run keeps its new state registered.
  writeFile("error('stop')");
  EXPECT_TRUE(rerun());
  EXPECT_NE(script->luaState(), nullptr);
  EXPECT_EQ(ScriptHost::scriptOf(script->luaState()), script.get());
  // After the reset this pointer serves only as a key to look up. The empty map shows that the
  // first run's state was removed as well.
  lua_State *last = script->luaState();
  script.reset();
  EXPECT_EQ(host->stateMap().count(last), 0u); // closed: never hand it to Lua again
  EXPECT_EQ(host->stateMap().size(), 0u);
}
