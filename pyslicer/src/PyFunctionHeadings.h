// The functions of a module and the static methods of its classes as help()
// heads them: with their own signature. pybind11 makes them methods of its
// function record, which help() names in their heading ("method of
// pybind11_detail_function_record_... instance") in place of their
// arguments.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace PyBindings {

// Replaces every function of the module, and every static method of its
// classes, by a function of the module (a static method without a self) that
// calls it, with the same name and docstring and the signature of its
// docstring's first line as its text signature (argument names and
// defaults; none when a default is no literal). Call once, after the module's
// last registration.
void headFunctionsBySignature(pybind11::module_ &m);

// The text signature of a pybind11 signature line "name(a: T = 1, ...) -> R":
// "(a=1, ...)", or nothing when the line is not one or a default is no literal.
std::optional<std::string> textSignature(const std::string &line, const std::string &name);

} // namespace PyBindings
