// Registration of the Python class `Application` (the process's application,
// never owned by its Python objects) and of the module's private entry to the
// command line, `_run_command_line`.
#pragma once

#include <pybind11/pybind11.h>

namespace PyBindings {

// `Application` with its constructor, `dispose` and `get_assets_dir`.
void registerApplication(pybind11::module_ &m);

// `_run_command_line(args)`: the command-line host over the arguments (no
// program name), its exit status returned.
void registerCommandLine(pybind11::module_ &m);

} // namespace PyBindings
