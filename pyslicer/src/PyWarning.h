// Native warnings raised as Python warnings (UserWarning), so that a script
// can see, filter or turn them into errors with Python's warnings module.
#pragma once

#include <string>

namespace PyBindings {

// Issues 'text' (UTF-8; invalid bytes become U+FFFD) as a UserWarning
// attributed to the calling Python line. When the warnings filter turns it
// into an error, that error is raised (pybind11's error_already_set). Needs
// the interpreter lock.
void warnPython(const std::string &text);

} // namespace PyBindings
