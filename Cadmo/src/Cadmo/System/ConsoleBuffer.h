// Cadmo::System::ConsoleBuffer: a stream buffer that an embedding host puts
// behind std::cout or std::cerr to send the text elsewhere (Python's streams),
// and that tells whether its destination is a terminal, so that colours are
// sent exactly when the text ends up on one.
#pragma once

#include <streambuf>

namespace Cadmo {
namespace System {

class ConsoleBuffer : public std::streambuf
{
public:
  // True when the text written here reaches a terminal.
  virtual bool isTerminal() const = 0;
};

} // namespace System
} // namespace Cadmo
