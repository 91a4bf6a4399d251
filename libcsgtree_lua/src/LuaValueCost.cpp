#include "LuaValueCost.h"

#include "luabindings.h"

#include <luabind/detail/instance_holder.hpp>
#include <luabind/detail/object_rep.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

// Lua 5.1's userdata header, as lobject.h lays it out.
struct UserdataHeader
{
  void *next;
  unsigned char type;
  unsigned char marked;
  void *metatable;
  void *environment;
  size_t length;
};

// What the binding allocates beside the userdata of an instance of T made
// from a value: the copy of the value, and the holder when it does not fit
// the object record's own buffer of 32 bytes.
template <class T>
constexpr size_t besideInstance()
{
  constexpr size_t holder = sizeof(luabind::detail::pointer_holder<std::unique_ptr<T>>);
  return LuaMemoryBudget::heldBytes(sizeof(T)) + (holder > 32 ? LuaMemoryBudget::heldBytes(holder) : 0);
}

// A refusal's <what>, made as printf makes it (cut at 255 characters).
struct What
{
  char text[256];
  What(const char *format, va_list args) { std::vsnprintf(text, sizeof(text), format, args); }
};

} // namespace

namespace LuaValueCost {

const size_t InstanceBlock = sizeof(UserdataHeader) + sizeof(luabind::detail::object_rep);
const size_t InstanceBeside =
  std::max({besideInstance<lua_Matrix>(), besideInstance<lua_Vector>(), besideInstance<lua_Shape>(),
            besideInstance<lua_IMGContour>(), besideInstance<lua_SVGContour>()});
const uint64_t Vector = LuaMemoryBudget::heldBytes(InstanceBlock) + InstanceBeside;
const uint64_t Contour = Vector + 3 * ArraySlot;

uint64_t vectorList(uint64_t n) { return Table + n * (Vector + ArraySlot); }

uint64_t vectorGrid(uint64_t columns, uint64_t rows) { return Table + rows * (ArraySlot + vectorList(columns)); }

void checkRoom(uint64_t bytes, const char *what) { LuaMemoryBudget::chargeCurrent(size_t(bytes), what); }

void checkRoomFor(uint64_t bytes, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  const What what(format, args);
  va_end(args);
  checkRoom(bytes, what.text);
}

LuaMemoryBudget::Charge chargeFor(uint64_t bytes, const char *format, ...)
{
  va_list args;
  va_start(args, format);
  const What what(format, args);
  va_end(args);
  return LuaMemoryBudget::chargeCurrent(size_t(bytes), what.text);
}

} // namespace LuaValueCost
