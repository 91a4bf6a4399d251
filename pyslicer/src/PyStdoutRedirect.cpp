#include "PyStdoutRedirect.h"

#include "PyProcessState.h"
#include "PyText.h"

#include "Cadmo/System/Console.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>


namespace py = pybind11;

namespace {

// Whether the Python stream is a terminal; an error of the stream's isatty is
// cleared and counts as no (an error the caller has set survives).
bool pythonStreamIsTerminal(const py::object &pyStream)
{
  PyObject *callerError = PyErr_GetRaisedException();
  bool terminal = false;
  if (PyObject *isatty = PyObject_GetAttrString(pyStream.ptr(), "isatty")) {
    if (PyObject *r = PyObject_CallNoArgs(isatty)) {
      const int truth = PyObject_IsTrue(r);
      terminal = truth > 0;
      Py_DECREF(r);
    }
    Py_DECREF(isatty);
  }
  PyErr_Clear();
  PyErr_SetRaisedException(callerError);
  return terminal;
}

// Text for the process's standard error when Python's stream cannot take it.
void toDescriptor2(const char *p, size_t n) { Cadmo::System::Console::writeToDescriptor2(p, n); }

// After a write or flush of a Python stream raised: true for an error of the
// stream's own (an Exception), which is dropped; anything else is kept for
// the call to raise. The Python error is cleared either way.
bool streamError()
{
  PyObject *raised = PyErr_GetRaisedException();
  if (raised == nullptr) {
    return true;
  }
  if (PyErr_GivenExceptionMatches(raised, PyExc_Exception)) {
    Py_DECREF(raised);
    return true;
  }
  try {
    PyBindings::keepCallbackFailure(raised);
  } catch (...) {
    // (No state to keep it in: the package is gone.)
    PyErr_Clear();
  }
  return false;
}

// sys.<name>, None when it is missing. Interpreter lock.
py::object sysStream(const char *name)
{
  PyObject *stream = PySys_GetObject(name);
  return stream != nullptr ? py::reinterpret_borrow<py::object>(stream) : py::none();
}

} // namespace

PyStreamBuffer::Target PyStreamBuffer::targetOf(const py::object &pyStream)
{
  Target target;
  if (pyStream.is_none()) {
    return target;
  }
  PyObject *callerError = PyErr_GetRaisedException();
  PyObject *write = PyObject_GetAttrString(pyStream.ptr(), "write");
  if (write != nullptr && PyCallable_Check(write)) {
    target.write = py::reinterpret_steal<py::object>(write);
    target.usable = true;
    // A stream without flush needs none.
    if (PyObject *flush = PyObject_GetAttrString(pyStream.ptr(), "flush")) {
      target.flush = py::reinterpret_steal<py::object>(flush);
    }
  } else {
    Py_XDECREF(write);
  }
  PyErr_Clear();
  PyErr_SetRaisedException(callerError);
  target.terminal = target.usable && pythonStreamIsTerminal(pyStream);
  return target;
}

PyStreamBuffer::PyStreamBuffer(const py::object &pyStream) : m_Target(targetOf(pyStream))
{
  m_Terminal.store(m_Target.terminal);
  m_Text.reserve(BufferSize);
  // No put area: every character reaches overflow or xsputn, under the lock.
  setp(nullptr, nullptr);
}

PyStreamBuffer::~PyStreamBuffer()
{
  // Releasing the Python objects needs the interpreter lock.
  py::gil_scoped_acquire gil;
  finish();
  m_Target = Target();
}

size_t PyStreamBuffer::pendingUtf8Bytes(const char *begin, const char *end)
{
  if (begin == end) {
    return 0;
  }
  auto byte = [](const char *p) { return static_cast<unsigned char>(*p); };
  if ((byte(end - 1) & 0x80) == 0) {
    return 0; // ASCII
  }
  // The nearest lead byte among the last three.
  for (size_t dist = 0; dist < 3 && end - 1 - dist >= begin; ++dist) {
    const unsigned char c = byte(end - 1 - dist);
    if ((c & 0xC0) != 0xC0) {
      continue;
    }
    if (dist == 0) {
      return 1;
    }
    if (dist == 1) {
      return c <= 0xDF ? 0 : 2;
    }
    return c <= 0xEF ? 0 : 3;
  }
  return 0;
}

void PyStreamBuffer::collect(const char *s, size_t n, bool flush, bool last, std::vector<std::string> &pieces)
{
  // A piece ends where the text before an unfinished character ends.
  auto cut = [&](bool keepUnfinished) {
    const char *begin = m_Text.data();
    const size_t pending = keepUnfinished ? pendingUtf8Bytes(begin, begin + m_Text.size()) : 0;
    if (m_Text.size() > pending) {
      pieces.emplace_back(m_Text, 0, m_Text.size() - pending);
      m_Text.erase(0, m_Text.size() - pending);
    }
  };
  while (n > 0) {
    const size_t room = BufferSize - m_Text.size();
    const size_t take = n < room ? n : room;
    m_Text.append(s, take);
    s += take;
    n -= take;
    if (m_Text.size() == BufferSize) {
      cut(true);
    }
  }
  if (flush || last) {
    cut(!last);
  }
}

void PyStreamBuffer::deliver(const std::string &piece) noexcept
{
  PyBindings::PyLocked gil;
  if (!gil.available()) {
    // (The process ends: Python is gone.)
    toDescriptor2(piece.data(), piece.size());
    return;
  }
  // An error already set by the caller survives the write.
  PyObject *callerError = PyErr_GetRaisedException();
  bool written = false;
  {
    // The objects called are held here while they run: what the write does
    // (sys.stdout replaced, set to None or let go, another thread's retarget)
    // cannot free them under the call.
    const Target target = m_Target;
    bool failed = false;
    if (target.usable) {
      if (PyObject *text = PyUnicode_DecodeUTF8(piece.data(), Py_ssize_t(piece.size()), "replace")) {
        PyObject *r = PyObject_CallOneArg(target.write.ptr(), text);
        Py_DECREF(text);
        if (r != nullptr) {
          Py_DECREF(r);
          written = true;
        } else {
          failed = streamError();
        }
        // (A flush that fails comes after the piece was taken.)
        if (written && target.flush) {
          if (PyObject *f = PyObject_CallNoArgs(target.flush.ptr())) {
            Py_DECREF(f);
          } else {
            failed = streamError();
          }
        }
      } else {
        PyErr_Clear();
      }
    }
    // The stream that failed is given up (unless the buffer has another by now).
    if (failed && m_Target.write.is(target.write)) {
      m_Target.usable = false;
    }
    // (Let go here, before the caller's error is back: letting go of the last
    // reference may run Python code.)
  }
  if (!written) {
    toDescriptor2(piece.data(), piece.size());
  }
  PyErr_SetRaisedException(callerError);
}

int PyStreamBuffer::overflow(int c)
{
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char ch = traits_type::to_char_type(c);
  xsputn(&ch, 1);
  return c;
}

void PyStreamBuffer::pass(const char *s, size_t n, bool flush, bool last)
{
  std::vector<std::string> pieces;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    collect(s, n, flush, last, pieces);
  }
  for (const std::string &piece : pieces) {
    deliver(piece);
  }
}

std::streamsize PyStreamBuffer::xsputn(const char *s, std::streamsize n)
{
  pass(s, size_t(n), false, false);
  return n;
}

int PyStreamBuffer::sync()
{
  pass(nullptr, 0, true, false);
  return 0;
}

void PyStreamBuffer::finish() noexcept { pass(nullptr, 0, true, true); }

PyStreamBuffer::Target PyStreamBuffer::retarget(Target target)
{
  finish();
  std::swap(m_Target, target);
  m_Terminal.store(m_Target.terminal);
  return target;
}

PyOutputScope::PyOutputScope(const py::object &pyStream)
{
  PyProcessState &state = PyBindings::processState();
  if (state.outputScopes == 0) {
    // (Reading the object's attributes runs Python code, during which another
    // thread may open a scope first: then that one's buffers are used.)
    auto out = std::make_unique<PyStreamBuffer>(pyStream);
    auto err = std::make_unique<PyStreamBuffer>(pyStream);
    if (state.outputScopes == 0) {
      state.outBefore = std::cout.rdbuf(out.get());
      state.errBefore = std::cerr.rdbuf(err.get());
      state.out = out.release();
      state.err = err.release();
    }
  }
  ++state.outputScopes;
}

PyOutputScope::~PyOutputScope()
{
  PyProcessState &state = PyBindings::processState();
  if (state.outputScopes > 1) {
    --state.outputScopes;
    return;
  }
  // The last: what is left goes on while the buffers are still in place
  // (writing runs Python code, during which another thread may open a scope).
  state.err->finish();
  state.out->finish();
  if (--state.outputScopes > 0) {
    return;
  }
  // std::cerr first, std::cout second; rdbuf also clears a stream's state.
  std::unique_ptr<PyStreamBuffer> err(state.err);
  std::unique_ptr<PyStreamBuffer> out(state.out);
  std::cerr.rdbuf(state.errBefore);
  std::cout.rdbuf(state.outBefore);
  state.err = state.out = nullptr;
  state.errBefore = state.outBefore = nullptr;
}

void PyOutputScope::flushAll()
{
  PyProcessState &state = PyBindings::processState();
  if (state.outputScopes > 0) {
    state.err->pubsync();
    state.out->pubsync();
  }
}

PyErrorStreamTarget::PyErrorStreamTarget(const py::object &pyStream)
{
  PyProcessState &state = PyBindings::processState();
  if (state.err != nullptr) {
    m_Before = state.err->retarget(PyStreamBuffer::targetOf(pyStream));
  }
}

PyErrorStreamTarget::~PyErrorStreamTarget()
{
  PyProcessState &state = PyBindings::processState();
  if (state.err != nullptr) {
    state.err->retarget(std::move(m_Before));
  }
}

PyStdoutRedirect::PyStdoutRedirect() : m_Uncaught(std::uncaught_exceptions())
{
  m_Scope.emplace(sysStream("stdout"));
}

PyStdoutRedirect::~PyStdoutRedirect() noexcept(false)
{
  m_Scope.reset();
  // The call's own exception goes on; otherwise what a callback of this
  // thread raised is raised now.
  if (std::uncaught_exceptions() == m_Uncaught && PyBindings::restoreCallbackFailure(false)) {
    throw py::error_already_set();
  }
}

namespace PyBindings {

namespace {

// Writes the parts with the stream's write, then flushes when asked; a stream
// that is none or fails with an error of its own gives the text to
// descriptor 2. Anything else it raises is raised.
void writeToPython(const char *name, const std::vector<std::string> &parts, bool flush)
{
  const PyStreamBuffer::Target target = PyStreamBuffer::targetOf(sysStream(name));
  size_t written = 0;
  if (target.usable) {
    try {
      for (; written < parts.size(); ++written) {
        target.write(nativeText(parts[written]));
      }
      if (flush && target.flush) {
        target.flush();
      }
      return;
    } catch (py::error_already_set &error) {
      if (!error.matches(PyExc_Exception)) {
        throw;
      }
    }
  }
  for (; written < parts.size(); ++written) {
    toDescriptor2(parts[written].data(), parts[written].size());
  }
}

} // namespace

void printLineToPython(const std::string &line) { writeToPython("stdout", {line, "\n"}, false); }

void writeToPythonStderr(const std::string &text) { writeToPython("stderr", {text}, true); }

} // namespace PyBindings
