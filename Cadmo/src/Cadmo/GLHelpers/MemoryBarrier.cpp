/*
 * Issues memory barriers, preceded by a client-side wait for the GPU where the driver's name or
 * the forced flag asks for it.
 */
#include "Cadmo/GLHelpers/MemoryBarrier.h"

#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <cstring>

namespace Cadmo {
namespace GLHelpers {

namespace {

// Per GL string (vendor, renderer): -1 until read, then 1 when it names AMD.
int s_NeedsFence[2] = {-1, -1};
bool s_ForceFence = false;
unsigned long s_FenceCount = 0;

} // namespace

void memoryBarrierSynced(unsigned bits)
{
  memoryBarrierSynced(bits, GL_VENDOR);
}

void memoryBarrierSynced(unsigned bits, unsigned name)
{
  // Any name other than GL_RENDERER falls back to the vendor string.
  const int slot = name == GL_RENDERER ? 1 : 0;
  if (s_NeedsFence[slot] < 0) {
    const char *text = reinterpret_cast<const char *>(glGetString(slot == 1 ? GL_RENDERER : GL_VENDOR));
    // The answer is kept for the whole process, including the 0 stored when no string is returned.
    s_NeedsFence[slot] = (text != nullptr && std::strstr(text, "AMD") != nullptr) ? 1 : 0;
  }
  // The forced flag is read on every call, so switching it takes effect at once and leaves the
  // stored answers alone.
  if (s_NeedsFence[slot] == 1 || s_ForceFence) {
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
