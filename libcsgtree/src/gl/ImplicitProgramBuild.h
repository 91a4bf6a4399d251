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

// Builds a program for the implicit 'node' through 'compile'. On a GL
// exception the log, with line numbers of the node's code (read from the text
// 'fragmentSource' gives), becomes the node's error and 'errorText'; any other
// exception's text does too, so a failure never leaves the caller. 'release'
// drops what was half built. True on success.
template <class Compile, class Source, class Release>
bool buildWith(CSGTree_implicit &node, std::string &errorText, Compile compile, Source fragmentSource, Release release)
{
  node.setShaderError("none", false);
  std::string text;
  try {
    MutedErrorStream mute;
    compile();
    return true;
  } catch (const Cadmo::GLHelpers::GLException &e) {
    text = CSGTree_implicit::mapShaderErrors(e.text(), fragmentSource(), node.code());
  } catch (const Cadmo::Errors::Fatal &e) {
    text = e.message();
  } catch (const std::exception &e) {
    text = e.what();
  } catch (...) {
    text = "unknown error while building the program";
  }
  // Nothing half built stays in use.
  release();
  node.setShaderError(text, true);
  errorText = text;
  return false;
}

// The same for a program with init, fragmentSource and shader (slots already
// filled).
template <class P>
bool build(P &program, CSGTree_implicit &node, std::string &errorText)
{
  return buildWith(
    node, errorText, [&] { program.init(); }, [&] { return program.fragmentSource(); },
    [&] { program.shader().terminateNoCheck(); });
}

} // namespace implicitBuild
