/*
 * Links a thread's live admissions into a stack, of which request() asks only the top.
 */
#include "Cadmo/Image/ImageAdmission.h"

namespace Cadmo {
namespace Image {

namespace {

thread_local ImageAdmission *t_Innermost = nullptr;

} // namespace

ImageAdmission::ImageAdmission() : m_Outer(t_Innermost)
{
  t_Innermost = this;
}

ImageAdmission::~ImageAdmission()
{
  // Needs destruction in reverse order of construction, on the same thread.
  t_Innermost = m_Outer;
}

void ImageAdmission::request(const Request &request)
{
  if (t_Innermost != nullptr) {
    t_Innermost->admit(request);
  }
}

} // namespace Image
} // namespace Cadmo
