// DependencyRecord: the ordering constraint of one path of a path list: how
// many paths of the list must be placed before it, and the indices of the
// paths that wait for it.
#pragma once

#include <cstdint>
#include <vector>

struct DependencyRecord
{
  int32_t pending = 0;
  std::vector<int64_t> dependents;
};
