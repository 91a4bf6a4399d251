// What the implicit primitives share: building a program from a user's code
// with the error stream muted and a failure reported on the node, and the
// upload of an implicit node's uniforms and textures to a program in use.
#pragma once

#include "CSGTree_implicit.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include <iostream>
#include <sstream>
#include <string>

namespace implicitBuild {

// Sends the standard error stream into a buffer (then dropped) while alive.
class MutedErrorStream
{
public:
  MutedErrorStream() : m_Old(std::cerr.rdbuf(m_Sink.rdbuf())) {}
  ~MutedErrorStream() { std::cerr.rdbuf(m_Old); }
  MutedErrorStream(const MutedErrorStream &) = delete;
  MutedErrorStream &operator=(const MutedErrorStream &) = delete;

private:
  std::ostringstream m_Sink;
  std::streambuf *m_Old;
};

// Builds 'program' (slots already filled) for the implicit 'node'. On a GL
// exception the log, with line numbers of the node's code, becomes the node's
// error and 'errorText'; any other exception's text does too. True on success.
template <class P>
bool build(P &program, CSGTree_implicit &node, std::string &errorText)
{
  node.setShaderError("none", false);
  std::string text;
  try {
    MutedErrorStream mute;
    program.init();
    return true;
  } catch (const Cadmo::GLHelpers::GLException &e) {
    text = CSGTree_implicit::mapShaderErrors(e.text(), program.fragmentSource(), node.code());
  } catch (const Cadmo::Errors::Fatal &e) {
    text = e.message();
  } catch (const std::exception &e) {
    text = e.what();
  } catch (...) {
    text = "unknown error while building the program";
  }
  // Nothing half built stays in use.
  program.shader().terminateNoCheck();
  node.setShaderError(text, true);
  errorText = text;
  return false;
}

} // namespace implicitBuild
