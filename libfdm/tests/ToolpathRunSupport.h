// Helpers of the tests of the later toolpath stages: a whole run over the
// fixture's slices (no GL, no infillers), and measures of the paths of a
// layer by type (grid units).
#pragma once

#include <algorithm>
#include <vector>

#include "ToolpathTestSupport.h"

namespace toolpath_test {

// Steps a processor set up over the fixture's slices to the end; the layers.
inline std::vector<Layer::Ptr> runAll(Fixture &fixture, ToolpathProcessor &p)
{
  ToolpathProcessingState *state = fixture.setup(p);
  int guard = 0;
  while (!p.step(*state) && ++guard < 100000) {
  }
  p.printTimings(state);
  return p.m_OutputLayers;
}

// The paths of a layer having every bit of 'type'.
inline std::vector<Path::Ptr> pathsOf(const std::vector<Path::Ptr> &paths, int32_t type)
{
  std::vector<Path::Ptr> out;
  for (const Path::Ptr &path : paths) {
    if ((path->getType() & type) == type) {
      out.push_back(path);
    }
  }
  return out;
}

// Width (x extent) of a path's vertices.
inline int32_t widthOf(const Path &path)
{
  int32_t lo = 2147483647, hi = -2147483647;
  for (const v2i &v : path.outline()) {
    lo = std::min(lo, v[0]);
    hi = std::max(hi, v[0]);
  }
  return hi - lo;
}

// The widths of the paths, ascending.
inline std::vector<int32_t> widthsOf(const std::vector<Path::Ptr> &paths)
{
  std::vector<int32_t> widths;
  for (const Path::Ptr &path : paths) {
    widths.push_back(widthOf(*path));
  }
  std::sort(widths.begin(), widths.end());
  return widths;
}

} // namespace toolpath_test
