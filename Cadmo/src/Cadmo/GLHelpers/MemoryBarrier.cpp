#include "Cadmo/GLHelpers/MemoryBarrier.h"

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <cstring>

namespace Cadmo {
namespace GLHelpers {

namespace {

// -1 until the vendor string was read.
int s_VendorNeedsFence = -1;
bool s_ForceFence = false;
unsigned long s_FenceCount = 0;

} // namespace

void memoryBarrierSynced(unsigned bits)
{
  if (s_VendorNeedsFence < 0) {
    const char *vendor = reinterpret_cast<const char *>(glGetString(GL_VENDOR));
    s_VendorNeedsFence = (vendor != nullptr && std::strstr(vendor, "AMD") != nullptr) ? 1 : 0;
  }
  if (s_VendorNeedsFence == 1 || s_ForceFence) {
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(4000000000ull));
    glDeleteSync(sync);
    ++s_FenceCount;
  }
  glMemoryBarrier(bits);
  CADMO_GL_CHECK_ERROR;
}

void setMemoryBarrierFence(bool force)
{
  s_ForceFence = force;
}

unsigned long memoryBarrierFenceCount()
{
  return s_FenceCount;
}

} // namespace GLHelpers
} // namespace Cadmo
