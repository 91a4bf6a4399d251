// What the Lua values that scene functions make take in the script's memory
// budget, at most: bytes as the budget counts them (the allocator's chunks of
// the Lua state's blocks, and what a binding's class instance keeps beside
// its userdata). A function that makes a table as large as its input (the
// pixels of an image, the vertices of a mesh) checks for room before it makes
// the first value.
#pragma once

#include "LuaLimits.h"

#include <cstdint>

namespace LuaValueCost {

// The block of a binding's class instance in the state: Lua's userdata
// header (next, type and mark, metatable, environment, length) and the
// binding's object record.
extern const size_t InstanceBlock;
// What such an instance keeps beside its block, at most: the holder the
// binding allocates for it and a copy of the C++ value (a Matrix, the
// largest class made by value in numbers).
extern const size_t InstanceBeside;

// A Vector, as any class instance.
extern const uint64_t Vector;
// A value's slot in a table's array part, which grows to twice the values it
// holds.
constexpr uint64_t ArraySlot = 32;
// A table, with the one node of a key outside its array part (index 0).
constexpr uint64_t Table = LuaMemoryBudget::heldBytes(56) + LuaMemoryBudget::heldBytes(40);
// A contour (IMGContour, SVGContour) without its tables: the instance and
// the registry's references to its tables.
extern const uint64_t Contour;

// A table of n Vectors.
uint64_t vectorList(uint64_t n);
// A table of n numbers.
constexpr uint64_t numberList(uint64_t n) { return Table + n * ArraySlot; }
// A table of 'rows' tables of 'columns' Vectors each (load_image's).
uint64_t vectorGrid(uint64_t columns, uint64_t rows);

// Charges 'bytes' of values that a function is about to make to the running
// script's budget, beside what the call holds, and gives them back at once:
// the state counts the values as it makes them. LuaMemoryRefused
// "not enough memory: <what> needs ..." when they do not fit; nothing
// outside a bounded call.
void checkRoom(uint64_t bytes, const char *what);
// checkRoom, and LuaMemoryBudget::chargeCurrent, with the refusal's <what>
// made of 'format' as printf makes it.
void checkRoomFor(uint64_t bytes, const char *format, ...) __attribute__((format(printf, 2, 3)));
LuaMemoryBudget::Charge chargeFor(uint64_t bytes, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace LuaValueCost
