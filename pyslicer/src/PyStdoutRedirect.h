// Redirection of the native standard streams (std::cout, std::cerr) into
// Python file objects, and PyStdoutRedirect, the call guard that sends both to
// sys.stdout for the duration of a bound call.
#pragma once

#include "PyExport.h"

#include "Cadmo/System/ConsoleBuffer.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <ostream>
#include <streambuf>

// A stream buffer of 1,024 bytes that hands its text to a Python file
// object's write (then flush) when it is full, when the stream is flushed and
// when it is destroyed. Pieces end on whole UTF-8 characters: the bytes of a
// character cut by the buffer's end wait for the next piece. It never throws
// and never fails its stream: a piece that cannot be written (write or flush
// raises) is dropped and the Python error cleared; bytes that are not UTF-8
// reach Python as U+FFFD. It is a terminal when the Python object's isatty()
// says so, so that colours reach a terminal and only a terminal.
class ZZ_PY_LOCAL PyStreamBuffer : public Cadmo::System::ConsoleBuffer
{
public:
  static constexpr size_t BufferSize = 1024;

  // Looks up the object's write and flush attributes once, and asks isatty()
  // once (an object without it, or whose isatty raises, is no terminal).
  explicit PyStreamBuffer(const pybind11::object &pyStream);
  ~PyStreamBuffer() override;

  bool isTerminal() const override { return m_IsTerminal; }

  PyStreamBuffer(const PyStreamBuffer &) = delete;
  PyStreamBuffer &operator=(const PyStreamBuffer &) = delete;

  // Passes everything on, an unfinished character included (as U+FFFD).
  void finish() noexcept { passOn(true); }

  // Number of bytes at the end of [begin, end) that start a UTF-8 character
  // the range does not complete (0 to 3).
  static size_t pendingUtf8Bytes(const char *begin, const char *end);

protected:
  int overflow(int c) override;
  int sync() override;

private:
  // Writes the collected text up to the bytes of an unfinished character,
  // which move to the front (unless this is the last piece).
  void passOn(bool last = false) noexcept;

  std::unique_ptr<char[]> m_Buffer;
  pybind11::object m_Write;
  pybind11::object m_Flush;
  bool m_IsTerminal = false;
};

// Sends one native stream to a Python file object until destroyed, then
// passes on what is left and puts the stream's own buffer back, with the
// stream's state cleared.
class ZZ_PY_LOCAL PyOStreamRedirect
{
public:
  PyOStreamRedirect(std::ostream &stream, const pybind11::object &pyStream);
  ~PyOStreamRedirect();

  PyOStreamRedirect(const PyOStreamRedirect &) = delete;
  PyOStreamRedirect &operator=(const PyOStreamRedirect &) = delete;

private:
  std::ostream &m_Stream;
  PyStreamBuffer m_Buffer;
  std::streambuf *m_Previous;
};

// The call guard of the bound calls that drive the system: std::cout, then
// std::cerr, go to the sys.stdout of the moment; at the end, also when the
// call throws, std::cerr is restored first, std::cout second.
class ZZ_PY_LOCAL PyStdoutRedirect
{
public:
  PyStdoutRedirect();

private:
  explicit PyStdoutRedirect(const pybind11::object &pyStdout);

  PyOStreamRedirect m_Out;
  PyOStreamRedirect m_Err;
};
