// Readers of Lua globals.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "LuaGlobals.h"

// Runs small scripts in fresh Lua states and reads their globals back, through typed readers in
// the first test and through a set of names in the second. The typed readers report success and
// fill a variable that is kept from call to call, so a failed read can be seen to leave the
// earlier value in place. Both tests also check the stack height before the state is closed.
TEST(LuaGlobals, KindsAndConversions)
{
  lua_State *L = luaL_newstate();
  ASSERT_EQ(luaL_dostring(L, "n = 2.75 s = '1.5' neg = -3.9 b = true t = 'text' big = 1e12 nan = 0/0"), 0);
  float f = -1.0f;
  int32_t i = -1;
  bool b = false;
  std::string s = "old";
  EXPECT_TRUE(luaGetGlobalFloat(L, "n", f));
  EXPECT_EQ(f, 2.75f);
  EXPECT_TRUE(luaGetGlobalFloat(L, "s", f)); // numeric strings are numbers
  EXPECT_EQ(f, 1.5f);
  EXPECT_FALSE(luaGetGlobalFloat(L, "b", f));
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(luaGetGlobalInt(L, "neg", i));
  // The fraction is cut toward zero: rounding down would give -4.
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(luaGetGlobalInt(L, "big", i));
  // 1e12 does not fit 32 bits, so the read succeeds with the largest int32_t.
  EXPECT_EQ(i, 2147483647);
  EXPECT_FALSE(luaGetGlobalInt(L, "nan", i));
  EXPECT_FALSE(luaGetGlobalBool(L, "n", b));
  EXPECT_TRUE(luaGetGlobalBool(L, "b", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(luaGetGlobalString(L, "t", s));
  EXPECT_EQ(s, "text");
  EXPECT_TRUE(luaGetGlobalString(L, "n", s));
  EXPECT_EQ(s, "2.75");
  EXPECT_FALSE(luaGetGlobalString(L, "missing", s));
  EXPECT_EQ(s, "2.75");
  EXPECT_EQ(lua_gettop(L), 0);

  // On the stack: the value is read where it is and stays a number.
  lua_pushnumber(L, -7.5);
  EXPECT_TRUE(luaToString(L, -1, s));
  EXPECT_EQ(s, "-7.5");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  EXPECT_TRUE(luaToInt(L, -1, i));
  EXPECT_EQ(i, -7);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_close(L);
}

TEST(LuaGlobals, NamesOfTheGlobalsHeld)
{
  lua_State *L = luaL_newstate(); // no library: the globals are the script's only
  ASSERT_EQ(luaL_dostring(L, "a = 1 b = false gone = 2 gone = nil f = function() end"), 0);
  const auto setRaw = [&](const std::string &key, bool numberKey) {
    if (numberKey) {
      lua_pushnumber(L, 3);
    } else {
      lua_pushlstring(L, key.data(), key.size());
    }
    lua_pushboolean(L, 1);
    lua_rawset(L, LUA_GLOBALSINDEX);
  };
  setRaw("with space", false);
  // The explicit length keeps the zero byte and what follows it; from the bare literal the key
  // would be just "nul".
  setRaw(std::string("nul\0byte", 8), false);
  setRaw("", true);
  lua_pushstring(L, "keep");
  const LuaGlobalNames names(L);
  for (const char *name : {"a", "b", "f", "with space"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  EXPECT_TRUE(names.contains(std::string_view("nul\0byte", 8)));
  // Nil values and number keys give no name.
  for (const char *name : {"gone", "3", "nul", "missing"}) {
    EXPECT_FALSE(names.contains(name)) << name;
  }
  // Counted are a, b, f, "with space" and the key with the zero byte.
  EXPECT_EQ(std::distance(names.begin(), names.end()), 5);
  // The stack is left as it was.
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_STREQ(lua_tostring(L, 1), "keep");
  lua_close(L);
}
