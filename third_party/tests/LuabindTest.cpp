// Checks the project's luabind build against Lua 5.1: free functions and
// classes can be registered and called from a chunk, and a C++ exception
// thrown by a bound function becomes a Lua error.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#include <luabind/luabind.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

int addInts(int a, int b) { return a + b; }

void failWith(const std::string& msg) { throw std::runtime_error(msg); }

class Counter {
public:
  explicit Counter(int start) : m_Value(start) {}
  void add(int n) { m_Value += n; }
  int value() const { return m_Value; }

private:
  int m_Value;
};

class LuaState : public ::testing::Test {
protected:
  void SetUp() override
  {
    L = luaL_newstate();
    luaL_openlibs(L);
    luabind::open(L);
    using namespace luabind;
    module(L)[(
      def("add_ints", &addInts),
      def("fail_with", &failWith),
      class_<Counter>("Counter")
        .def(constructor<int>())
        .def("add", &Counter::add)
        .property("value", &Counter::value))];
  }
  void TearDown() override { lua_close(L); }

  // Runs a chunk; returns the error text, empty on success.
  std::string run(const char* chunk)
  {
    if (luaL_dostring(L, chunk) == 0) return {};
    std::string err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    return err;
  }

  lua_State* L = nullptr;
};

} // namespace

TEST_F(LuaState, CallsFreeFunction)
{
  ASSERT_EQ(run("result = add_ints(40, 2)"), "");
  lua_getglobal(L, "result");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  lua_pop(L, 1);
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["result"]), 42);
}

TEST_F(LuaState, UsesBoundClass)
{
  ASSERT_EQ(run("c = Counter(5) c:add(3) c:add(4) v = c.value"), "");
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["v"]), 12);
  Counter* c = luabind::object_cast<Counter*>(luabind::globals(L)["c"]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value(), 12);
}

TEST_F(LuaState, ExceptionBecomesLuaError)
{
  std::string err = run("fail_with('broken input')");
  EXPECT_NE(err.find("broken input"), std::string::npos) << err;

  // Caught by pcall inside Lua as an ordinary error; the state stays usable.
  ASSERT_EQ(run("ok, msg = pcall(fail_with, 'second') after = add_ints(1, 2)"), "");
  EXPECT_FALSE(luabind::object_cast<bool>(luabind::globals(L)["ok"]));
  std::string msg = luabind::object_cast<std::string>(luabind::globals(L)["msg"]);
  EXPECT_NE(msg.find("second"), std::string::npos) << msg;
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["after"]), 3);
}

TEST_F(LuaState, WrongArgumentsGiveLuaError)
{
  std::string err = run("add_ints('x')");
  EXPECT_NE(err.find("add_ints"), std::string::npos) << err;
}
