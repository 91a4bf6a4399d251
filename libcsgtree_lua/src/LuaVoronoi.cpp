#include "LuaVoronoi.h"

#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/VorBuilder.h"

extern "C" {
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <vector>

using Cadmo::Geometry::Polygon;
using Cadmo::Geometry::VorBuilder;
using Cadmo::Math::v3f;

namespace {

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

  VorBuilder builder(sites);

  luabind::object edges = luabind::newtable(L);
  int index = 1;
  for (const auto &[a, b] : builder.edges()) {
    edges[index++] = point(a);
    edges[index++] = point(b);
  }
  luabind::object faces = luabind::newtable(L);
  index = 1;
  for (const Polygon &polygon : builder.faces()) {
    faces[index++] = polygonTable(L, polygon);
  }
  luabind::object cells = luabind::newtable(L);
  index = 1;
  for (const std::vector<Polygon> &cell : builder.cells(false)) {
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
