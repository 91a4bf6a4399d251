// Cadmo::System::sprint: printf-style formatting into one static buffer of
// 4,096 characters shared by the process. The result is valid until the next
// call; copy it before calling again. Main thread only.
#pragma once

namespace Cadmo {
namespace System {

static constexpr int SprintBufferSize = 4096;

const char *sprint(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace System
} // namespace Cadmo
