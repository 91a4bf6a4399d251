// Visibility of the native types that cross our Python modules. Each module
// links its own copy of the binding archive and hides its own symbols; a type
// whose objects one module makes and another uses or throws (plans, shapes, the
// application, errors) keeps default visibility so that every module sees one
// type identity.
#pragma once

#define ZZ_PY_EXPORT __attribute__((visibility("default")))

// Types that stay inside each module (they hold pybind11 objects, whose own
// types are hidden): every module uses its own copy.
#define ZZ_PY_LOCAL __attribute__((visibility("hidden")))
