// KORVAN_REQUIRE: the check of a condition that a plugin or a script can break
// (an index, a vertex count). Unlike an internal assertion it throws
// Cadmo::Errors::Fatal "<expression>, file <file>, line <line>", which the host,
// Lua and Python report as an error instead of ending the process.
#pragma once

#include "Cadmo/Errors/Fatal.h"

#define KORVAN_REQUIRE(condition)                                                       \
  do {                                                                                  \
    if (!(condition))                                                                   \
      throw Cadmo::Errors::Fatal("%s, file %s, line %d", #condition, CADMO_SOURCE_FILE, __LINE__); \
  } while (0)
