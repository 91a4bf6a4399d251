/*
 * Builds nozzle states, either from given values or by standing on a vertex of a path. Both ways
 * pass the direction through normalised, which yields a unit vector or (0, 0), and atVertex takes
 * the type, tool and ratio flag from the path itself.
 */
#include "CurrentPos.h"

#include <cmath>

#include "Cadmo/Errors/Assert.h"

#include "Path.h"

CurrentPos::CurrentPos(int32_t layer_, int32_t type_, const v2i &pos_, const v2f &dir_, int32_t extruder_,
                       bool hasRatios_)
  : pos(pos_), dir(normalised(dir_)), layer(layer_), type(type_), extruder(extruder_), hasRatios(hasRatios_)
{
}

bool CurrentPos::ratiosSet(const Path &path)
{
  bool set = false;
  for (int i = 0; i < Path::t_Ratios::e_Size; ++i) {
    set = set || path.m_Ratios[i] != 0.0f; // a NaN counts as set
  }
  return set;
}

v2f CurrentPos::normalised(const v2f &d)
{
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (len > 1e-9f) {
    return v2f(d[0] / len, d[1] / len);
  }
  return v2f(0.0f, 0.0f);
}

CurrentPos CurrentPos::atVertex(int32_t layer, const Path &path, int k, bool forward)
{
  const std::vector<v2i> &v = path.outline();
  const int sz = static_cast<int>(v.size());
  CADMO_ASSERT(sz > 0 && k >= 0);
  auto diff = [&](int to, int from) {
    return v2f(float(int64_t(v[to][0]) - int64_t(v[from][0])), float(int64_t(v[to][1]) - int64_t(v[from][1])));
  };

  v2f d;
  if (path.isCyclic()) {
    CADMO_ASSERT(sz > 2);
    const int c = sz - 1; // the closing vertex repeats vertex 0
    // Neighbours wrap over the c distinct vertices: in a closed square of 5 points c is 4, and
    // both k = 0 and k = 4 use vertices 1 and 3.
    d = diff((k + 1) % c, (k + c - 1) % c);
  } else if (k == 0) {
    // A single vertex gives 1 % 1 = 0, hence a zero difference and direction (0, 0).
    d = diff(1 % sz, 0);
  } else if (k < sz - 1) {
    d = diff(k + 1, k - 1);
  } else {
    CADMO_ASSERT(k == sz - 1);
    d = diff(k, k - 1);
  }
  d = normalised(d);
  if (!forward) {
    d = v2f(-d[0], -d[1]);
  }

  CurrentPos state;
  state.pos = v[k % sz];
  state.dir = d;
  state.layer = layer;
  state.type = path.m_Type;
  state.extruder = path.getTool();
  state.hasRatios = ratiosSet(path);
  return state;
}
