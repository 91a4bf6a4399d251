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

// A host with reasons of its own to stop the work (an embedding interpreter
// whose signal handlers or callbacks asked for it) puts a check on the work's
// thread while it lives. The check answers whether the work is to stop; with
// 'commit' it is asked just before the work's output is committed (the rename
// of a rewrite), its last chance, where it may take its time.
class HostCheck
{
public:
  using Function = bool (*)(void *context, bool commit);
  HostCheck(Function check, void *context);
  ~HostCheck();
  HostCheck(const HostCheck &) = delete;
  HostCheck &operator=(const HostCheck &) = delete;

private:
  Function m_Check;
  void *m_Context;
  HostCheck *m_Outer;
  friend bool stopRequested(bool commit);
};

// Where the work may stop cleanly: `requested`, or the check of the thread's
// host (HostCheck) says stop.
bool stopRequested(bool commit = false);

// Installs, for its lifetime, a SIGINT handler that records the request
// instead of the previous handling (the previous handler comes back when the
// guard goes). A second SIGINT while a request is pending ends the process as
// a plain SIGINT would, after removing the process's temporary files
// (TemporaryFile::removeAll): work stuck where it cannot poll still ends on a
// second Ctrl-C. A SIGINT that is being ignored stays ignored. A pending request
// is cleared at installation and kept after the guard goes, so that the caller
// can tell what stopped the work.
// SIGTERM and SIGHUP (what `kill`, `timeout` and service managers send, and a
// closed terminal), while at their default handling, get one that removes the
// process's temporary files and then ends the process as the signal would;
// a handler of the caller's, or an ignored signal, is left as it is.
// When the guard goes, only a handler it installed that is still in place is
// put back as it was: one installed meanwhile (by the program, on another
// thread) stays.
// 'interrupts' false: only SIGTERM and SIGHUP are handled (for work on a
// thread that does not own the user's Ctrl-C); nothing is cleared then.
class Guard
{
public:
  explicit Guard(bool interrupts = true);
  ~Guard();
  Guard(const Guard &) = delete;
  Guard &operator=(const Guard &) = delete;

private:
  struct Installed
  {
    int signal = 0;
    bool installed = false;
    struct sigaction previous;
  };
  Installed m_Installed[3];
};

} // namespace Interrupt
} // namespace System
} // namespace Cadmo
