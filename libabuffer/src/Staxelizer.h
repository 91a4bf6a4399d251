// Staxelizer: the A-buffer. For every pixel of a square V x V grid it keeps a
// list of all surface crossings ("fragments") the pixel's ray meets, nearest
// first, each with its facing and a 32-bit data word, in one GPU table of
// 32-bit words (heads, then 3-word records). Depths are 24-bit: 2^24-1 at the
// near plane, 0 at the far plane. Needs a current OpenGL 4.3 context.
//
// A pass: clear (to start empty), begin, per mesh setModel (and
// setClipPlanes) and draws with the mesh vertex format, staxelize. When
// staxelize returns false the records ran out (or a fragment was lost): read
// readNumInserted, grow with setNumRecords, clear and draw again. CPU readers
// map the table, walk it with the cpu* accessors and unmap it before the next
// GPU pass.
#pragma once

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "LuaLimits.h"

#include <cstdint>
#include <string>

class SimpleQuad;

class Staxelizer
{
public:
  // Flags of checkConsistency.
  enum CheckFlags : unsigned {
    EvenNumberOfFragments = 1,
    // A fragment nearer than the one before it (equal depths are legal).
    IncreasingOrEqualZ = 2,
    // These two hold only for one closed, outward mesh drawn without flip.
    FirstFragmentInListIsFrontFacing = 4,
    AlternatingFrontFacingBackFacing = 8,
  };

  // The whole table holds at most 2^27 words.
  static constexpr uint64_t e_MaxTableWords = uint64_t(1) << 27;

  // No GL object yet; the first live object makes the shared unit quad.
  Staxelizer();
  Staxelizer(const Staxelizer &) = delete;
  Staxelizer &operator=(const Staxelizer &) = delete;

  // The virtual operations, in slot order.

  // Model matrix of the meshes drawn next (within a pass).
  virtual void setModel(const Cadmo::Math::Matrix4x4<float> &model);
  // Planes (a, b, c, d) in scene coordinates, keeping a*x + b*y + c*z + d >= 0
  // where the caller enabled GL clip distances 0..3 (within a pass; begin
  // resets them to planes that keep everything).
  virtual void setClipPlanes(const Cadmo::Math::v4f &p0, const Cadmo::Math::v4f &p1, const Cadmo::Math::v4f &p2,
                             const Cadmo::Math::v4f &p3);
  // Builds the programs and tables for V = res and 'numRecords' records (at
  // most maxNumRecords(res), with the message of setNumRecords), then clears.
  // Once per object. Fatal "Out of GPU memory" when not one record fits.
  virtual void init(unsigned res, unsigned numRecords);
  // Frees the tables and counters; the last live object frees the quad.
  virtual ~Staxelizer();
  // Replaces the code that computes each fragment's data word: GLSL defining
  // uint computeData(uint facing), which may read v_Pos, v_View, v_Vertex and
  // declare uniforms. Rebuilds the insertion program (a compile error throws
  // the GL exception and keeps the previous program and code).
  virtual void setFragmentCode(const char *code);
  // Empties every list; zeroes the fragment counter and the interrupt word.
  virtual void clear();
  // Starts an insertion pass with these matrices.
  virtual void begin(const Cadmo::Math::Matrix4x4<float> &projection, const Cadmo::Math::Matrix4x4<float> &view);
  // Swaps the facings (for mirroring transforms). Outside a pass only the
  // flag is stored (begin hands it on); inside, the program gets it too.
  virtual void setFlipOrient(bool flip);
  virtual void toggleFlipOrient();
  // Ends the pass: false when a fragment could not be stored
  // (lastInterrupt then tells why).
  virtual bool staxelize();
  // Makes the table hold n records (capped at maxNumRecords(V), with a
  // message). The lists are invalid until the next clear.
  virtual void setNumRecords(unsigned n);

  // Changes the resolution: the table is kept when one record still fits,
  // else reallocated for the current record count; then clears. Fatal "Out
  // of GPU memory" (nothing changed) when not one record fits at v.
  void setStaxelRes(unsigned v);
  unsigned getStaxelRes() const { return m_Res; }
  unsigned getNumRecords() const;
  // Records that fit the 2^27-word table beside the heads at resolution v;
  // 0 for v >= 8192.
  static unsigned maxNumRecords(unsigned v);
  // Bytes of a table of n records at the current resolution (64 bits); Fatal
  // "Out of GPU memory" beyond the 2^27-word table.
  uint64_t recordTableBytes(unsigned n) const;

  // Bits of the interrupt word read by the last staxelize: the record pool
  // ran out, or a pixel's list was longer than the insertion's 1,024 steps.
  enum Interrupt : uint32_t {
    e_InterruptRecords = 1,
    e_InterruptList = 2,
  };
  uint32_t lastInterrupt() const { return m_LastInterrupt; }

  // Records requested since the last clear (also those refused).
  unsigned readNumInserted();
  // Runs the consistency check over every list with the given CheckFlags and
  // returns the number of errors found.
  unsigned checkConsistency(unsigned flags);

  // CPU access to the table (words); no GPU pass may run while mapped.
  uint32_t *mapRecordsToCPU();
  void unmapRecordsFromCPU();
  // Accessors on the mapping (unchecked).
  uint32_t cpuHead(unsigned x, unsigned y) const { return m_CPUMappedRecords[x + y * m_Res]; }
  uint32_t cpuNext(uint32_t r) const { return m_CPUMappedRecords[r]; }
  uint32_t cpuDepth(uint32_t r) const { return m_CPUMappedRecords[r + 1] >> 1; }
  uint32_t cpuFacing(uint32_t r) const { return m_CPUMappedRecords[r + 1] & 1u; }
  uint32_t cpuData(uint32_t r) const { return m_CPUMappedRecords[r + 2]; }

  bool flipOrient() const { return m_FlipOrient; }
  bool isInPass() const { return m_InPass; }
  const Cadmo::GLHelpers::GLTexBuffer &recordTable() const { return m_Records; }
  const Cadmo::GLHelpers::GLTexBuffer &interruptTable() const { return m_Interrupted; }
  // The insertion program (for owners that set their own uniforms in a pass).
  Cadmo::GLHelpers::GLShader &staxelizerProgram();

  // glMemoryBarrier with the bits; on AMD renderers it waits for the GPU
  // first (at most 4 s). The shared Cadmo::GLHelpers::memoryBarrierSynced.
  static void syncMemoryBarrier(unsigned bits);

  // Objects alive (they share one quad).
  static int numInstances() { return s_NumInstances; }

protected:
  struct Programs;

  // Draws the shared unit quad (one invocation per table pixel under the
  // unit-quad projection) with the program in use.
  void drawQuadPass();

  bool m_FlipOrient = false;
  unsigned m_Res = 0;
  // The record table and the pass target (host memory on a software
  // renderer), counted in the running script's memory budget before they are
  // made or grow; before them, so that it goes after them.
  LuaMemoryBudget::Charge m_TableCharge;
  Cadmo::GLHelpers::GLTexBuffer m_Records;
  Cadmo::GLHelpers::GLTexBuffer m_Interrupted;
  unsigned m_ErrorCounter = 0;
  unsigned m_FragmentCounter = 0;
  Cadmo::Memory::Pointer::AutoPtr<Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>>> m_PassTarget;
  Programs *m_Programs = nullptr;
  std::string m_FragmentCode;
  uint32_t *m_CPUMappedRecords = nullptr;
  uint32_t m_CPUMappedNumInserted = 0;

private:
  // Makes the tables' charge that of a record table of 'recordBytes' and a
  // pass target of res x res pixels.
  void chargeTables(uint64_t recordBytes, unsigned res);
  void buildStaxelizerProgram(const std::string &code);
  void replacePassTarget();
  static unsigned cappedRecordCount(unsigned v, unsigned n);
  static void requireOneRecord(unsigned v);
  uint32_t readCounter(unsigned buffer);
  void writeCounter(unsigned buffer, uint32_t value);

  bool m_InPass = false;
  int m_SavedViewport[4] = {0, 0, 0, 0};
  uint32_t m_LastInterrupt = 0;

  static int s_NumInstances;
  static SimpleQuad *s_Quad;
};
