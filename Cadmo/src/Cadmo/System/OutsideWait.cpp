/*
 * Keeps one limit pointer per thread and brackets each wait with calls to that limit.
 */
#include "Cadmo/System/OutsideWait.h"

namespace Cadmo {
namespace System {

namespace {

thread_local OutsideWait::Limit *t_Limit = nullptr;

} // namespace

// The pointer is read once, so a setLimit during the wait cannot split the begin and end calls
// between two limits; the limit must outlive this object.
OutsideWait::OutsideWait() : m_Limit(t_Limit)
{
  if (m_Limit != nullptr) {
    m_Limit->waitBegins();
  }
}

OutsideWait::~OutsideWait()
{
  if (m_Limit != nullptr) {
    m_Limit->waitEnds();
  }
}

bool OutsideWait::expired() const { return m_Limit != nullptr && m_Limit->expired(); }

OutsideWait::Limit *OutsideWait::setLimit(Limit *limit)
{
  Limit *previous = t_Limit;
  t_Limit = limit;
  return previous;
}

} // namespace System
} // namespace Cadmo
