// Cadmo::GLHelpers::memoryBarrierSynced: the memory barrier of the GPU passes
// that write buffers and images from shaders (fragment lists, counters). Some
// drivers need the GPU drained before the barrier holds: on them a fence is
// waited for first.
#pragma once

namespace Cadmo {
namespace GLHelpers {

// On a GPU whose vendor string (read on the first call) contains "AMD", or
// while the fence is forced, inserts a fence, waits for it on the client (flush,
// at most 4 s, whatever the outcome) and deletes it; then issues
// glMemoryBarrier(bits) and checks for a pending GL error.
void memoryBarrierSynced(unsigned bits);
// The same, testing the GL string 'name' (GL_VENDOR 0x1F00 or GL_RENDERER
// 0x1F01) for "AMD".
void memoryBarrierSynced(unsigned bits, unsigned name);

// Runs the fence path on every GPU (tests; drivers with the same need).
void setMemoryBarrierFence(bool force);
// Fences waited for since the process started.
unsigned long memoryBarrierFenceCount();

} // namespace GLHelpers
} // namespace Cadmo
