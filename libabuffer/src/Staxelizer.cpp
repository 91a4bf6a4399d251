/*
 * Records the fragments of drawn geometry in per-pixel lists inside one GPU buffer, and lets the
 * CPU count, check or map them. init comes first: it builds the programs and tables and ends with
 * clear. A pass is begin, the caller's draws with setModel and setClipPlanes between them, then
 * staxelize, which reports whether the interrupt flag stayed 0. begin leaves the fragment counter
 * alone, so passes add up until clear. The table takes two words per pixel plus three per record,
 * so its capacity depends on both m_Res and the buffer size.
 */
#include "Staxelizer.h"

#include "FragmentListLibrary.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "gl/SimpleQuad.h"

#include "glimt/glimt.h"

#include <cstdio>
#include <iostream>
#include <memory>

// The extensions shared by every GPU unit.
GLIMT_LOAD(GL_ARB_half_float_pixel);
GLIMT_LOAD(GL_ARB_texture_float);
GLIMT_LOAD(GL_ATI_texture_float);
GLIMT_LOAD(GL_NV_texture_shader2);
GLIMT_LOAD(GL_EXT_framebuffer_object);
GLIMT_LOAD(GL_ARB_draw_buffers);
GLIMT_LOAD(GL_EXT_texture3D);
GLIMT_LOAD(GL_ARB_multitexture);
GLIMT_LOAD(GL_ARB_vertex_program);
GLIMT_LOAD(GL_ARB_vertex_buffer_object);
GLIMT_LOAD(GL_ARB_vertex_array_object);
GLIMT_LOAD(GL_ARB_draw_instanced);
GLIMT_LOAD(GL_ARB_base_instance);
GLIMT_LOAD(GL_ARB_occlusion_query);

namespace {
#include "gl/fragment_list_pieces.inc"
#include "gl/stax_checkConsistency_pieces.inc"
#include "gl/stax_clear_pieces.inc"
#include "gl/stax_staxelizer_pieces.inc"
} // namespace

using Cadmo::GLHelpers::GLParameter;
using Cadmo::GLHelpers::GLShader;
using Cadmo::GLHelpers::loadShaderSource;

namespace {

const unsigned e_PassBarrierBits = GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT |
                                   GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                                   GL_TEXTURE_FETCH_BARRIER_BIT;
// These numbers are used twice, for binding the tables and as the values of the image uniforms,
// and the two must agree.
const unsigned e_ImageUnitRecords = 1;
const unsigned e_ImageUnitInterrupted = 2;

// Maps the unit quad [0,1]^2 onto the whole viewport.
Cadmo::Math::Matrix4x4<float> quadProjection()
{
  // The rows give x' = 2x - 1 and y' = 2y - 1: 0 goes to -1, 0.5 to 0 and 1 to 1.
  return Cadmo::Math::Matrix4x4<float>(2, 0, 0, -1, 0, 2, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1);
}

// Makes room for one 32-bit counter whose content is undefined until writeCounter sets it, so each
// user writes it before a shader counts with it.
unsigned newCounterBuffer()
{
  unsigned id = 0;
  glGenBuffers(1, &id);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, id);
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  return id;
}

void bindTables(const Cadmo::GLHelpers::GLTexBuffer &records, const Cadmo::GLHelpers::GLTexBuffer &interrupted)
{
  glBindImageTexture(e_ImageUnitRecords, records.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(e_ImageUnitInterrupted, interrupted.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
}

void unbindTables()
{
  glBindImageTexture(e_ImageUnitRecords, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(e_ImageUnitInterrupted, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
}

} // namespace

// ---- programs ---------------------------------------------------------------

struct StaxelizerParameters
{
  GLParameter u_Model, u_View, u_Projection, u_Clip0, u_Clip1, u_Clip2, u_Clip3, u_ZNear, u_ZFar, u_FlipOrient, V,
    u_Records, u_NumInserted, u_MaxFragments, u_Interrupted;

  void init(const GLShader &p)
  {
    u_Model.init(p, "u_Model");
    u_View.init(p, "u_View");
    u_Projection.init(p, "u_Projection");
    u_Clip0.init(p, "u_Clip0");
    u_Clip1.init(p, "u_Clip1");
    u_Clip2.init(p, "u_Clip2");
    u_Clip3.init(p, "u_Clip3");
    u_ZNear.init(p, "u_ZNear");
    u_ZFar.init(p, "u_ZFar");
    u_FlipOrient.init(p, "u_FlipOrient");
    V.init(p, "V");
    u_Records.init(p, "u_Records");
    u_NumInserted.init(p, "u_NumInserted");
    u_MaxFragments.init(p, "u_MaxFragments");
    u_Interrupted.init(p, "u_Interrupted");
  }
};

// The parameters of stax_clear and stax_checkConsistency (the last two for
// the check only).
struct QuadPassParameters
{
  GLParameter u_Projection, V, u_Records, u_NumInserted, u_MaxFragments, u_Interrupted, u_CheckFlags, u_NumErrors;

  void init(const GLShader &p, bool check)
  {
    u_Projection.init(p, "u_Projection");
    V.init(p, "V");
    u_Records.init(p, "u_Records");
    u_NumInserted.init(p, "u_NumInserted");
    u_MaxFragments.init(p, "u_MaxFragments");
    u_Interrupted.init(p, "u_Interrupted");
    if (check) {
      u_CheckFlags.init(p, "u_CheckFlags");
      u_NumErrors.init(p, "u_NumErrors");
    }
  }
};

// Each parameter set belongs to the program beside it and has to be initialised again whenever
// that program is replaced.
struct Staxelizer::Programs
{
  GLShader staxelizer;
  StaxelizerParameters staxelizerParams;
  GLShader checkConsistency;
  QuadPassParameters checkParams;
  GLShader clear;
  QuadPassParameters clearParams;
};

// ---- life cycle -------------------------------------------------------------

int Staxelizer::s_NumInstances = 0;
// Shared by all instances: the first constructor makes it and the last destructor deletes it, as
// counted by s_NumInstances.
SimpleQuad *Staxelizer::s_Quad = nullptr;

Staxelizer::Staxelizer()
{
  if (s_NumInstances == 0) {
    CADMO_ASSERT(s_Quad == nullptr);
    s_Quad = new SimpleQuad(true);
  }
  ++s_NumInstances;
}

Staxelizer::~Staxelizer()
{
  // A mapping still open is closed while m_Records exists. The GL calls here need the context to
  // be current.
  if (m_CPUMappedRecords != NULL) {
    glBindBuffer(GL_TEXTURE_BUFFER, m_Records.glId());
    glUnmapBuffer(GL_TEXTURE_BUFFER);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    m_CPUMappedRecords = nullptr;
  }
  if (m_ErrorCounter != 0) {
    glDeleteBuffers(1, &m_ErrorCounter);
  }
  if (m_FragmentCounter != 0) {
    glDeleteBuffers(1, &m_FragmentCounter);
  }
  delete m_Programs;
  m_PassTarget = decltype(m_PassTarget)();
  --s_NumInstances;
  if (s_NumInstances == 0) {
    delete s_Quad;
    s_Quad = nullptr;
  }
}

// ---- capacity ---------------------------------------------------------------

unsigned Staxelizer::maxNumRecords(unsigned v)
{
  // Two head words per pixel; signed 64-bit arithmetic lets the remainder below go negative
  // instead of wrapping. For v = 1024 the heads take 2097152 words.
  const int64_t heads = 2 * int64_t(v) * int64_t(v);
  const int64_t free = int64_t(e_MaxTableWords) - heads;
  if (free <= 0) {
    return 0;
  }
  // A record is 12 bytes, so every three free words hold one and a remainder of one or two words
  // stays unused.
  return unsigned(free * 4 / 12);
}

// Derived from the buffer size and m_Res and stored nowhere, so a change of m_Res alone changes
// the result. At a resolution of 256 the heads take 524288 bytes, and a table of 12524288 bytes
// holds 1000000 records. A table smaller than its heads gives 0.
unsigned Staxelizer::getNumRecords() const
{
  const int64_t bytes = int64_t(m_Records.size()) - 8 * int64_t(m_Res) * int64_t(m_Res);
  return bytes > 0 ? unsigned(bytes / 12) : 0u;
}

// Uses m_Res, which must already hold the resolution the table is meant for. A resolution of 1024
// with 1000000 records needs 8388608 + 12000000 = 20388608 bytes.
uint64_t Staxelizer::recordTableBytes(unsigned n) const
{
  const uint64_t bytes = 8 * uint64_t(m_Res) * uint64_t(m_Res) + 12 * uint64_t(n);
  if (bytes > 4 * e_MaxTableWords) {
    throw Cadmo::Errors::Fatal("Out of GPU memory");
  }
  return bytes;
}

void Staxelizer::chargeTables(uint64_t recordBytes, unsigned res)
{
  char what[96];
  std::snprintf(what, sizeof(what), "the fragment lists of %u x %u pixels", res, res);
  // The pass target: a byte and a depth word per pixel.
  m_TableCharge.resize(size_t(recordBytes + 5 * uint64_t(res) * res), what);
}

void Staxelizer::requireOneRecord(unsigned v)
{
  if (maxNumRecords(v) < 1) {
    throw Cadmo::Errors::Fatal("Out of GPU memory");
  }
}

// A request that is too large is reduced with a message, whereas a resolution that leaves no room
// for a single record is refused by requireOneRecord.
unsigned Staxelizer::cappedRecordCount(unsigned v, unsigned n)
{
  const unsigned max = maxNumRecords(v);
  if (n > max) {
    std::cerr << "[staxelizer::setNumRecords] cannot allocate " << n << " fragments. Allocating " << max
              << " records." << std::endl;
    return max;
  }
  return n;
}

// ---- set-up -----------------------------------------------------------------

void Staxelizer::buildStaxelizerProgram(const std::string &code)
{
  const std::string vertex = loadShaderSource(stax_staxelizer_vertex);
  // The caller's code stands after the library, so it can use the library's names, and before the
  // main piece, which can then call what the code defines.
  const std::string fragment = loadShaderSource(fragment_list_header_extensions) +
                               loadShaderSource(stax_staxelizer_declarations) + fragmentListLibrary() +
                               loadShaderSource(stax_staxelizer_separator) + code +
                               loadShaderSource(stax_staxelizer_main);
  // Built apart from the program in use: if this throws, the old program, its parameters and
  // m_FragmentCode stay as they were.
  GLShader fresh;
  fresh.init(vertex.c_str(), fragment.c_str(), nullptr);
  // Only a program that linked replaces the one in use.
  m_Programs->staxelizer.swapProgram(fresh);
  // After the swap this object holds the previous program, which is released here.
  fresh.terminate();
  m_Programs->staxelizer.setStrict(false);
  // Has to follow the swap, because uniform locations belong to one linked program.
  m_Programs->staxelizerParams.init(m_Programs->staxelizer);
  m_FragmentCode = code;
}

void Staxelizer::replacePassTarget()
{
  m_PassTarget = decltype(m_PassTarget)(
    new Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>>(m_Res, m_Res));
}

void Staxelizer::init(unsigned res, unsigned numRecords)
{
  // A second init on the same object is refused, as the table already exists.
  CADMO_ASSERT(m_Records.glId() == 0);
  requireOneRecord(res);
  numRecords = cappedRecordCount(res, numRecords);

  // Owned locally until both quad programs are built, so an exception in either frees them and
  // leaves m_Programs null.
  std::unique_ptr<Programs> programs(new Programs());
  const std::string quadVertex = loadShaderSource(fragment_list_quad_vertex);
  {
    const std::string fragment =
      loadShaderSource(fragment_list_header_extensions) + fragmentListLibrary() + loadShaderSource(stax_clear_main);
    programs->clear.init(quadVertex.c_str(), fragment.c_str(), nullptr);
    programs->clear.setStrict(false);
    programs->clearParams.init(programs->clear, false);
  }
  {
    const std::string fragment = loadShaderSource(Cadmo::GLHelpers::VersionHeaderPiece) + fragmentListLibrary() +
                                 "\n" + loadShaderSource(stax_checkConsistency_walk) +
                                 loadShaderSource(stax_checkConsistency_checks) +
                                 loadShaderSource(stax_checkConsistency_main);
    programs->checkConsistency.init(quadVertex.c_str(), fragment.c_str(), nullptr);
    programs->checkConsistency.setStrict(false);
    programs->checkParams.init(programs->checkConsistency, true);
  }
  // buildStaxelizerProgram works on m_Programs, so ownership has to move to the member before the
  // call.
  m_Programs = programs.release();
  buildStaxelizerProgram(loadShaderSource(stax_staxelizer_default_fragment_code));

  m_FlipOrient = false;
  // Set before recordTableBytes and replacePassTarget, which both read it.
  m_Res = res;
  const uint64_t recordBytes = recordTableBytes(numRecords);
  chargeTables(recordBytes, res);
  replacePassTarget();

  // Four bytes: a single 32-bit flag.
  m_Interrupted.init(4, GL_R32UI);
  CADMO_GL_CHECK_ERROR;
  m_Records.init(unsigned(recordBytes), GL_R32UI);

  m_FragmentCounter = newCounterBuffer();
  m_ErrorCounter = newCounterBuffer();
  // Comes last, since it draws with the clear program into the pass target, with both tables
  // bound, and gives the fragment counter its first value.
  clear();
}

void Staxelizer::setFragmentCode(const char *code)
{
  CADMO_ASSERT(m_Programs != nullptr);
  // During a pass the program is bound and carries that pass's uniforms, so it must not be
  // swapped.
  CADMO_ASSERT(!m_InPass);
  buildStaxelizerProgram(code);
}

GLShader &Staxelizer::staxelizerProgram()
{
  CADMO_ASSERT(m_Programs != nullptr);
  return m_Programs->staxelizer;
}

void Staxelizer::setNumRecords(unsigned n)
{
  n = cappedRecordCount(m_Res, n);
  // The count alone is not enough: after a change of resolution the table can hold n records and
  // still have up to 11 bytes left over, and then it is resized to the exact size.
  if (getNumRecords() == n && uint64_t(m_Records.size()) == recordTableBytes(n)) {
    return;
  }
  CADMO_GL_CHECK_ERROR;
  const uint64_t bytes = recordTableBytes(n);
  // The old table may live until the new one is made.
  chargeTables(uint64_t(m_Records.size()) + bytes, m_Res);
  m_Records.resize(unsigned(bytes));
  chargeTables(bytes, m_Res);
  CADMO_GL_CHECK_ERROR;
}

void Staxelizer::setStaxelRes(unsigned v)
{
  // Read before m_Res changes, because the count depends on it.
  const unsigned numRecords = getNumRecords();
  CADMO_GL_CHECK_ERROR;
  // Checked before any member changes, so a refused resolution leaves the object as it was.
  requireOneRecord(v);
  int maxvp[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxvp);
  unsigned vRes = v;
  CADMO_ASSERT((int)vRes < maxvp[0] && (int)vRes < maxvp[1]);

  chargeTables(m_Records.size(), v);
  m_Res = v;
  replacePassTarget();
  // The table is kept if at least one record still fits. Going from 512 to 1024 with 1000000
  // records, the 14097152 bytes stay, the heads grow from 2097152 to 8388608 bytes, and 5708544 /
  // 12 = 475712 records remain. Otherwise the table is resized for the former count, capped to the
  // limit.
  const int64_t left = int64_t(m_Records.size()) - 8 * int64_t(m_Res) * int64_t(m_Res);
  if (left / 12 < 1) {
    setNumRecords(numRecords);
  }
  // Lists built for the old resolution mean nothing under the new one.
  clear();
  CADMO_GL_CHECK_ERROR;
}

// ---- passes -----------------------------------------------------------------

void Staxelizer::syncMemoryBarrier(unsigned bits)
{
  Cadmo::GLHelpers::memoryBarrierSynced(bits, GL_RENDERER);
}

uint32_t Staxelizer::readCounter(unsigned buffer)
{
  // The caller must already have issued the barrier that makes the shaders' counting visible.
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, buffer);
  const uint32_t *ptr = static_cast<const uint32_t *>(glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, 4, GL_MAP_READ_BIT));
  CADMO_ASSERT(ptr != NULL);
  const uint32_t value = *ptr;
  glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
  return value;
}

void Staxelizer::writeCounter(unsigned buffer, uint32_t value)
{
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, buffer);
  uint32_t *ptr = static_cast<uint32_t *>(glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, 4, GL_MAP_WRITE_BIT));
  CADMO_ASSERT(ptr != NULL);
  *ptr = value;
  glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
}

void Staxelizer::drawQuadPass()
{
  s_Quad->draw(false);
}

void Staxelizer::clear()
{
  CADMO_ASSERT(m_Programs != nullptr);
  // GL does not let shaders use a buffer that is mapped in this way, so the records must have been
  // unmapped first.
  CADMO_ASSERT(m_CPUMappedRecords == NULL);
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(e_PassBarrierBits);
  CADMO_GL_CHECK_ERROR;

  writeCounter(m_FragmentCounter, 0);
  CADMO_GL_CHECK_ERROR;
  // Makes the zero just written visible to later atomic counting.
  glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  m_PassTarget->bind();
  CADMO_GL_CHECK_ERROR;
  m_Programs->clear.begin();
  CADMO_GL_CHECK_ERROR;

  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  CADMO_GL_CHECK_ERROR;

  QuadPassParameters &p = m_Programs->clearParams;
  p.u_Projection.set(quadProjection());
  p.V.set(m_Res);
  p.u_Records.set(int(e_ImageUnitRecords));
  p.u_Interrupted.set(int(e_ImageUnitInterrupted));
  bindTables(m_Records, m_Interrupted);
  CADMO_GL_CHECK_ERROR;

  drawQuadPass();
  CADMO_GL_CHECK_ERROR;
  m_Programs->clear.end();
  CADMO_GL_CHECK_ERROR;

  unbindTables();
  CADMO_GL_CHECK_ERROR;
  m_PassTarget->unbind();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  CADMO_GL_CHECK_ERROR;
  // Makes the cleared table visible to whatever reads or writes it next.
  glMemoryBarrier(e_PassBarrierBits);
}

void Staxelizer::begin(const Cadmo::Math::Matrix4x4<float> &projection, const Cadmo::Math::Matrix4x4<float> &view)
{
  CADMO_ASSERT(m_Programs != nullptr);
  CADMO_ASSERT(m_CPUMappedRecords == NULL);
  // The flag is zeroed for each pass, so staxelize reports on this pass alone. The counter and the
  // lists are left untouched and carry on from earlier passes.
  glBindBuffer(GL_TEXTURE_BUFFER, m_Interrupted.glId());
  uint32_t *flag = static_cast<uint32_t *>(glMapBufferRange(GL_TEXTURE_BUFFER, 0, 4, GL_MAP_WRITE_BIT));
  CADMO_ASSERT(flag != NULL);
  *flag = 0;
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);

  // Perspective (row 3, column 2 negative): the near and far distances, so
  // that depth runs linearly in eye depth. Orthographic: both 1.
  float zNear = 1.0f, zFar = 1.0f;
  // The matrix is indexed row by row: 10 and 11 are row 2, columns 2 and 3, and 14 is row 3,
  // column 2.
  const float m22 = projection[10], m23 = projection[11], m32 = projection[14];
  if (m32 < 0.0f) {
    // With near 1 and far 3, m22 is -2 and m23 is -3, which gives -3 / -3 = 1 and -3 / -1 = 3.
    zNear = m23 / (m22 - 1.0f);
    zFar = m23 / (m22 + 1.0f);
  }

  // Kept in a member because staxelize, a separate call, puts it back.
  glGetIntegerv(GL_VIEWPORT, m_SavedViewport);
  m_PassTarget->bind();
  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // Geometry in front of the near plane or beyond the far plane is then rasterised with its depth
  // clamped instead of being clipped away.
  glEnable(GL_DEPTH_CLAMP);

  m_Programs->staxelizer.begin();
  // Binding 0 is where the library declares u_NumInserted.
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, m_FragmentCounter);
  bindTables(m_Records, m_Interrupted);

  StaxelizerParameters &p = m_Programs->staxelizerParams;
  // The uniforms are set after the program has been bound above, since the values go to the
  // program in use.
  p.u_Projection.set(projection);
  p.u_View.set(view);
  p.u_Model.set(Cadmo::Math::Matrix4x4<float>::identity());
  // Planes that keep everything: Mesa's software rasteriser clips by every
  // distance the vertex program writes, enabled or not, so planes of an
  // earlier pass must not linger.
  const Cadmo::Math::v4f keep(0.0f, 0.0f, 0.0f, 1.0f);
  p.u_Clip0.set(keep);
  p.u_Clip1.set(keep);
  p.u_Clip2.set(keep);
  p.u_Clip3.set(keep);
  p.u_ZNear.set(zNear);
  p.u_ZFar.set(zFar);
  p.u_FlipOrient.set(m_FlipOrient ? 1u : 0u);
  p.V.set(m_Res);
  // The present capacity, taken anew for each pass because the resolution or the table may have
  // changed since the last one.
  p.u_MaxFragments.set(getNumRecords());
  p.u_Records.set(int(e_ImageUnitRecords));
  p.u_Interrupted.set(int(e_ImageUnitInterrupted));
  CADMO_GL_CHECK_ERROR;
  m_InPass = true;
}

// Belongs between begin and staxelize, while the program is bound. begin sets the identity, so a
// matrix does not carry over to the next pass.
void Staxelizer::setModel(const Cadmo::Math::Matrix4x4<float> &model)
{
  CADMO_ASSERT(m_Programs != nullptr);
  m_Programs->staxelizerParams.u_Model.set(model);
}

void Staxelizer::setClipPlanes(const Cadmo::Math::v4f &p0, const Cadmo::Math::v4f &p1, const Cadmo::Math::v4f &p2,
                               const Cadmo::Math::v4f &p3)
{
  // Like the model matrix, the planes last until they are set again or until the next begin, so
  // they also apply to later draws of the same pass.
  CADMO_ASSERT(m_Programs != nullptr);
  StaxelizerParameters &p = m_Programs->staxelizerParams;
  p.u_Clip0.set(p0);
  p.u_Clip1.set(p1);
  p.u_Clip2.set(p2);
  p.u_Clip3.set(p3);
}

void Staxelizer::setFlipOrient(bool flip)
{
  m_FlipOrient = flip;
  // Outside a pass the value is only stored, and the next begin uploads it. During a pass it takes
  // effect from the next draw on.
  if (m_InPass) {
    m_Programs->staxelizerParams.u_FlipOrient.set(m_FlipOrient ? 1u : 0u);
  }
}

void Staxelizer::toggleFlipOrient()
{
  setFlipOrient(!m_FlipOrient);
}

bool Staxelizer::staxelize()
{
  CADMO_ASSERT(m_Programs != nullptr);
  CADMO_GL_CHECK_ERROR;
  m_Programs->staxelizer.end();
  m_InPass = false;
  // Has to come after the last draw and before the flag is mapped, or the CPU could read a value
  // from before the shaders' writes.
  syncMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                    GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
  m_PassTarget->unbind();
  glViewport(m_SavedViewport[0], m_SavedViewport[1], m_SavedViewport[2], m_SavedViewport[3]);
  CADMO_GL_CHECK_ERROR;

  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
  unbindTables();
  CADMO_GL_CHECK_ERROR;

  // These are fixed settings, not the caller's earlier ones: depth test and culling end up on and
  // depth clamping off, whatever they were before begin.
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glDisable(GL_DEPTH_CLAMP);
  CADMO_GL_CHECK_ERROR;

  glBindBuffer(GL_TEXTURE_BUFFER, m_Interrupted.glId());
  const uint32_t *flag =
    static_cast<const uint32_t *>(glMapBufferRange(GL_TEXTURE_BUFFER, 0, 4, GL_MAP_READ_BIT));
  CADMO_ASSERT(flag != NULL);
  const uint32_t interrupted = *flag;
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  // The raw value is kept for the caller; the return value tells only whether it was 0.
  m_LastInterrupt = interrupted;
  return interrupted == 0;
}

// Returns the count since the last clear, over all passes, and leaves it unchanged for further
// ones.
unsigned Staxelizer::readNumInserted()
{
  syncMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
  const uint32_t value = readCounter(m_FragmentCounter);
  CADMO_GL_CHECK_ERROR;
  // A fresh buffer carries the count on.
  const unsigned fresh = newCounterBuffer();
  glDeleteBuffers(1, &m_FragmentCounter);
  m_FragmentCounter = fresh;
  // The new buffer's content is undefined, so the count must be written before another pass uses
  // it.
  writeCounter(m_FragmentCounter, value);
  glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
  return value;
}

unsigned Staxelizer::checkConsistency(unsigned flags)
{
  CADMO_ASSERT(m_Programs != nullptr);
  CADMO_ASSERT(m_CPUMappedRecords == NULL);
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(e_PassBarrierBits);
  // Zeroed on every call, so the result covers this check alone.
  writeCounter(m_ErrorCounter, 0);
  glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  m_PassTarget->bind();
  glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  m_Programs->checkConsistency.begin();
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, m_FragmentCounter);
  // The check counts its errors at binding 1, beside the fragment counter at binding 0.
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 1, m_ErrorCounter);
  bindTables(m_Records, m_Interrupted);
  QuadPassParameters &p = m_Programs->checkParams;
  p.u_Projection.set(quadProjection());
  p.V.set(m_Res);
  p.u_MaxFragments.set(getNumRecords());
  p.u_Records.set(int(e_ImageUnitRecords));
  p.u_Interrupted.set(int(e_ImageUnitInterrupted));
  // Handed to the shader unchanged, which decides what the bits select.
  p.u_CheckFlags.set(flags);
  drawQuadPass();
  m_Programs->checkConsistency.end();
  CADMO_GL_CHECK_ERROR;

  unbindTables();
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 1, 0);
  m_PassTarget->unbind();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  // The error count is written by the draw above and read by the CPU next, so the barrier has to
  // stand between them.
  syncMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
  const uint32_t errors = readCounter(m_ErrorCounter);
  CADMO_GL_CHECK_ERROR;
  return errors;
}

// ---- CPU mapping ------------------------------------------------------------

uint32_t *Staxelizer::mapRecordsToCPU()
{
  syncMemoryBarrier(GL_ALL_BARRIER_BITS);
  // Kept while the table is mapped and written back by unmapRecordsFromCPU, so a change to this
  // member in between becomes the new fragment count.
  m_CPUMappedNumInserted = readCounter(m_FragmentCounter);
  glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
  CADMO_ASSERT(m_CPUMappedRecords == NULL);
  glBindBuffer(GL_TEXTURE_BUFFER, m_Records.glId());
  m_CPUMappedRecords = static_cast<uint32_t *>(
    glMapBufferRange(GL_TEXTURE_BUFFER, 0, GLsizeiptr(m_Records.size()), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
  // A mapping belongs to the buffer and not to the binding point, so the pointer stays valid after
  // unbinding.
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  CADMO_ASSERT(m_CPUMappedRecords != NULL);
  return m_CPUMappedRecords;
}

void Staxelizer::unmapRecordsFromCPU()
{
  CADMO_ASSERT(m_CPUMappedRecords != NULL);
  // glUnmapBuffer acts on the bound buffer, and mapRecordsToCPU left none bound.
  glBindBuffer(GL_TEXTURE_BUFFER, m_Records.glId());
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  writeCounter(m_FragmentCounter, m_CPUMappedNumInserted);
  // Back to null, which clear, begin, checkConsistency and the next mapping all require.
  m_CPUMappedRecords = nullptr;
  m_CPUMappedNumInserted = 0;
  // Makes the CPU's changes to the records and the counter visible to later passes.
  syncMemoryBarrier(GL_ALL_BARRIER_BITS);
}
