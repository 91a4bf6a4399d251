/*
 * Runs the synthesis passes as compute programs over a hierarchy of surface voxels. setVoxels and
 * setExemplar load the input; initPlanesAndLayers, initStates and setChoice fill the tables and
 * start states; begin uploads the states and binds the eight storage buffers; randomize, upsample
 * and optimize work on the voxels of m_CurrentLevel; finish computes the texture coordinates and
 * reads states and coordinates back. m_Running is true between begin and finish: outside it the
 * passes return without doing anything, and inside it initStates and setChoice do.
 */
#include "Optimizer.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using Synthesis::Layer;
using Synthesis::Plane;
using Synthesis::Voxel2;
using Synthesis::VoxelRange;
using Synthesis::VoxelState;

namespace {

// A texture's texel array of an image: the same pixels, row 0 first.
template <class T, int N>
Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<T, N>> texelsOf(const Cadmo::Image::Image_generic<T, N> &image)
{
  Cadmo::Memory::Array::Array2D<Cadmo::Math::Tuple<T, N>> texels(image.w(), image.h());
  // An empty image has no pixels to copy, and its pointers need not be valid for memcpy.
  if (texels.size() != 0)
    std::memcpy(texels.data(), image.pixels(), size_t(image.w()) * image.h() * sizeof(Cadmo::Math::Tuple<T, N>));
  return texels;
}

// Storage of n elements (at least one, so that the buffer exists) and the
// values at its start.
template <class T>
void load(Buffer<T> &buffer, const std::vector<T> &values)
{
  buffer.resize(values.empty() ? 1 : values.size());
  if (!values.empty())
    buffer.upload(values);
}

} // namespace

Optimizer::Optimizer()
{
  // The targets must be set before the first resize, because a Buffer binds itself to its target
  // for each operation and starts out as a texture buffer.
  m_VoxelBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_StateBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_ParentBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_NeighborBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_PlaneBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_LayerBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_UVBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  m_OrientationBuffer.setTarget(GL_SHADER_STORAGE_BUFFER);
  shaders_.reset(new SynthesisPrograms());
  // Stays 0 if the query delivers nothing, and then the default of m_MaxWorkGroups is kept.
  GLint groups = 0;
  glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &groups);
  CADMO_GL_CHECK_ERROR;
  if (groups > 0)
    m_MaxWorkGroups = groups;
}

Optimizer::~Optimizer()
{
  CADMO_ASSERT(shaders_ != nullptr);
  // A run that was never finished still has its buffers on the binding points; they are released
  // before the members delete the buffers.
  if (m_Running) {
    for (GLuint b = 0; b < 8; ++b)
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7 - b, 0);
  }
  deleteTextures();
  shaders_.reset();
}

void Optimizer::setTileSizes(int reference, int tile)
{
  m_ReferenceSize = reference;
  m_TileSize = tile;
}

void Optimizer::setVoxels(const std::vector<Voxel2> &voxels, int L)
{
  // Built into a local first, so that a throw here leaves the previous voxels and run untouched.
  Synthesis::VoxelHierarchy h = Synthesis::buildVoxelHierarchy(voxels, L, m_NeighborhoodSize);
  // Ends an open run, since the loads below may delete and recreate buffers that are still bound.
  if (m_Running) {
    for (GLuint b = 0; b < 8; ++b)
      glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7 - b, 0);
    m_Running = false;
  }
  m_Hierarchy = std::move(h);
  m_Orientations = m_Hierarchy.orientations();
  const size_t N = m_Hierarchy.voxels.size();
  // A choice of -1 means that no plane and layer are picked yet.
  m_States.assign(N, VoxelState{{-1, -1}, 0u, 0});
  m_UVs.assign(N, v2f(0.0f, 0.0f));
  m_CurrentLevel = -1;
  // Keeps finish from reading back buffers that begin has not filled for these voxels.
  m_StatesLoaded = false;
  load(m_VoxelBuffer, m_Hierarchy.voxels);
  load(m_OrientationBuffer, m_Orientations);
  // Only storage is made here, exactly as large as m_States; begin uploads the content once the
  // start states are final.
  m_StateBuffer.resize(N);
  load(m_UVBuffer, m_UVs);
  load(m_ParentBuffer, m_Hierarchy.parents());
  load(m_NeighborBuffer, m_Hierarchy.neighborArray());
}

void Optimizer::deleteTextures()
{
  m_ExemplarTextures.clear();
  m_FeatureTextures.clear();
}

void Optimizer::setExemplar(const t_Exemplar &exemplar, const t_Feature &feature, float borderSize)
{
  // Equal sizes give both pyramids the same number of levels, so one level number can index both
  // texture lists. The check comes before anything is cleared, so a mismatch leaves the old
  // exemplar in place.
  if (exemplar.w() != feature.w() || exemplar.h() != feature.h()) {
    throw Cadmo::Errors::Fatal("[Optimizer] exemplar of %u x %u pixels with a feature map of %u x %u", exemplar.w(),
                               exemplar.h(), feature.w(), feature.h());
  }
  m_BorderSize = borderSize;
  m_ExemplarPyramid.clear();
  m_FeaturePyramid.clear();
  deleteTextures();
  m_ExemplarPyramid = Synthesis::buildPyramid(exemplar);
  m_FeaturePyramid = Synthesis::buildPyramid(feature);
  for (size_t i = 0; i < m_ExemplarPyramid.size(); ++i) {
    m_ExemplarTextures.emplace_back(new Cadmo::GPUTex::Tex2D<v3b>(texelsOf(m_ExemplarPyramid[i]), 0));
    m_FeatureTextures.emplace_back(
      new Cadmo::GPUTex::Tex2D<Cadmo::Math::Tuple<float, 1>>(texelsOf(m_FeaturePyramid[i]), 0));
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  CADMO_GL_CHECK_ERROR;
}

void Optimizer::initPlanesAndLayers()
{
  m_Planes.clear();
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        // The zero vector has no direction and would divide by zero; the other 26 offsets remain,
        // scaled to unit length. (1, 1, 0) has l = 1.414 and becomes (0.707, 0.707, 0).
        if (x == 0 && y == 0 && z == 0)
          continue;
        const float l = std::sqrt(float(x * x + y * y + z * z));
        m_Planes.push_back(Plane{{float(x) / l, float(y) / l, float(z) / l}, -1.0f});
      }
  m_PlaneCount = int(m_Planes.size());
  load(m_PlaneBuffer, m_Planes);

  // 16 x 16 positions at cell centres, from 0.5 / 16 = 0.03125 to 15.5 / 16 = 0.96875, each with
  // 64 angles: 16384 layers. The angles stop one step short of 2 pi, which would repeat angle 0.
  // Layer (i, j, k) has index (i * 16 + j) * 64 + k.
  m_Layers.clear();
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 64; ++k)
        m_Layers.push_back(
          Layer{{(float(j) + 0.5f) / 16.0f, (float(i) + 0.5f) / 16.0f}, float(k * 2.0 * M_PI / 64.0), 0.0f});
  m_LayerCount = int(m_Layers.size());
  load(m_LayerBuffer, m_Layers);
}

void Optimizer::initStates()
{
  if (m_Running)
    return;
  // The fixed seed makes runs repeatable with the same C library. The mask below keeps 15 bits,
  // the range that rand has at least on every platform.
  std::srand(0);
  for (VoxelState &s : m_States) {
    s.choice[0] = s.choice[1] = -1;
    s.marker = 0;
    s.randomSeed = uint32_t(std::rand()) & 0x7FFFu;
  }
}

void Optimizer::setChoice(int plane, int layer)
{
  if (m_Running || m_Hierarchy.levelRanges.empty())
    return;
  // Both counts come from initPlanesAndLayers; while they are 0, each choice is turned down here.
  if (plane < 0 || plane >= m_PlaneCount || layer < 0 || layer >= m_LayerCount)
    return;
  // The first voxel of level 0 is the root of the hierarchy. Setting it makes level 0 current,
  // which lets upsample go on to level 1.
  VoxelState &root = m_States[size_t(m_Hierarchy.levelRanges[0].offset)];
  root.choice[0] = plane;
  root.choice[1] = layer;
  m_CurrentLevel = 0;
}

void Optimizer::begin()
{
  // Returning here leaves m_Running false, so the passes that follow do nothing either.
  if (m_Hierarchy.levelRanges.empty() || m_PlaneCount == 0 || m_LayerCount == 0)
    return;
  m_StateBuffer.upload(m_States);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  // The place in this array is the binding point, so the order has to match the bindings the
  // programs use.
  const GLuint ids[8] = {m_VoxelBuffer.id(), m_StateBuffer.id(), m_ParentBuffer.id(), m_NeighborBuffer.id(),
                         m_PlaneBuffer.id(), m_LayerBuffer.id(), m_UVBuffer.id(),     m_OrientationBuffer.id()};
  for (GLuint b = 0; b < 8; ++b)
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, b, ids[b]);
  CADMO_GL_CHECK_ERROR;
  m_Running = true;
  m_StatesLoaded = true;
}

std::vector<VoxelRange> Optimizer::splitRange(const VoxelRange &range, int64_t maxVoxels)
{
  std::vector<VoxelRange> pieces;
  // A limit of 0 would make pieces of no voxels and the loop would never end.
  if (maxVoxels < 1)
    maxVoxels = 1;
  // Cuts the range into consecutive pieces: 10 voxels at offset 100 with a limit of 4 give (100,
  // 4), (104, 4) and (108, 2). An empty range gives no piece, hence no dispatch.
  for (int64_t done = 0; done < range.count;) {
    const int64_t n = std::min<int64_t>(maxVoxels, range.count - done);
    pieces.push_back(VoxelRange{int32_t(range.offset + done), int32_t(n)});
    done += n;
  }
  return pieces;
}

void Optimizer::dispatch(Cadmo::GLHelpers::GLCompute &program, Cadmo::GLHelpers::GLParameter &offset,
                         Cadmo::GLHelpers::GLParameter &size, const VoxelRange &range, int voxelsPerGroup)
{
  // The driver limits the groups of one dispatch, so long ranges run in pieces. The product is
  // taken in 64 bits because it can exceed an int.
  for (const VoxelRange &piece : splitRange(range, int64_t(m_MaxWorkGroups) * voxelsPerGroup)) {
    offset.set(piece.offset);
    size.set(piece.count);
    // Rounds up so that the last voxels get a group too: at 32 a group, 70 voxels need 101 / 32 =
    // 3 groups. The count set above tells the program where the range ends.
    program.run(v3i((piece.count + voxelsPerGroup - 1) / voxelsPerGroup, 1, 1));
    ++m_DispatchCount;
    // Waits for the piece and makes its writes visible, so the next dispatch can build on them.
    glFinish();
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    CADMO_GL_CHECK_ERROR;
  }
}

void Optimizer::randomize(float randomness)
{
  if (!m_Running)
    return;
  // Without a choice from setChoice no level is current yet; only a full randomization (exactly 1)
  // may then start level 0.
  if (m_CurrentLevel < 0) {
    if (m_CurrentLevel != -1 || randomness != 1.0f)
      return;
    m_CurrentLevel = 0;
  }
  SynthesisPrograms::Randomize2 &r = shaders_->randomize2;
  r.program.begin();
  r.u_randomness.set(randomness);
  r.u_normalDeviationAngle.set(m_NormalDeviationAngle);
  r.u_planeCount.set(m_PlaneCount);
  r.u_layerCount.set(m_LayerCount);
  CADMO_GL_CHECK_ERROR;
  dispatch(r.program, r.u_voxelOffset, r.u_voxelCount, m_Hierarchy.levelRanges[size_t(m_CurrentLevel)],
           SynthesisPrograms::e_WorkGroupSize);
  r.program.end();
}

void Optimizer::upsample(int level)
{
  // A level may be repeated or gone back to, but not skipped: with level 3 current, 4 is accepted
  // and 5 is ignored.
  if (!m_Running || level < 1 || level > m_Hierarchy.finestLevel() || level > m_CurrentLevel + 1)
    return;
  SynthesisPrograms::Upsample2 &u = shaders_->upsample2;
  u.program.begin();
  dispatch(u.program, u.u_offset, u.u_size, m_Hierarchy.levelRanges[size_t(level)],
           SynthesisPrograms::e_WorkGroupSize);
  u.program.end();
  // From here on randomize and optimize work on the new level.
  m_CurrentLevel = level;
}

void Optimizer::bindTextures(int m)
{
  // Units 0 and 1 match the sampler values that optimize sets for u_exemplar and u_examplarFill.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_ExemplarTextures[size_t(m)]->texture());
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, m_FeatureTextures[size_t(m)]->texture());
  glActiveTexture(GL_TEXTURE0);
}

void Optimizer::unbindTextures()
{
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void Optimizer::optimize(const t_Weights &w)
{
  if (!m_Running || m_CurrentLevel < 0 || m_ExemplarTextures.empty())
    return;
  const float S = w[0] + w[1] + w[2] + w[3] + w[4] + w[5];
  // Written as a negation so that a NaN sum is turned down as well; a sum of 0 would divide by
  // zero below.
  if (!(S > 0.0f) || !std::isfinite(S))
    return;
  bindTextures(exemplarLevelFor(m_CurrentLevel));
  CADMO_GL_CHECK_ERROR;
  SynthesisPrograms::Optimize2 &o = shaders_->optimize2;
  o.program.begin();
  const float s = textureScale();
  o.u_exemplar.set(0);
  o.u_examplarFill.set(1);
  o.u_textureScale.set(v2f(s, s));
  o.u_planeCount.set(m_PlaneCount);
  o.u_layerCount.set(m_LayerCount);
  o.u_resolution.set(1 << m_CurrentLevel);
  o.u_borderSize.set(m_BorderSize);
  o.u_normalDeviationAngle.set(m_NormalDeviationAngle);
  // Dividing by S makes the impacts add up to 1, so only the ratios of the weights count. Weights
  // 20, 100, 50, 10, 40, 0 sum to 220, which gives colour 0.09 and feature distance 0.45.
  o.u_colorImpact.set(w[0] / S);
  o.u_featureDistanceImpact.set(w[1] / S);
  o.u_orientationImpact.set(w[2] / S);
  o.u_borderImpact.set(w[3] / S);
  o.u_normalImpact.set(w[4] / S);
  o.u_histogramImpact.set(w[5] / S);
  CADMO_GL_CHECK_ERROR;
  // The sub-passes run one after the other, one voxel per work group, and dispatch waits after
  // each, so a later one sees the choices of those before it.
  for (const VoxelRange &run : m_Hierarchy.subPasses[size_t(m_CurrentLevel)])
    dispatch(o.program, o.u_offset, o.u_size, run, 1);
  o.program.end();
  unbindTextures();
  CADMO_GL_CHECK_ERROR;
}

void Optimizer::finish()
{
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  if (m_Running) {
    SynthesisPrograms::UpdateResult &u = shaders_->updateResult;
    const float s = textureScale();
    u.program.begin();
    // Covers each level reached, not just the finest, so levelUVs has coordinates for the coarser
    // ones too. With no current level (-1) the loop does not run.
    for (int j = 0; j <= m_CurrentLevel; ++j) {
      u.u_resolution.set(1 << j);
      u.u_textureScale.set(v2f(s, s));
      dispatch(u.program, u.u_offset, u.u_size, m_Hierarchy.levelRanges[size_t(j)],
               SynthesisPrograms::e_WorkGroupSize);
    }
    u.program.end();
  }
  for (GLuint b = 0; b < 8; ++b)
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7 - b, 0);
  CADMO_GL_CHECK_ERROR;
  // States and coordinates exist on the GPU only once begin loaded them.
  if (m_StatesLoaded) {
    m_StateBuffer.download(m_States);
    m_UVBuffer.download(m_UVs);
  }
  m_Running = false;
  glFinish();
}

std::vector<Voxel2> Optimizer::levelVoxels(int level) const
{
  if (level < 0 || level > m_Hierarchy.finestLevel())
    return {};
  // Voxels of one level lie next to each other, so a level is a plain slice of the array.
  const VoxelRange r = m_Hierarchy.levelRanges[size_t(level)];
  return std::vector<Voxel2>(m_Hierarchy.voxels.begin() + r.offset, m_Hierarchy.voxels.begin() + r.offset + r.count);
}

std::vector<v2f> Optimizer::levelUVs(int level) const
{
  if (level < 0 || level > m_Hierarchy.finestLevel())
    return {};
  // The same slice as in levelVoxels, so entry i of both results belongs to the same voxel. The
  // values are those of the last finish, or (0, 0) before it.
  const VoxelRange r = m_Hierarchy.levelRanges[size_t(level)];
  return std::vector<v2f>(m_UVs.begin() + r.offset, m_UVs.begin() + r.offset + r.count);
}

int Optimizer::exemplarLevelFor(int level) const
{
  const uint32_t width = m_ExemplarPyramid.empty() ? 0 : m_ExemplarPyramid[0].w();
  // For an exemplar of 512 x 512 pixels, tile size 50 and finest level 8, e = floor(ln 10.24) = 2:
  // level 8 uses pyramid level 2, level 6 uses 4, and level 0 would use 10 but is clamped to 9.
  return Synthesis::exemplarLevelFor(width, m_TileSize, m_Hierarchy.finestLevel(), level,
                                     int(m_ExemplarPyramid.size()));
}

Optimizer::t_Feature Optimizer::levelFeatureImage(int level) const
{
  if (m_FeaturePyramid.empty())
    return t_Feature(0, 0, 0.0f);
  // The pyramid level that optimize samples for this voxel level, so lookups in the result see the
  // same feature map as the passes did.
  return m_FeaturePyramid[size_t(exemplarLevelFor(level))];
}

float Optimizer::textureScale() const
{
  // Tile size 50 with reference size 100 gives 0.5; the conversion to float comes first, as
  // integer division would give 0.
  return float(m_TileSize) / float(m_ReferenceSize);
}
