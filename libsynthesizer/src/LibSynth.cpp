/*
 * Drives a run from a mesh and an exemplar to voxel grids. synthesize hands the surface voxels to
 * the optimizer and loads the exemplar; optimize walks the level schedule; resultToVoxels pairs
 * the finest level's voxels with their texture coordinates, looks up colour and solidity, and
 * writes the cells. The steps share m_Levels, which fixes both the schedule's length and the grid
 * side 2^m_Levels, and m_Exemplar, the image that colours are read from.
 */
#include "LibSynth.h"

#include "ExemplarLookup.h"
#include "FeatureDistanceMap.h"
#include "SurfaceVoxelExtractor.h"
#include "Thickening.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using Cadmo::Image::ImageFloat1;
using Cadmo::Image::ImageRGB;
using Synthesis::Voxel2;

LibSynth::LibSynth() : m_Optimizer(new Optimizer()) {}

LibSynth::~LibSynth()
{
  m_Optimizer.reset();
  m_Exemplar.reset();
}

void LibSynth::synthesize(const t_MeshPtr &mesh, const std::string &exemplarPath, int level, bool keepColors)
{
  CADMO_ASSERT(!mesh.isNull());
  m_Optimizer->setTileSizes(int(m_ReferenceSize), int(m_TileSize));
  // A level out of range throws before m_Levels changes, so the previous run's level count stays.
  if (level < 0 || level > Synthesis::e_MaxSynthesisLevel) {
    throw Cadmo::Errors::Fatal("[LibSynth] level %d outside 0 ... %d", level, Synthesis::e_MaxSynthesisLevel);
  }
  m_Levels = level;
  const int R = 1 << level;

  std::vector<SurfaceVoxel> surface;
  {
    SurfaceVoxelExtractor extractor;
    surface = extractor.extract(*mesh, R);
  }
  m_Optimizer->setVoxels(voxelsOf(surface, R), level);
  loadExemplar(exemplarPath, m_BorderSize, !keepColors);
}

std::vector<Voxel2> LibSynth::voxelsOf(const std::vector<SurfaceVoxel> &surface, int R)
{
  std::vector<Voxel2> voxels;
  voxels.reserve(surface.size());
  for (const SurfaceVoxel &s : surface) {
    int c[3];
    // A position of exactly 1 would give cell R, one past the end; the clamp puts it in R - 1.
    for (int k = 0; k < 3; ++k)
      c[k] = std::clamp(int(std::floor(float(R) * s.position[k])), 0, R - 1);
    // With R = 4, cell (1, 2, 3) becomes id 1 + 4 * (2 + 4 * 3) = 57.
    voxels.push_back(Voxel2{{s.normal[0], s.normal[1], s.normal[2]}, c[0] + R * (c[1] + R * c[2])});
  }
  return voxels;
}

void LibSynth::loadExemplar(const std::string &path, float borderSize, bool binarise)
{
  std::shared_ptr<ImageRGB> image(Cadmo::Image::loadImage<ImageRGB>(path.c_str()));
  // Works in place, so the stored exemplar and the result's colours turn black and white too.
  if (binarise)
    Synthesis::binarise(*image);
  const ImageFloat1 feature = Synthesis::featureDistanceMap(*image);
  m_Exemplar = image;
  m_Optimizer->setExemplar(*image, feature, borderSize);
}

std::vector<LibSynth::LevelStep> LibSynth::levelSchedule(int levels, const std::array<int, 9> &iterations,
                                                         const std::array<float, 9> &randomness)
{
  std::vector<LevelStep> steps;
  for (int i = 1; i <= levels; ++i) {
    // Levels past 9 reuse the last table entry: level 10 reads index 8.
    const size_t t = size_t(std::min(i, 9) - 1);
    steps.push_back(LevelStep{i, randomness[t], iterations[t]});
  }
  return steps;
}

std::vector<LibSynth::LevelStep> LibSynth::schedule() const
{
  return levelSchedule(m_Levels, m_IterationsPerLevel, m_RandomnessPerLevel);
}

void LibSynth::optimize()
{
  Optimizer &o = *m_Optimizer;
  // The order matters: setChoice checks its arguments against the plane and layer counts,
  // initStates would wipe a choice made earlier, and all three must precede begin, which uploads
  // the states.
  o.initPlanesAndLayers();
  o.initStates();
  o.setChoice(0, 0);
  o.begin();
  o.randomize(1.0f);
  for (const LevelStep &step : schedule()) {
    o.upsample(step.level);
    o.randomize(step.randomness);
    for (int k = 0; k < step.iterations; ++k)
      o.optimize(m_Weights);
  }
  o.finish();
}

std::vector<SynthCell> LibSynth::collectCells(const std::vector<Voxel2> &voxels, const std::vector<v2f> &uvs,
                                              const ImageFloat1 &feature, const ImageRGB *exemplar, int R)
{
  std::vector<SynthCell> cells;
  const size_t n = std::min(voxels.size(), uvs.size());
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Voxel2 &v = voxels[i];
    const float u = uvs[i][0], t = uvs[i][1];
    SynthCell c;
    // Undoes the id of voxelsOf: with R = 4, id 57 gives x = 57 % 4 = 1, y = 14 % 4 = 2, z = 57 /
    // 16 = 3.
    c.x = v.id % R;
    c.y = (v.id / R) % R;
    c.z = v.id / (R * R);
    std::memcpy(c.normal, v.normal, sizeof(c.normal));
    const v3b colour = exemplar != nullptr ? Synthesis::exemplarColor(*exemplar, u, t) : v3b(0, 0, 0);
    c.r = colour[0];
    c.g = colour[1];
    c.b = colour[2];
    c.solid = Synthesis::featureAt(feature, u, t) >= 0.5f ? 1 : 0;
    cells.push_back(c);
  }
  return cells;
}

std::vector<SynthCell> LibSynth::thicken(const std::vector<SynthCell> &cells, float thickness)
{
  return Synthesis::thicken(cells, thickness);
}

void LibSynth::writeCells(const std::vector<SynthCell> &cells, int R, VoxelGrid *solidGrid, ColorVoxelGrid *colorGrid)
{
  const uint32_t r = uint32_t(R);
  if (solidGrid != nullptr) {
    unsigned char *data = solidGrid->allocate(r, r, r);
    // Starts each cell as empty, since the loop below writes only the cells it is given.
    if (data != nullptr)
      std::memset(data, 255, size_t(r) * r * r);
  }
  if (colorGrid != nullptr)
    colorGrid->allocate(r, r, r);
  // When two cells share a position, the later one wins.
  for (const SynthCell &c : cells) {
    const uint32_t x = uint32_t(std::clamp(c.x, 0, R - 1));
    const uint32_t y = uint32_t(std::clamp(c.y, 0, R - 1));
    const uint32_t z = uint32_t(std::clamp(c.z, 0, R - 1));
    if (solidGrid != nullptr)
      solidGrid->at(x, y, z) = c.solid ? 0 : 255;
    if (colorGrid != nullptr) {
      unsigned char *rgb = colorGrid->at(x, y, z);
      rgb[0] = c.r;
      rgb[1] = c.g;
      rgb[2] = c.b;
    }
  }
}

void LibSynth::resultToVoxels(t_VoxelGridPtr solidGrid, t_ColorVoxelGridPtr colorGrid, float thickness)
{
  const int R = 1 << m_Levels;
  // After synthesize alone the coordinates are still (0, 0), so the cells would all read the same
  // exemplar point.
  std::vector<SynthCell> cells =
    collectCells(m_Optimizer->levelVoxels(m_Levels), m_Optimizer->levelUVs(m_Levels),
                 m_Optimizer->levelFeatureImage(m_Levels), m_Exemplar.get(), R);
  if (thickness > 0.0f)
    cells = thicken(cells, thickness);
  writeCells(cells, R, solidGrid.raw(), colorGrid.raw());
  solidGrid = t_VoxelGridPtr();
  colorGrid = t_ColorVoxelGridPtr();
}
