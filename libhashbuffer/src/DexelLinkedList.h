// DexelLinkedList: for every pixel of a resX x resY grid, a depth-sorted list
// of fragments (dexels) and a list of primitive records, in one GPU buffer of
// 32-bit words, with the atomic record counter, the interrupt word that the
// programs raise when a record cannot be stored, the pass target fragments
// are rasterised into and the insertion program. It allocates records under a
// cap of 512 MiB, runs the protocol of a pass, and grows and clears the
// buffer. Depths are 24-bit integers, 2^24 - 1 at the near plane. Needs a
// current OpenGL context; one thread.
#pragma once

#include "DexelPassView.h"
#include "StaxelizerProgram.h"

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "geometry/Frustum.h"

#include "glimt/glimt.h"

#include <cstdint>
#include <memory>

class SimpleQuad;

class DexelLinkedList
{
public:
  typedef Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>> PassTarget;

  // The cap of the records buffer in bytes.
  static constexpr uint64_t MaxBufferBytes = uint64_t(1) << 29;
  static constexpr uint32_t WordsPerRecord = 3;

  // No GL object but the (uncompiled) program; the first instance makes the
  // shared quad.
  DexelLinkedList();
  // The last instance releases the shared quad.
  virtual ~DexelLinkedList();
  DexelLinkedList(const DexelLinkedList &) = delete;
  DexelLinkedList &operator=(const DexelLinkedList &) = delete;

  // Once: compiles the insertion program, creates the counter, the interrupt
  // word, the pass target and the records buffer of numRecords records (cut
  // to the cap with the "cannot allocate" message), then clears. A resolution
  // that reaches the viewport limit or whose head tables leave no room for a
  // record under the cap throws Fatal.
  virtual void init(const int resolution[2], uint32_t numRecords);
  // Terminates the insertion program; buffers stay.
  virtual void releaseProgram();
  // Empties every list (head tables, counter, interrupt word) and clears the
  // depth of the bound framebuffer: the caller binds the pass target.
  virtual void clear();

  // Storage on demand (off by default; set before init): the records buffer
  // and the pass target get their storage at the first pass instead of at
  // init and at every change of resolution, so that lists which may never be
  // drawn hold no memory. Sizes, limits and messages stay those of init.
  void setStorageOnDemand(bool onDemand) { m_StorageOnDemand = onDemand; }
  // Whether the records buffer and the pass target wait for their storage.
  bool storageLacking() const { return m_StorageOnDemand && !m_HasStorage; }
  // Gives the records buffer and the pass target their storage when they lack
  // it, then clears; nothing otherwise.
  void ensureStorage();

  // Re-specifies the records buffer for n records, cut to the cap; the
  // contents are lost (callers clear).
  void setNumRecords(uint32_t n);
  // A new grid: new pass target, the buffer kept while a record still fits,
  // then clear. Same limits as init.
  void setStaxelRes(const int resolution[2]);
  uint32_t numRecords() const;
  // The largest record count at the current resolution under the cap.
  uint32_t maxRecords() const;

  // The protocol of a pass: beginPass, draw, endPass (false when a record was
  // refused); on false growRecords (true: lists cleared, redo the pass).
  void beginPass(const DexelPassView &view, float zClipNear, float zClipFar);
  bool endPass();
  // Reads the attempts of the pass and reallocates 1.2 times as many records
  // (capped) and clears; false after printing why when that cannot help: not
  // enough memory, or a pass interrupted without a shortage of records.
  virtual bool growRecords();

  // Sets the list uniforms of a program that declares them.
  template <class Program>
  void setPassUniforms(Program &program, const DexelPassView &view, float zClipNear, float zClipFar);

  const int *resolution() const { return m_Res; }
  Cadmo::GLHelpers::GLTexBuffer &records() { return m_Records; }
  Cadmo::GLHelpers::GLTexBuffer &interruptWord() { return m_Interrupted; }
  unsigned counterBuffer() const { return m_Counter; }
  Cadmo::Memory::Pointer::AutoPtr<PassTarget> &passTarget() { return m_PassTarget; }
  StaxelizerProgram &program() { return *m_Program; }
  // The allocation attempts since the last clear (reads the counter back).
  uint32_t readCounter();
  // The unit quad of the full-screen passes (null while no list lives).
  static const Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> &quad() { return s_Quad; }
  static int numInstances() { return s_NumInstances; }

protected:
  // Bytes of the records buffer for n records at the current resolution.
  uint64_t bufferBytes(uint64_t n) const;
  // The cap in bytes: MaxBufferBytes and what a buffer texture can address
  // (4 x GL_MAX_TEXTURE_BUFFER_SIZE). Tests lower it.
  uint64_t capBytes() const;
  // Throws when the grid cannot be used (viewport limit, head tables).
  void checkResolution(const int resolution[2]) const;
  uint32_t capRecords(uint64_t n) const;
  unsigned newCounterBuffer(uint32_t value);
  // The size of the records buffer in bytes, given its storage or not.
  uint64_t recordsBytes() const { return storageLacking() ? m_PendingBytes : uint64_t(m_Records.size()); }

  int m_Res[2] = {0, 0};
  Cadmo::GLHelpers::GLTexBuffer m_Records;
  Cadmo::GLHelpers::GLTexBuffer m_Interrupted;
  unsigned m_Counter = 0;
  Cadmo::Memory::Pointer::AutoPtr<PassTarget> m_PassTarget;
  std::unique_ptr<StaxelizerProgram> m_Program;
  // 0: no lowered cap.
  uint64_t m_CapOverride = 0;
  bool m_StorageOnDemand = false;
  bool m_HasStorage = false;
  // The records buffer's size while it has no storage.
  uint64_t m_PendingBytes = 0;

private:
  static int s_NumInstances;
  static Cadmo::Memory::Pointer::AutoPtr<SimpleQuad> s_Quad;
};

template <class Program>
void DexelLinkedList::setPassUniforms(Program &program, const DexelPassView &view, float zClipNear, float zClipFar)
{
  glBindImageTexture(1, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  glBindImageTexture(2, m_Interrupted.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
  program.u_Records.set(1);
  program.u_Interrupted.set(2);
  float zNear = 1.0f, zFar = 1.0f;
  Frustum::nearFar(view.projection, zNear, zFar);
  program.IsOrtho.set(!(view.projection.at(2, 3) < 0.0f));
  program.u_Projection.set(view.projection);
  program.u_View.set(view.view);
  program.u_Model.set(Cadmo::Math::Matrix4x4<float>::identity());
  program.u_ZNear.set(zNear);
  program.u_ZFar.set(zFar);
  program.u_FlipOrient.set(view.flipOrientation ? 1u : 0u);
  program.u_ResX.set(unsigned(m_Res[0]));
  program.u_ResY.set(unsigned(m_Res[1]));
  program.u_MaxFragments.set(numRecords());
  program.u_ZClipNear.set(zClipNear);
  program.u_ZClipFar.set(zClipFar);
  CADMO_GL_CHECK_ERROR;
}
