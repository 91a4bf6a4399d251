// Redirection of the native standard streams (std::cout, std::cerr) into
// Python file objects, shared by every call open at the time, and
// PyStdoutRedirect, the call guard that sends both to sys.stdout for the
// duration of a bound call.
#pragma once

#include "PyExport.h"
#include "PyInterpreterExit.h"

#include "Cadmo/System/ConsoleBuffer.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A stream buffer that hands its text to a Python file object's write (then
// flush) in pieces of at most 1,024 bytes: when that many are collected, when
// the stream is flushed and when it finishes. Pieces end on whole UTF-8
// characters: the bytes of a character cut by a piece's end wait for the next
// piece. Any thread may write to it at any time (it takes the interpreter
// lock to pass text on, never while it holds its own lock).
// It never throws and never fails its stream. An object that is no usable
// stream (None, no write), or one whose write or flush raises an error of its
// own (an Exception: OSError, a closed file's ValueError), sends this piece
// and the rest to the process's standard error (file descriptor 2), or
// nowhere when that is closed too. Anything else it raises (KeyboardInterrupt,
// SystemExit) is no error of the stream: the piece goes to descriptor 2 and
// the exception is kept for the call to raise (keepCallbackFailure). Bytes
// that are not UTF-8 reach Python as U+FFFD. It is a terminal when the Python
// object's isatty() says so, so that colours reach a terminal and only a
// terminal.
class ZZ_PY_LOCAL PyStreamBuffer : public Cadmo::System::ConsoleBuffer
{
public:
  static constexpr size_t BufferSize = 1024;

  // Looks up the object's write and flush attributes once, and asks isatty()
  // once (an object without it, or whose isatty raises, is no terminal).
  // Interpreter lock.
  explicit PyStreamBuffer(const pybind11::object &pyStream);
  ~PyStreamBuffer() override;

  bool isTerminal() const override { return m_Terminal.load(); }

  PyStreamBuffer(const PyStreamBuffer &) = delete;
  PyStreamBuffer &operator=(const PyStreamBuffer &) = delete;

  // Passes everything on, an unfinished character included (as U+FFFD).
  void finish() noexcept;

  // What the text goes to: a Python object's write and flush.
  struct Target
  {
    pybind11::object write;
    pybind11::object flush;
    bool usable = false;
    bool terminal = false;
  };
  static Target targetOf(const pybind11::object &pyStream);
  // Passes on what is collected, then sends the text to 'target' from now on;
  // returns the target it had. Interpreter lock.
  Target retarget(Target target);

  // Number of bytes at the end of [begin, end) that start a UTF-8 character
  // the range does not complete (0 to 3).
  static size_t pendingUtf8Bytes(const char *begin, const char *end);

protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char *s, std::streamsize n) override;
  int sync() override;

private:
  // Appends to the collected text and cuts the pieces that are complete:
  // every full buffer, and on 'flush' everything up to the bytes of an
  // unfinished character ('last': those too).
  void collect(const char *s, size_t n, bool flush, bool last, std::vector<std::string> &pieces);
  // Hands a piece to the target (or descriptor 2). Takes the interpreter lock.
  void deliver(const std::string &piece) noexcept;
  // collect under the buffer's lock, then deliver each piece without it.
  void pass(const char *s, size_t n, bool flush, bool last);

  std::mutex m_Lock;
  std::string m_Text;
  // Read and changed with the interpreter lock.
  Target m_Target;
  std::atomic<bool> m_Terminal{false};
};

// Sends std::cout and std::cerr to a Python file object while it lives,
// shared by every call open meanwhile in the process: the first scope puts
// buffers in place for its object (read anew by each first scope); scopes
// opened while it lives (other threads, calls made by callbacks) use those;
// the last one to close passes on what is left and puts the streams' own
// buffers back, with the streams' state cleared. Interpreter lock.
class ZZ_PY_LOCAL PyOutputScope
{
public:
  explicit PyOutputScope(const pybind11::object &pyStream);
  ~PyOutputScope();
  PyOutputScope(const PyOutputScope &) = delete;
  PyOutputScope &operator=(const PyOutputScope &) = delete;

  // Passes on what the open scopes' buffers hold. Interpreter lock.
  static void flushAll();
};

// Within an open PyOutputScope: std::cerr goes to another Python object
// while it lives (the start-up's report to sys.stderr, the command line's).
class ZZ_PY_LOCAL PyErrorStreamTarget
{
public:
  explicit PyErrorStreamTarget(const pybind11::object &pyStream);
  ~PyErrorStreamTarget();
  PyErrorStreamTarget(const PyErrorStreamTarget &) = delete;
  PyErrorStreamTarget &operator=(const PyErrorStreamTarget &) = delete;

private:
  PyStreamBuffer::Target m_Before;
};

// The call guard of the bound calls that drive the system: std::cout and
// std::cerr go to the sys.stdout of the moment (PyOutputScope). At its end,
// when the call itself raised nothing, an exception that a Python callback
// of this thread raised where it could not be raised (KeyboardInterrupt in a
// sys.stdout.write) is raised from the call.
class ZZ_PY_LOCAL PyStdoutRedirect
{
public:
  PyStdoutRedirect();
  ~PyStdoutRedirect() noexcept(false);
  PyStdoutRedirect(const PyStdoutRedirect &) = delete;
  PyStdoutRedirect &operator=(const PyStdoutRedirect &) = delete;

private:
  PyBindings::PyCallFrame m_Frame;
  int m_Uncaught;
  std::optional<PyOutputScope> m_Scope;
};

namespace PyBindings {

// Python's print of one line to sys.stdout, under the rules of PyStreamBuffer:
// a sys.stdout that is None or fails with an error of its own gives the line
// to descriptor 2; anything else its write raises is raised. Interpreter lock.
ZZ_PY_LOCAL void printLineToPython(const std::string &line);

// The text to Python's sys.stderr under the same rules. Interpreter lock.
ZZ_PY_LOCAL void writeToPythonStderr(const std::string &text);

} // namespace PyBindings
