/*
 * Owns the GPU storage of the per-pixel lists: one buffer holding the head tables followed by the
 * records, an atomic counter of record requests and a one-word interruption flag. init sizes and
 * creates these, or leaves the large store to ensureStorage. A pass then runs from beginPass
 * through the draws to endPass, which reports whether the flag stayed zero; if it did not,
 * growRecords decides whether a larger buffer can help and prepares the repeat. Record counts are
 * derived from the byte size and m_Res, so the order in which those two change matters.
 */
#include "DexelLinkedList.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"

#include "gl/SimpleQuad.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <iostream>

namespace Console = Cadmo::System::Console;
using Cadmo::GLHelpers::memoryBarrierSynced;

// Counts live objects so that the first creates the shared quad and the last releases it; the
// count is not synchronised between threads.
int DexelLinkedList::s_NumInstances = 0;
Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> DexelLinkedList::s_Quad;

namespace {

// Shader storage, atomic counter, buffer update, shader image access and
// texture fetch.
constexpr unsigned ClearBarrierBits = 0x3228;
// Atomic counter, buffer update, shader image access and texture fetch.
constexpr unsigned PassBarrierBits = 0x1228;

} // namespace

DexelLinkedList::DexelLinkedList() : m_Program(new StaxelizerProgram())
{
  if (s_NumInstances == 0) {
    s_Quad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>(new SimpleQuad(true));
  }
  ++s_NumInstances;
}

DexelLinkedList::~DexelLinkedList()
{
  m_Program->shader().terminateNoCheck();
  // The buffers release themselves.
  if (m_Counter != 0) {
    glDeleteBuffers(1, &m_Counter);
    m_Counter = 0;
  }
  // The quad owns GL objects, so the last list must be destroyed while the context is still
  // current.
  if (--s_NumInstances == 0) {
    s_Quad = Cadmo::Memory::Pointer::AutoPtr<SimpleQuad>();
  }
  m_Program.reset();
  m_PassTarget = Cadmo::Memory::Pointer::AutoPtr<PassTarget>();
}

// Takes the smallest of the fixed limit, the driver's texel limit at 4 bytes per R32UI texel, and
// the override. A driver limit of 65536 texels thus gives 262144 bytes. An override of 0 means
// none, and a larger one cannot raise the limit.
uint64_t DexelLinkedList::capBytes() const
{
  GLint texels = 0;
  glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  uint64_t cap = MaxBufferBytes;
  if (texels > 0) {
    cap = std::min(cap, uint64_t(texels) * 4);
  }
  if (m_CapOverride != 0) {
    cap = std::min(cap, m_CapOverride);
  }
  return cap;
}

uint64_t DexelLinkedList::bufferBytes(uint64_t n) const
{
  // Each pixel takes 8 bytes of head tables before the first record: a 1000 by 1000 grid needs
  // 8000000 bytes with no record at all. The casts come first so that the product is formed in 64
  // bits.
  return uint64_t(m_Res[0]) * uint64_t(m_Res[1]) * 8 + n * WordsPerRecord * 4;
}

uint32_t DexelLinkedList::maxRecords() const
{
  const uint64_t heads = bufferBytes(0);
  const uint64_t cap = capBytes();
  return cap > heads ? uint32_t((cap - heads) / (WordsPerRecord * 4)) : 0;
}

// The head size comes from the current m_Res, so the same buffer yields another count once the
// resolution changes.
uint32_t DexelLinkedList::numRecords() const
{
  const uint64_t heads = bufferBytes(0);
  const uint64_t size = recordsBytes();
  return size >= heads ? uint32_t((size - heads) / (WordsPerRecord * 4)) : 0;
}

uint32_t DexelLinkedList::capRecords(uint64_t n) const
{
  // The limit depends on m_Res, which must already hold the new resolution.
  const uint32_t max = maxRecords();
  if (n > max) {
    std::cerr << "[staxelizer::setNumRecords] cannot allocate " << n << " fragments. Allocating " << max
              << " records." << std::endl;
    return max;
  }
  return uint32_t(n);
}

void DexelLinkedList::checkResolution(const int resolution[2]) const
{
  GLint maxvp[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxvp);
  CADMO_GL_CHECK_ERROR;
  // The viewport limit itself is refused too: the sides must be strictly smaller.
  if (resolution[0] <= 0 || resolution[1] <= 0 || resolution[0] >= maxvp[0] || resolution[1] >= maxvp[1]) {
    throw Cadmo::Errors::Fatal("[DexelCSGProcessor] resolution (%d,%d) outside the GPU's viewport limits (%d,%d)",
                               resolution[0], resolution[1], int(maxvp[0]), int(maxvp[1]));
  }
  const uint64_t heads = uint64_t(resolution[0]) * uint64_t(resolution[1]) * 8;
  // At least one record must fit behind the head tables. Both callers check before they store the
  // resolution, so a rejected one leaves m_Res as it was.
  if (heads + WordsPerRecord * 4 > capBytes()) {
    throw Cadmo::Errors::Fatal("[DexelCSGProcessor] resolution (%d,%d) leaves no room for records in %llu bytes",
                               resolution[0], resolution[1], (unsigned long long)capBytes());
  }
}

// The caller owns the returned name and has to delete it.
unsigned DexelLinkedList::newCounterBuffer(uint32_t value)
{
  unsigned id = 0;
  glGenBuffers(1, &id);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, id);
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, &value, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  return id;
}

void DexelLinkedList::init(const int resolution[2], uint32_t numRecords)
{
  CADMO_GL_CHECK_ERROR;
  checkResolution(resolution);
  m_Program->m_Code = StaxelizerProgram::defaultComputeData();
  m_Program->compile();
  // The counter's name is given up only in the destructor, so init can run once per object.
  CADMO_ASSERT(m_Counter == 0);
  m_Counter = newCounterBuffer(0);
  m_Interrupted.init(4, GL_R32UI);
  m_Res[0] = resolution[0];
  m_Res[1] = resolution[1];
  const uint32_t n = capRecords(numRecords);
  if (m_StorageOnDemand) {
    // The buffer and its texture get their names now (programs bind them);
    // their data store and the pass target come with the first pass.
    m_PendingBytes = bufferBytes(n);
    m_HasStorage = false;
    m_Records.init(0, GL_R32UI);
    CADMO_GL_CHECK_ERROR;
    clear();
    return;
  }
  m_PassTarget = Cadmo::Memory::Pointer::AutoPtr<PassTarget>(new PassTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1));
  m_Records.init(unsigned(bufferBytes(n)), GL_R32UI);
  m_HasStorage = true;
  CADMO_GL_CHECK_ERROR;
  // clear wipes the depth of whatever framebuffer is bound, hence the binding around it.
  m_PassTarget->bind();
  clear();
  m_PassTarget->unbind();
}

void DexelLinkedList::ensureStorage()
{
  // A zero name means init has not run yet, so there is no size to allocate.
  if (!storageLacking() || m_Records.glId() == 0) {
    return;
  }
  m_Records.resize(unsigned(m_PendingBytes));
  // Set before clear, which would otherwise treat the head tables as having no bytes.
  m_HasStorage = true;
  // A target of the right size may already be there and is then kept.
  if (m_PassTarget.isNull() || int(m_PassTarget->width()) != m_Res[0] || int(m_PassTarget->height()) != m_Res[1]) {
    m_PassTarget = Cadmo::Memory::Pointer::AutoPtr<PassTarget>(new PassTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1));
  }
  CADMO_GL_CHECK_ERROR;
  m_PassTarget->bind();
  // Qualified on purpose: an override in a subclass would also reset its own state, while here
  // only the new storage needs its starting values.
  DexelLinkedList::clear();
  m_PassTarget->unbind();
}

void DexelLinkedList::releaseProgram()
{
  m_Program->terminate();
}

void DexelLinkedList::clear()
{
  // Makes shader writes of earlier passes visible before the buffers are overwritten; the barrier
  // at the end does the same for the cleared values and the shaders that follow.
  memoryBarrierSynced(ClearBarrierBits);
  const uint32_t zero = 0;
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, m_Counter);
  glBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, 4, &zero);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  // Lists without storage have no head tables and no pass target yet: the
  // buffer calls still run (over no bytes), so the GL entry points they use
  // are loaded, and reported by the loader, whether storage comes now or at
  // the first pass.
  glBindBuffer(GL_TEXTURE_BUFFER, m_Records.glId());
  // Covers the head tables alone. The record words behind them keep their old contents, so the
  // cost depends on the resolution and not on the number of records.
  glClearBufferSubData(GL_TEXTURE_BUFFER, GL_R32UI, 0, GLsizeiptr(storageLacking() ? 0 : bufferBytes(0)), GL_RED_INTEGER,
                       GL_UNSIGNED_INT, &zero);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  glBindBuffer(GL_TEXTURE_BUFFER, m_Interrupted.glId());
  glClearBufferData(GL_TEXTURE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  if (!storageLacking()) {
    glViewport(0, 0, m_Res[0], m_Res[1]);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    CADMO_GL_CHECK_ERROR;
  }
  memoryBarrierSynced(ClearBarrierBits);
}

// Changes the capacity and clears nothing; growRecords and setStaxelRes both call clear
// afterwards.
void DexelLinkedList::setNumRecords(uint32_t n)
{
  n = capRecords(n);
  if (n == numRecords()) {
    return;
  }
  // Without storage, only the size that ensureStorage will allocate is changed.
  if (storageLacking()) {
    m_PendingBytes = bufferBytes(n);
    return;
  }
  m_Records.resize(unsigned(bufferBytes(n)));
  CADMO_GL_CHECK_ERROR;
}

void DexelLinkedList::setStaxelRes(const int resolution[2])
{
  // Read before m_Res changes, because the count is computed from it.
  const uint32_t before = numRecords();
  checkResolution(resolution);
  m_Res[0] = resolution[0];
  m_Res[1] = resolution[1];
  const bool storage = !storageLacking();
  m_PassTarget = storage ? Cadmo::Memory::Pointer::AutoPtr<PassTarget>(new PassTarget(unsigned(m_Res[0]), unsigned(m_Res[1]), 0, 1))
                         : Cadmo::Memory::Pointer::AutoPtr<PassTarget>();
  // The buffer is kept while it holds the new head tables and at least one record. Going from 1000
  // by 1000 to 500 by 500 leaves its size alone and turns 6000000 bytes of head tables into room
  // for records. If it is too small, it is resized for the former record count, within the limit.
  if (recordsBytes() < bufferBytes(1)) {
    setNumRecords(before);
  }
  if (!storage) {
    clear();
    return;
  }
  m_PassTarget->bind();
  clear();
  m_PassTarget->unbind();
}

uint32_t DexelLinkedList::readCounter()
{
  memoryBarrierSynced(GL_ATOMIC_COUNTER_BARRIER_BIT);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, m_Counter);
  // Mapping for reading makes the CPU wait until the GPU has finished with the counter.
  const uint32_t *ptr = static_cast<const uint32_t *>(glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, 4, GL_MAP_READ_BIT));
  CADMO_ASSERT(ptr != NULL);
  const uint32_t value = *ptr;
  glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  return value;
}

// Resets the interruption flag but neither the lists nor the counter, so a pass adds to what
// earlier passes stored. It must be paired with endPass, which undoes the bindings and the
// clamping.
void DexelLinkedList::beginPass(const DexelPassView &view, float zClipNear, float zClipFar)
{
  const uint32_t zero = 0;
  glBindBuffer(GL_TEXTURE_BUFFER, m_Interrupted.glId());
  glClearBufferData(GL_TEXTURE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  memoryBarrierSynced(GL_ALL_BARRIER_BITS);
  // Front and back faces are both needed, as a ray enters a solid through one and leaves through
  // the other.
  glDisable(GL_CULL_FACE);
  // Clamping replaces clipping at the near and far planes, so a surface beyond them still produces
  // fragments.
  glEnable(GL_DEPTH_CLAMP);
  m_Program->begin();
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, m_Counter);
  CADMO_GL_CHECK_ERROR;
  setPassUniforms(*m_Program, view, zClipNear, zClipFar);
}

bool DexelLinkedList::endPass()
{
  m_Program->end();
  // Must precede the read of the flag below, which the shaders write through an image.
  memoryBarrierSynced(PassBarrierBits);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
  glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  // Culling is left on whatever its state was before the pass; applyProgram turns it off around
  // its quad for that reason.
  glEnable(GL_CULL_FACE);
  glDisable(GL_DEPTH_CLAMP);
  CADMO_GL_CHECK_ERROR;
  uint32_t interrupted = 0;
  glBindBuffer(GL_TEXTURE_BUFFER, m_Interrupted.glId());
  glGetBufferSubData(GL_TEXTURE_BUFFER, 0, 4, &interrupted);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  return interrupted == 0;
}

bool DexelLinkedList::growRecords()
{
  // The counter includes requests that found no room, so after an overflow it can exceed
  // numRecords and tells how many records the pass asked for.
  const uint32_t required = readCounter();
  // A fresh counter carries the count on.
  const unsigned fresh = newCounterBuffer(required);
  glDeleteBuffers(1, &m_Counter);
  // When this method returns false, the new counter still holds the required count; on success,
  // clear sets it to zero.
  m_Counter = fresh;
  memoryBarrierSynced(GL_ATOMIC_COUNTER_BARRIER_BIT);
  const uint32_t max = maxRecords();
  std::cerr << Console::yellow << "[DexelCSGProcessor] Num required records: " << required << Console::gray
            << std::endl;
  if (required > max) {
    std::cerr << Console::red << "[DexelCSGProcessor] *** out of memory ***" << std::endl
              << "[DexelCSGProcessor] selected resolution:                     (" << m_Res[0] << ',' << m_Res[1] << ')'
              << std::endl
              << "[DexelCSGProcessor] max records possible at this resolution: " << max << Console::gray
              << std::endl;
    return false;
  }
  if (required <= numRecords()) {
    // Every attempt had its record: more records would interrupt the pass
    // again (a fragment outside the grid, or a list too long to walk).
    std::cerr << Console::red << "[DexelCSGProcessor] pass interrupted with " << required << " of " << numRecords()
              << " records used: a fragment lies outside the grid or a list is too long to sort" << Console::gray
              << std::endl;
    return false;
  }
  // Adds a fifth as headroom, up to the limit: 1000000 required records give 1200000, or 1100000
  // if that is the maximum.
  const uint32_t n = std::min(max, uint32_t(float(required) * 1.2f));
  std::cerr << Console::yellow << "[DexelCSGProcessor] Reallocating records: " << n << Console::gray << std::endl;
  setNumRecords(n);
  // A virtual call: in DexelCSGProcessor it also resets the record states, without which the
  // repeated pass would find nothing left to draw.
  clear();
  return true;
}
