#include "LuaVoronoi.h"

#include "LuaLimits.h"
#include "LuaValueCost.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/VorBuilder.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <cstdio>
#include <vector>

using Cadmo::Geometry::Polygon;
using Cadmo::Geometry::VorBuilder;
using Cadmo::Math::v3f;

namespace {

// What the diagram of one site takes while it is built and read, at most:
// the hull library's facets and the builder's edges, faces and cells (about
// 25 kB a site measured for sites spread in a cube).
constexpr size_t DiagramBytesPerSite = 32 << 10;

lua_Vector point(const v3f &p) { return lua_Vector(p[0], p[1], p[2], 0.0f); }

luabind::object polygonTable(lua_State *L, const Polygon &polygon)
{
  luabind::object table = luabind::newtable(L);
  for (uint32_t i = 0; i < polygon.size(); ++i) {
    table[i + 1] = point(polygon.m_Pts[i]);
  }
  return table;
}

} // namespace

luabind::object lua_voronoi3d(lua_State *L, const luabind::object &points)
{
  if (luabind::type(points) != LUA_TTABLE) {
    throw Cadmo::Errors::Fatal("[voronoi3d] (first arg) expecting a table of points");
  }
  std::vector<v3f> sites;
  for (luabind::iterator it(points), end; it != end; ++it) {
    // A value that is no Vector raises the binding's cast error.
    const lua_Vector &p = *luabind::object_cast<lua_Vector *>(*it);
    sites.emplace_back(p.x, p.y, p.z);
  }
  if (sites.size() < 3) {
    throw Cadmo::Errors::Fatal("[voronoi3d] (first arg) not enough points (needs three or more)");
  }

  // The diagram and its lists, charged before they are made, then the
  // tables made of them, room checked before the first.
  char what[96];
  std::snprintf(what, sizeof(what), "voronoi3d of %zu points", sites.size());
  const LuaMemoryBudget::Charge work = LuaMemoryBudget::chargeCurrent(sites.size() * DiagramBytesPerSite, what);
  VorBuilder builder(sites);
  const std::vector<std::pair<v3f, v3f>> edgeList = builder.edges();
  const std::vector<Polygon> faceList = builder.faces();
  const std::vector<std::vector<Polygon>> cellList = builder.cells(false);
  uint64_t luaBytes = 4 * LuaValueCost::Table + LuaValueCost::vectorList(2 * edgeList.size());
  for (const Polygon &polygon : faceList) {
    luaBytes += LuaValueCost::ArraySlot + LuaValueCost::vectorList(polygon.size());
  }
  for (const std::vector<Polygon> &cell : cellList) {
    luaBytes += LuaValueCost::ArraySlot + LuaValueCost::Table;
    for (const Polygon &polygon : cell) {
      luaBytes += LuaValueCost::ArraySlot + LuaValueCost::vectorList(polygon.size());
    }
  }
  LuaValueCost::checkRoom(luaBytes, what);

  luabind::object edges = luabind::newtable(L);
  int index = 1;
  for (const auto &[a, b] : edgeList) {
    edges[index++] = point(a);
    edges[index++] = point(b);
  }
  luabind::object faces = luabind::newtable(L);
  index = 1;
  for (const Polygon &polygon : faceList) {
    faces[index++] = polygonTable(L, polygon);
  }
  luabind::object cells = luabind::newtable(L);
  index = 1;
  for (const std::vector<Polygon> &cell : cellList) {
    luabind::object cellTable = luabind::newtable(L);
    int f = 1;
    for (const Polygon &polygon : cell) {
      cellTable[f++] = polygonTable(L, polygon);
    }
    cells[index++] = cellTable;
  }

  luabind::object result = luabind::newtable(L);
  result["edges"] = edges;
  result["faces"] = faces;
  result["cells"] = cells;
  return result;
}
