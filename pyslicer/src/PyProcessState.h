// PyProcessState: what the Python modules of the package share in one process,
// whichever module a call belongs to: the long native call that works (one
// at a time), the redirection of the native standard streams into Python,
// and the error a Python callback raised that its call must not swallow.
#pragma once

#include "PyExport.h"

#include <Python.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

class PyStreamBuffer;

struct ZZ_PY_LOCAL PyProcessState
{
  // Bumped whenever the layout changes: every module of one build agrees.
  static constexpr int e_Layout = 4;
  int layout = e_Layout;

  // A long call works (PyNativeWork). Interpreter lock.
  bool working = false;
  // The threads of the calls that change what a long call reads, in
  // progress (one entry per call; PyNativeWork::Change). Interpreter lock.
  std::vector<unsigned long> changing;

  // The call in progress as its signal masks go (PyCallSignals): the mask of
  // the thread that made it, with which Python code that native work calls
  // back runs on any thread, and whether that thread blocks the process's
  // signals in its native stretches. Interpreter lock.
  bool callerMaskSet = false;
  sigset_t callerMask;
  bool callerBlocks = false;
  std::thread::id callerThread;

  // The native standard streams while calls send them to Python
  // (PyOutputScope): how many scopes are open, and the buffers that stand in
  // for the streams' own until the last one closes. Interpreter lock.
  int outputScopes = 0;
  PyStreamBuffer *out = nullptr;
  PyStreamBuffer *err = nullptr;
  std::streambuf *outBefore = nullptr;
  std::streambuf *errBefore = nullptr;

  // An exception that is no error of the stream (KeyboardInterrupt,
  // SystemExit) raised by a Python callback where nothing can raise it (the
  // output's write): kept with its thread for the call to raise. The first
  // one stays. Interpreter lock, but 'failed' may be read without it.
  PyObject *failure = nullptr;
  unsigned long failureThread = 0;
  std::atomic<bool> failed{false};

  // The interpreter's exit as the threads within the modules' calls meet it
  // (PyInterpreterExit). All under exitLock but 'exitBegun', which any
  // thread may read.
  std::mutex exitLock;
  // Told when 'inside' falls.
  std::condition_variable exitChanged;
  // The exit began (the package's exit function ran) on 'exitThread'.
  std::atomic<bool> exitBegun{false};
  std::thread::id exitThread;
  // Per thread, how many of the modules' calls it is in; 'inside': the
  // threads in such calls that hold or wait for the interpreter lock (not in
  // native work), and those in callbacks from native work.
  std::map<std::thread::id, int> callDepth;
  int inside = 0;
  // Threads in native work within a call, and threads parked for good.
  int native = 0;
  int parked = 0;
  bool endHooked = false;
};

namespace PyBindings {

// The state of this process, made by the first module that asks and kept in
// the package `zizadovi` for the others. Needs the interpreter lock.
ZZ_PY_LOCAL PyProcessState &processState();

// Keeps 'exception' (a new reference, taken over) as the failure of a
// callback, unless one is kept already (then it is released). Interpreter lock.
ZZ_PY_LOCAL void keepCallbackFailure(PyObject *exception);

// The kept failure as the current Python error, and forgotten: true when there
// was one. 'anyThread' false: only one kept on the calling thread.
// Interpreter lock.
ZZ_PY_LOCAL bool restoreCallbackFailure(bool anyThread);

// With the error a call raises set: a failure kept on the calling thread (a
// callback of the call raised it) is raised instead, the call's error as its
// context, so that it is neither lost nor raised by a later call.
// Interpreter lock.
ZZ_PY_LOCAL void raiseCallbackFailureInstead();

} // namespace PyBindings
