// Readers of Lua globals into C++ values (settings files, printer profiles).
// Each pushes the global, converts it when it has the right kind, pops it and
// tells whether the target was set; the Lua stack is left as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

struct lua_State;

// A number (numeric strings included), rounded to float.
bool luaGetGlobalFloat(lua_State *L, const char *name, float &value);
// A number, truncated toward zero (and held within the int range).
bool luaGetGlobalInt(lua_State *L, const char *name, int32_t &value);
// A boolean only.
bool luaGetGlobalBool(lua_State *L, const char *name, bool &value);
// A string, or a number as Lua's text of it.
bool luaGetGlobalString(lua_State *L, const char *name, std::string &value);

// The same conversions on the value at 'index' of the stack, which stays as
// it is (a number is not turned into a string in place).
bool luaToInt(lua_State *L, int index, int32_t &value);
bool luaToString(lua_State *L, int index, std::string &value);

// The value at 'index' as a refusal names it: "the string 'fast'", "the
// number 3", "true", "a table".
std::string luaValueDescription(lua_State *L, int index);

// The names of the globals a state holds (string keys of a value other than
// nil), read raw: what lua_getglobal finds while the globals table has no
// metatable. Asking it first spares the Lua lookup (and the Lua string) of
// each name that has no global, which for settings is most of them.
class LuaGlobalNames
{
public:
  explicit LuaGlobalNames(lua_State *L);
  bool contains(std::string_view name) const { return m_Names.count(name) != 0; }
  auto begin() const { return m_Names.begin(); }
  auto end() const { return m_Names.end(); }

private:
  struct Hash
  {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> m_Names;
};
