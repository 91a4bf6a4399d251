// Texts of native code (messages, file names quoted in them) as Python str:
// UTF-8 with every invalid byte replaced by U+FFFD, never a decoding error.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

namespace PyBindings {

pybind11::str nativeText(std::string_view text);

} // namespace PyBindings
