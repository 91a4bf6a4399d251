#include "PyStdoutRedirect.h"

#include <cstring>
#include <iostream>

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

} // namespace

PyStreamBuffer::PyStreamBuffer(const py::object &pyStream)
    : m_Buffer(new char[BufferSize]), m_Write(pyStream.attr("write")), m_Flush(pyStream.attr("flush")),
      m_IsTerminal(pythonStreamIsTerminal(pyStream))
{
  // One byte stays free for the character that overflows.
  setp(m_Buffer.get(), m_Buffer.get() + BufferSize - 1);
}

PyStreamBuffer::~PyStreamBuffer()
{
  // Releasing the Python objects needs the interpreter lock.
  py::gil_scoped_acquire gil;
  passOn(true);
  m_Write = py::object();
  m_Flush = py::object();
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

void PyStreamBuffer::passOn(bool last) noexcept
{
  if (pbase() == pptr()) {
    return;
  }
  const size_t size = size_t(pptr() - pbase());
  const size_t pending = last ? 0 : pendingUtf8Bytes(pbase(), pptr());
  if (size > pending) {
    py::gil_scoped_acquire gil;
    // An error already set by the caller survives the write.
    PyObject *callerError = PyErr_GetRaisedException();
    bool written = false;
    if (PyObject *text = PyUnicode_DecodeUTF8(pbase(), Py_ssize_t(size - pending), "replace")) {
      if (PyObject *r = PyObject_CallOneArg(m_Write.ptr(), text)) {
        Py_DECREF(r);
        if (PyObject *f = PyObject_CallNoArgs(m_Flush.ptr())) {
          Py_DECREF(f);
          written = true;
        }
      }
      Py_DECREF(text);
    }
    if (!written) {
      // The text is dropped: a stream that refuses it cannot be told.
      PyErr_Clear();
    }
    PyErr_SetRaisedException(callerError);
  }
  if (pending > 0) {
    std::memmove(pbase(), pptr() - pending, pending);
  }
  setp(pbase(), epptr());
  pbump(int(pending));
}

int PyStreamBuffer::overflow(int c)
{
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  passOn();
  return traits_type::not_eof(c);
}

int PyStreamBuffer::sync()
{
  passOn();
  return 0;
}

PyOStreamRedirect::PyOStreamRedirect(std::ostream &stream, const py::object &pyStream)
    : m_Stream(stream), m_Buffer(pyStream), m_Previous(stream.rdbuf(&m_Buffer))
{
}

PyOStreamRedirect::~PyOStreamRedirect()
{
  m_Buffer.finish();
  // rdbuf also clears the stream's state.
  m_Stream.rdbuf(m_Previous);
}

PyStdoutRedirect::PyStdoutRedirect() : PyStdoutRedirect(py::module_::import("sys").attr("stdout")) {}

PyStdoutRedirect::PyStdoutRedirect(const py::object &pyStdout) : m_Out(std::cout, pyStdout), m_Err(std::cerr, pyStdout) {}
