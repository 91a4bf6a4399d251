// Cadmo::System::Interrupt: the user's request to stop long work (Ctrl-C,
// SIGINT), recorded while a Guard is installed. Work that can stop cleanly
// (a running script, a service run) polls `requested`.
#pragma once

#include <signal.h>

namespace Cadmo {
namespace System {
namespace Interrupt {

// True once an interrupt was recorded, until `clear`.
bool requested();
// Records a request, as the signal does (safe in a signal handler).
void request();
void clear();

// Installs, for its lifetime, a SIGINT handler that records the request
// instead of the previous handling (the previous handler comes back when the
// guard goes). A second SIGINT while a request is pending ends the process as
// a plain SIGINT would, after removing the process's temporary files
// (TemporaryFile::removeAll): work stuck where it cannot poll still ends on a
// second Ctrl-C. A SIGINT that is being ignored stays ignored. A pending request
// is cleared at installation and kept after the guard goes, so that the caller
// can tell what stopped the work.
class Guard
{
public:
  Guard();
  ~Guard();
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

private:
  bool m_Installed = false;
  struct sigaction m_Previous;
};

} // namespace Interrupt
} // namespace System
} // namespace Cadmo
