// The loader's registry and advertised-extension set, for the loader's own
// code and its tests (kept out of the headers the generated code includes).
#pragma once

#include "glimt/glimt.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace glimt {

// The advertised-extension set (tests fill it to stand for a driver).
std::set<std::string> &advertisedExtensions();

namespace detail {

struct NameLess
{
  bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

// Extension name -> root plugin, in byte-wise name order.
typedef std::map<const char *, glimtPlugin *, NameLess> Registry;

// The registry; null while nothing was registered.
const Registry *registry();
// Forgets every registration, as before the first one (tests of a module that
// declares nothing). The plugins themselves stay, like every plugin.
void forgetRegistry();

} // namespace detail
} // namespace glimt
