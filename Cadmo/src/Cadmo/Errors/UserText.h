// The text of a fatal error as its user reads it: the cause alone, without
// the source locations and the names of native functions that the code which
// threw it put in for its developers.
#pragma once

#include <string>

namespace Cadmo {
namespace Errors {

// 'message' without its "[caller] file <file>, line <n>" lines, without every
// ", file <file>, line <n>", and without a leading "<function> - " (such as
// "[MeshFormat_OBJ::load] - " or "TriangleMesh - "). Unchanged when it holds
// none of them.
std::string userText(const std::string &message);

} // namespace Errors
} // namespace Cadmo
