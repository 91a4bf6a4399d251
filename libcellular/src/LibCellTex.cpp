/*
 * Builds a tree of centroids on the GPU from a mesh or from buffers of points, refines the
 * centroids and reads them back. The constructor fixes the input, its transform into a unit cube
 * around the origin and the tree's shape. allocateBuffers has to run before buildTree; iterate may
 * then follow any number of times, and readCentroids fetches the result. buildTree and accumulate
 * draw the input through one shared routine into buffers bound as images, and updateCentroids
 * turns the accumulated records into centroids. The passes share one render target, which is
 * replaced only by a larger one.
 */
#include "LibCellTex.h"

#include "CellTreeShape.h"
#include "LibCellTexPrograms.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

using Cadmo::GLHelpers::GLTexBuffer;
using Cadmo::Math::v3f;
namespace Console = Cadmo::System::Console;

namespace {

// Levels of the tree.
constexpr int MaxLevel = 2;
// Entries of the node-size uniform arrays.
constexpr int NodeSizeEntries = 16;

// Side of the square viewport that gives one pixel to each of n entries.
int sideFor(int64_t n)
{
  // The extra 1 keeps the side positive and leaves spare pixels: 512 entries give 23 + 1 = 24, or
  // 576 pixels, and 0 entries give 1. The programs therefore also receive the true count.
  return int(std::ceil(std::sqrt(double(std::max<int64_t>(n, 0))))) + 1;
}

// Maps the quad onto the whole viewport: pixel (x, y) of a w-wide viewport
// is entry x + y * w. Leaves x and y unchanged and negates z.
m4x4f quadViewProj()
{
  // The product applies from right to left: x = -1 becomes -0.5, then 0, and the projection of [0,
  // 1] takes it back to -1.
  return Cadmo::Math::orthoMatrix(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f) *
         Cadmo::Math::translationMatrix(v3f(0.5f, 0.5f, 0.0f)) * Cadmo::Math::scaleMatrix(v3f(0.5f, 0.5f, 1.0f));
}

void bindImage(unsigned unit, const GLTexBuffer &buffer, GLenum access, GLenum format)
{
  glBindImageTexture(unit, buffer.texId(), 0, GL_FALSE, 0, access, format);
}

void unbindImage(unsigned unit)
{
  // GL wants a valid image format even when texture 0 only detaches the unit.
  glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
}

// Copies 'bytes' bytes at 'offset' of a buffer to 'out' through a read mapping.
void readBuffer(const GLTexBuffer &buffer, int64_t offset, int64_t bytes, void *out)
{
  // Image writes of earlier passes show up in the mapping only after a memory barrier, which the
  // callers issue. 'bytes' must be above 0, since GL refuses to map an empty range.
  glBindBuffer(GL_TEXTURE_BUFFER, buffer.glId());
  const void *mapped = glMapBufferRange(GL_TEXTURE_BUFFER, GLintptr(offset), GLsizeiptr(bytes), GL_MAP_READ_BIT);
  CADMO_ASSERT(mapped != nullptr);
  std::memcpy(out, mapped, size_t(bytes));
  glUnmapBuffer(GL_TEXTURE_BUFFER);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

int32_t readCounter(const GLTexBuffer &buffer)
{
  int32_t value = 0;
  readBuffer(buffer, 0, sizeof(value), &value);
  return value;
}

// The node sizes of the tree as the programs take them.
struct NodeSizes
{
  // Both arrays are sent to the programs whole, so the entries past the first two need a defined
  // value and stay 0. A power of 4 gives a size of 16.
  int pow[NodeSizeEntries] = {};
  int size[NodeSizeEntries] = {};
  NodeSizes(int level0Pow, int level1Pow)
  {
    pow[0] = level0Pow;
    pow[1] = level1Pow;
    size[0] = 1 << level0Pow;
    size[1] = 1 << level1Pow;
  }
};

// The views of the mesh path: as it is, turned 90 degrees about x, about y.
const m4x4f MeshViews[3] = {
  m4x4f::identity(),
  m4x4f(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1),
  m4x4f(0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1),
};

} // namespace

// ---- construction ------------------------------------------------------------

LibCellTex::LibCellTex()
{
  m_Context = Cadmo::Memory::Pointer::AutoPtr<Context>(new Context());
  m_RenderTarget = Cadmo::Memory::Pointer::AutoPtr<t_RenderTarget>(new t_RenderTarget(m_RenderSize, m_RenderSize));
  CADMO_GL_CHECK_ERROR;
}

LibCellTex::LibCellTex(const Cadmo::Memory::Pointer::AutoPtr<t_MeshRenderer> &mesh, const t_Box &box, float density,
                       const m4x4f &meshTrsf)
    : LibCellTex()
{
  // From here on a failure destroys the object as the destructor does.
  m_Box = box;
  m_Mesh = mesh;
  m_MeshTrsf = meshTrsf;
  const CellTreeShape shape = cellTreeShape(density, m_Level0SizePow, m_Level1SizePow);
  // The stored power is the starting value for the shape and then takes in the offset: 3 with
  // density 2 becomes 4, a root of 16 cells per axis. The code that sizes the root reads this
  // member, so the offset must not be added again.
  m_Level0SizePow = shape.level0SizePow;
  m_Scale = shape.scale;
  m_UnitTrsf = unitTransformOf(m_Box, m_Scale);
  context().compile(!m_Mesh.isNull());
}

// The null mesh is what later selects the point input. A point takes 12 bytes, and the product is
// formed in 64 bits so that a large count cannot wrap. A count of 0 passes, and the list is stored
// only once all entries have been checked.
LibCellTex::LibCellTex(const t_Box &box, float density, const std::vector<InputFragmentBuffer> &fragments)
    : LibCellTex(Cadmo::Memory::Pointer::AutoPtr<t_MeshRenderer>(), box, density, m4x4f::identity())
{
  for (size_t i = 0; i < fragments.size(); ++i) {
    const InputFragmentBuffer &f = fragments[i];
    if (f.buffer.isNull() || f.buffer->texId() == 0) {
      throw Cadmo::Errors::Fatal("[LibCellTex] input buffer %d does not exist", int(i));
    }
    if (f.count < 0 || int64_t(f.count) * 12 > int64_t(f.buffer->size())) {
      throw Cadmo::Errors::Fatal("[LibCellTex] input buffer %d of %u bytes cannot hold %d points", int(i),
                                 f.buffer->size(), f.count);
    }
  }
  m_InputFragments = fragments;
}

// Deletes GL objects, so the GL context they belong to must still be current.
LibCellTex::~LibCellTex()
{
  m_RenderTarget = Cadmo::Memory::Pointer::AutoPtr<t_RenderTarget>();
  CADMO_ASSERT(!m_Context.isNull());
  m_Context->terminate();
  terminateBuffers();
  m_Context = Cadmo::Memory::Pointer::AutoPtr<Context>();
  m_InputFragments.clear();
  m_Mesh = Cadmo::Memory::Pointer::AutoPtr<t_MeshRenderer>();
}

// Each buffer has its own try, so a GL error on one does not keep the others from being released,
// nor does it escape from the destructor, where it would end the program.
void LibCellTex::terminateBuffers()
{
  for (GLTexBuffer *b : {&m_CentroidsTree, &m_Centroids, &m_AccumCenter, &m_NodeAllocator, &m_NextCentroid}) {
    try {
      b->terminate();
    } catch (const Cadmo::GLHelpers::GLException &e) {
      // Reported; the buffer's destructor deletes what is left.
      std::cerr << e.message() << std::endl;
    }
  }
}

m4x4f LibCellTex::unitTransformOf(const t_Box &box, float scale)
{
  const v3f extent = box.extent();
  const float e = std::max(extent[0], std::max(extent[1], extent[2]));
  // Written as a negation so that a side that is not a number is refused too; a zero side would
  // otherwise divide by zero below.
  if (!(e > 0.0f) || !std::isfinite(e)) {
    throw Cadmo::Errors::Fatal("[LibCellTex] the input box has no extent");
  }
  // Centres the box on the origin and scales it uniformly. A longest side of 2 with scale 1 gives
  // the factor 0.475, so that side runs from -0.475 to 0.475, inside the cube from -0.5 to 0.5.
  return Cadmo::Math::scaleMatrix(0.95f * scale / e) * Cadmo::Math::translationMatrix(-box.center());
}

float LibCellTex::largestSide() const
{
  const v3f extent = m_Box.extent();
  return std::max(extent[0], std::max(extent[1], extent[2]));
}

// Only stores the sizes; they take effect at the next allocateBuffers. The second is in bytes and
// goes to the tree buffer unchanged.
void LibCellTex::setPoolSizes(int centroidsPoolSize, uint32_t nodePoolBytes)
{
  CADMO_ASSERT(centroidsPoolSize > 0 && nodePoolBytes >= 4);
  m_CentroidsPoolSize = centroidsPoolSize;
  m_NodePoolSizeMB = nodePoolBytes;
}

void LibCellTex::setNumCentroids(int n)
{
  // Record 0 is not read back as a centroid, so n centroids occupy records 1 to n and need n + 1
  // places; hence the strict bound.
  CADMO_ASSERT(n >= 0 && n < m_CentroidsPoolSize);
  m_NumCentroids = n;
}

void LibCellTex::setRenderSize(int side)
{
  CADMO_ASSERT(side > 0);
  m_RenderSize = side;
}

// Targets are square, so the width is enough to compare. True means that a new target exists and
// is not bound yet, so a caller in the middle of a pass must bind it.
bool LibCellTex::ensureRenderTarget(int side)
{
  if (!m_RenderTarget.isNull() && int(m_RenderTarget->width()) >= side) {
    return false;
  }
  m_RenderTarget = Cadmo::Memory::Pointer::AutoPtr<t_RenderTarget>(new t_RenderTarget(side, side));
  return true;
}

void LibCellTex::beginPass(int side)
{
  ensureRenderTarget(side);
  m_RenderTarget->bind();
  glViewport(0, 0, side, side);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // With depth test and culling off, hidden and back-facing surfaces produce fragments too, and
  // the input must count whole.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
}

// ---- buffers -----------------------------------------------------------------

void LibCellTex::allocateBuffers()
{
  terminateBuffers();
  const unsigned pool = unsigned(m_CentroidsPoolSize);
  m_CentroidsTree.init(m_NodePoolSizeMB, GL_R32I);
  m_Centroids.init(4 * CentroidRecordNumEntries * pool, GL_R32I);
  m_AccumCenter.init(4 * AccumRecordNumEntries * pool, GL_R32I);
  m_NodeAllocator.init(4, GL_R32I);
  m_NextCentroid.init(4, GL_R32I);
  m_NumCentroids = 0;
  // A negative size clears the whole buffer, so both counters start at 0.
  clearBuffer(m_NextCentroid, -1);
  clearBuffer(m_NodeAllocator, -1);
  // Clears the root alone: at power 3 its 8 x 8 x 8 cells of 4 bytes take 2048 bytes.
  clearBuffer(m_CentroidsTree, int64_t(4) << (3 * m_Level0SizePow));
}

// Zeroes the first 'bytes' bytes by drawing one pixel per 4-byte cell. A negative or too large
// size means the whole buffer. It changes the viewport and leaves no target bound, so it belongs
// before a pass, not inside one.
void LibCellTex::clearBuffer(GLTexBuffer &buffer, int64_t bytes)
{
  if (bytes < 0 || bytes > int64_t(buffer.size())) {
    bytes = buffer.size();
  }
  const int64_t cells = bytes / 4;
  const int w = sideFor(cells);
  ensureRenderTarget(w);
  m_RenderTarget->bind();
  glViewport(0, 0, w, w);
  glDisable(GL_DEPTH_TEST);
  auto &program = context().sh_clear_celltex;
  program.begin();
  program.u_ViewProj.set(quadViewProj());
  program.u_Width.set(w);
  program.u_TableSize.set(int(cells));
  program.u_Table.set(0);
  bindImage(0, buffer, GL_WRITE_ONLY, GL_R32I);
  context().quad.render();
  program.end();
  unbindImage(0);
  m_RenderTarget->unbind();
}

// ---- input -------------------------------------------------------------------

void LibCellTex::rasterizeInput(AutoBindShader::celltex_raster_parameters &program)
{
  // The caller has already begun the program and bound its buffers; image unit 3 is left free for
  // the points here, and the caller unbinds it. Each point buffer is drawn as one quad with a
  // pixel per point.
  if (m_Mesh.isNull()) {
    for (const InputFragmentBuffer &input : m_InputFragments) {
      const int t = sideFor(input.count);
      if (ensureRenderTarget(t)) {
        m_RenderTarget->bind();
      }
      glViewport(0, 0, t, t);
      program.u_InputFragmentsTrsf.set(m_UnitTrsf);
      program.u_InputFragmentsRes.set(t);
      program.u_NumInputFragments.set(input.count);
      program.u_InputFragments.set(3);
      bindImage(3, *input.buffer, GL_READ_ONLY, GL_R32F);
      program.u_ViewProj.set(m4x4f::identity());
      program.u_Model.set(m4x4f::identity());
      program.u_Box.set(m4x4f::identity());
      context().quad.render();
      // Makes the image writes of this buffer visible to the draw of the next one, which works on
      // the same records.
      glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }
    return;
  }
  if (ensureRenderTarget(m_RenderSize)) {
    m_RenderTarget->bind();
  }
  glViewport(0, 0, m_RenderSize, m_RenderSize);
  const int n = m_NumTiles;
  const float m = 1.0f / float(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Each tile is a window of side 1 / n on the square from -0.5 to 0.5: with n = 2, j = 0
      // covers -0.5 to 0 and j = 1 covers 0 to 0.5. As each fills the viewport, the mesh is
      // sampled at n x m_RenderSize pixels per axis.
      const float left = float(j) * m - 0.5f;
      const float bottom = float(i) * m - 0.5f;
      program.u_ViewProj.set(Cadmo::Math::orthoMatrix(left, left + m, bottom, bottom + m, -0.5f, 0.5f));
      program.u_Box.set(m_UnitTrsf * m_MeshTrsf);
      // A triangle seen edge-on in one view yields few or no fragments there, but faces another
      // view better. The box is centred on the origin, so the turned input stays inside the
      // window. The mesh is drawn 3 x n x n times in all.
      for (const m4x4f &view : MeshViews) {
        program.u_Model.set(view);
        m_Mesh->render();
      }
    }
  }
}

// ---- passes ------------------------------------------------------------------

void LibCellTex::buildTree()
{
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  beginPass(m_RenderSize);
  glDisable(GL_BLEND);

  auto &program = context().sh_buildtree_celltex;
  const NodeSizes sizes(m_Level0SizePow, m_Level1SizePow);
  program.begin();
  program.u_AcceptAll.set(m_Mesh.isNull() ? 1 : 0);
  program.u_TreeNodeSizePow.setArray(sizes.pow, NodeSizeEntries);
  program.u_TreeNodeSize.setArray(sizes.size, NodeSizeEntries);
  program.u_MaxLevel.set(MaxLevel);
  program.u_RandomSeed.set(m_RandomSeed);
  bindImage(0, m_CentroidsTree, GL_READ_WRITE, GL_R32I);
  bindImage(2, m_AccumCenter, GL_READ_WRITE, GL_R32I);
  bindImage(4, m_NodeAllocator, GL_READ_WRITE, GL_R32I);
  bindImage(5, m_NextCentroid, GL_READ_WRITE, GL_R32I);
  program.u_CentroidsTree.set(0);
  program.u_AccumCenter.set(2);
  program.u_NodeAllocator.set(4);
  program.u_NextCentroid.set(5);
  rasterizeInput(program);
  program.end();
  // The counters are read through a mapping next, so the image writes must be complete and visible
  // first.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  for (unsigned unit : {0u, 2u, 3u, 4u, 5u}) {
    unbindImage(unit);
  }
  m_RenderTarget->unbind();
  CADMO_GL_CHECK_ERROR;

  // The allocator counts 4-byte cells, and the root is not among them: the room it is compared
  // with below is the pool less the root.
  const int64_t nodeBytes = int64_t(4) * readCounter(m_NodeAllocator);
  std::cerr << Console::yellow << "allocated node memory = " << nodeBytes << " bytes" << Console::gray << std::endl;
  // Negative when the pool is smaller than the root; then even a count of 0 nodes fails the test,
  // and the message shows 0 as the limit.
  const int64_t nodeRoom = int64_t(m_NodePoolSizeMB) - (int64_t(4) << (3 * m_Level0SizePow));
  if (nodeBytes > nodeRoom) {
    throw Cadmo::Errors::Fatal("[LibCellTex] node pool exhausted: %lld bytes of nodes, at most %lld",
                               (long long)nodeBytes, (long long)std::max<int64_t>(nodeRoom, 0));
  }
  CADMO_GL_CHECK_ERROR;

  const int32_t n = readCounter(m_NextCentroid);
  std::cerr << Console::yellow << "m_NumCentroids = " << n << Console::gray << std::endl;
  // Records 0 to n must fit: centroids beyond the pool were never stored.
  if (n >= m_CentroidsPoolSize || n < 0) {
    throw Cadmo::Errors::Fatal("[LibCellTex] centroid pool exhausted: %d centroids, at most %d", n,
                               m_CentroidsPoolSize - 1);
  }
  // Set only after both pools have proved large enough, so a throw above leaves the previous
  // count. updateCentroids depends on the new value.
  m_NumCentroids = n;
  CADMO_GL_CHECK_ERROR;

  updateCentroids();
}

void LibCellTex::iterate()
{
  // Starts the sums again from zero for records 0 to n, 44 bytes each. The tree itself is not
  // cleared or rebuilt, so the refined centroids keep the cells that buildTree gave them.
  clearBuffer(m_AccumCenter, int64_t(4 * AccumRecordNumEntries) * (int64_t(m_NumCentroids) + 1));
  accumulate();
  updateCentroids();
}

void LibCellTex::accumulate()
{
  // Makes the zeros written by clearBuffer visible before the new sums are added. The matching
  // barrier after this pass is the one at the start of updateCentroids.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  beginPass(m_RenderSize);

  auto &program = context().sh_raster_celltex;
  const NodeSizes sizes(m_Level0SizePow, m_Level1SizePow);
  program.begin();
  program.u_AcceptAll.set(m_Mesh.isNull() ? 1 : 0);
  program.u_MaxLevel.set(MaxLevel);
  program.u_TreeNodeSizePow.setArray(sizes.pow, NodeSizeEntries);
  program.u_TreeNodeSize.setArray(sizes.size, NodeSizeEntries);
  bindImage(0, m_CentroidsTree, GL_READ_ONLY, GL_R32I);
  bindImage(1, m_Centroids, GL_READ_ONLY, GL_R32F);
  bindImage(2, m_AccumCenter, GL_READ_WRITE, GL_R32I);
  program.u_CentroidsTree.set(0);
  program.u_Centroids.set(1);
  program.u_AccumCenter.set(2);
  rasterizeInput(program);
  program.end();
  for (unsigned unit : {0u, 1u, 2u, 3u}) {
    unbindImage(unit);
  }
  m_RenderTarget->unbind();
}

void LibCellTex::updateCentroids()
{
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  // One pixel per record, with record 0 included, so the program gets n + 1 as its count and
  // record i lands at pixel i.
  const int c = m_NumCentroids + 1;
  const int w = sideFor(c);
  beginPass(w);
  glDisable(GL_BLEND);

  auto &program = context().sh_update_celltex;
  program.begin();
  program.u_ViewProj.set(quadViewProj());
  program.u_ScreenWidth.set(w);
  program.u_NumCentroids.set(c);
  // Undoes the unit scaling except for the factor 0.95: with a longest side of 2 and scale 1, a
  // box distance of 1 is 0.475 in the unit cube, and 0.475 x 2 = 0.95.
  program.u_InvertScale.set(largestSide() / m_Scale);
  // The buffer was created as 32-bit integers but is written here as floats of the same size, so
  // readCentroids can copy the bytes straight into records.
  bindImage(1, m_Centroids, GL_WRITE_ONLY, GL_R32F);
  bindImage(2, m_AccumCenter, GL_READ_ONLY, GL_R32I);
  program.u_Centroids.set(1);
  program.u_AccumCenter.set(2);
  CADMO_GL_CHECK_ERROR;
  context().quad.render();
  CADMO_GL_CHECK_ERROR;
  program.end();
  unbindImage(1);
  unbindImage(2);
  m_RenderTarget->unbind();
  CADMO_GL_CHECK_ERROR;
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void LibCellTex::readCentroids(Cadmo::Memory::Array::Array<CentroidRecord> &records, m4x4f &unitToBox,
                               float &scale) const
{
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
  records.allocate(uint32_t(m_NumCentroids));
  // With no centroids the result is an empty array, and the mapping of zero bytes is avoided.
  if (m_NumCentroids > 0) {
    // The offset of one record, 28 bytes, skips record 0.
    readBuffer(m_Centroids, int64_t(sizeof(CentroidRecord)), int64_t(sizeof(CentroidRecord)) * m_NumCentroids,
               records.data());
  }
  // Centroids are stored in [0, 1], half a unit away from the cube that m_UnitTrsf maps to, so the
  // shift is included before inverting: (0.5, 0.5, 0.5) comes back as the centre of the box.
  unitToBox = (Cadmo::Math::translationMatrix(v3f(0.5f)) * m_UnitTrsf).inverse();
  scale = 1.0f;
}
