// Cadmo::System::Notices: the notices (failed saves, refused files) that one
// object reports to its user, each told once: printed on the error stream,
// unless a caller tells the user itself (a Python warning), and kept for the
// callers that ask which ones there were. Thread-safe.
#pragma once

#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Cadmo {
namespace System {

class Notices
{
public:
  using Colour = std::ostream &(*)(std::ostream &);

  // While set, the notices are kept only: the caller that takes them tells
  // the user. Otherwise they are printed too.
  void setToldByCaller(bool toldByCaller);
  bool toldByCaller() const;

  // Tells 'text' (one line, in 'colour' on a terminal) and keeps it, unless
  // the same text was reported before: a notice is told once, however often
  // its cause comes back, until forgetTold.
  void report(const std::string &text, Colour colour);
  // What was told is told again when it comes back (after a save that worked,
  // a failure of the next one is news). The kept notices stay.
  void forgetTold();
  // The notices kept since the last call, oldest first.
  std::vector<std::string> take();

private:
  mutable std::mutex m_Mutex;
  bool m_ToldByCaller = false;
  std::set<std::string> m_Told;
  std::vector<std::string> m_Kept;
};

} // namespace System
} // namespace Cadmo
