// Helpers of the material-mixing tests: ratio vectors from a short list of
// components (the rest zero) and closed square outlines in grid units.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "MaterialMixing/MaterialMixing.h"

namespace mixingtest {

using t_Ratios = MaterialMixing::t_Ratios;

// Ratios with the given leading components; the others stay zero.
inline t_Ratios ratios(std::initializer_list<float> values)
{
  t_Ratios r(0.0f);
  int i = 0;
  for (float v : values) {
    r[i++] = v;
  }
  return r;
}

// Square (x0,y0)-(x1,y1) as a closed outline: the first point is repeated last.
inline std::vector<v2i> square(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
  return {v2i(x0, y0), v2i(x1, y0), v2i(x1, y1), v2i(x0, y1), v2i(x0, y0)};
}

} // namespace mixingtest
