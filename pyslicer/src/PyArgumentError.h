// Argument errors of the Python bindings: invalid-argument errors whose text
// begins with the operation's name in square brackets; Python receives them as
// ValueError.
#pragma once

namespace PyBindings {

// Throws std::invalid_argument with the printf-formatted text.
[[noreturn]] void throwArgumentError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace PyBindings
