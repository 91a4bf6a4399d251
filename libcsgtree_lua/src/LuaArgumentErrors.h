// The binding's error for a call whose arguments fit none of a function's
// forms, said in the scene language's words: the function's name and the
// argument types of each of its forms (number, string, boolean, Vector,
// Shape, ...) instead of the native signatures the binding lists.
#pragma once

#include <string>

// 'message' with the binding's "No matching overload found, candidates:" (or
// "Ambiguous, candidates:") and the native signatures after it rewritten as
// "No matching overload found for <name>; it takes:" and one "  <name>(<types>)"
// line per form; any other text is returned unchanged.
std::string describeArgumentError(const std::string &message);
