// voronoi3d of the scene language: the Voronoi cells of a table of points as
// Lua tables of edges, faces and cells (points as Vectors, w = 0).
#pragma once

#include <luabind/object.hpp>

struct lua_State;

// A table with "edges" (pairs of consecutive points), "faces" (each face once,
// its points in order) and "cells" (per point, in input order, its faces).
luabind::object lua_voronoi3d(lua_State *L, const luabind::object &points);
