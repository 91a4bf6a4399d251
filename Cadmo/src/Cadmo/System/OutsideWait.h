// Cadmo::System::OutsideWait: a wait of this thread for something outside the
// process (the reader of a pipe). A host that limits the time of its work, and
// pauses that limit while the work it hands on runs (a scene's time while a
// slicing run writes), sets a Limit for the thread: such a wait counts toward
// the limit again, and gives up once the limit has passed.
#pragma once

namespace Cadmo {
namespace System {

class OutsideWait
{
public:
  // The host's side, set per thread with setLimit.
  class Limit
  {
  public:
    virtual void waitBegins() = 0;
    virtual void waitEnds() = 0;
    // The time limit has passed.
    virtual bool expired() const = 0;

  protected:
    ~Limit() = default;
  };

  // Tells the thread's limit, if there is one, that a wait begins.
  OutsideWait();
  // ... and that it ends.
  ~OutsideWait();
  OutsideWait(const OutsideWait &) = delete;
  OutsideWait &operator=(const OutsideWait &) = delete;

  // The thread's time limit has passed: the wait gives up. False without a
  // limit.
  bool expired() const;

  // Sets this thread's limit (null: none) and returns the one it replaces,
  // for the host to put back.
  static Limit *setLimit(Limit *limit);

private:
  Limit *m_Limit;
};

} // namespace System
} // namespace Cadmo
