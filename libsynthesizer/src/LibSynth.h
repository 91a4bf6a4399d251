// LibSynth: grows the structure and colours of an example image (the
// exemplar) over the surface of a triangle mesh. The surface is voxelised at R =
// 2^level cells a side over the mesh's bounding cube, the optimizer picks for
// every surface voxel a projection of the exemplar, coarse level to fine, and
// the result becomes byte voxel grids: material (0) or empty (255), and R, G, B
// colours. Thicknesses are in voxels. Needs the caller's OpenGL 4.3 context
// current for its whole life.
//
// Order: synthesize, optimize, resultToVoxels; the three may be repeated, each
// synthesize replacing the previous run.
#pragma once

#include "ColorVoxelGrid.h"
#include "Optimizer.h"
#include "SurfaceVoxel.h"
#include "SynthCell.h"

#include "VoxelGrid.h"

#include "Cadmo/Image/Image.h"
#include "Cadmo/Memory/Pointer.h"
#include "Cadmo/Mesh/TriangleMesh.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class LibSynth
{
public:
  typedef Cadmo::Memory::Pointer::AutoPtr<Cadmo::Mesh::TriangleMesh> t_MeshPtr;
  typedef Cadmo::Memory::Pointer::AutoPtr<VoxelGrid> t_VoxelGridPtr;
  typedef Cadmo::Memory::Pointer::AutoPtr<ColorVoxelGrid> t_ColorVoxelGridPtr;

  // What optimize does at one level: upsample to it, re-draw a share of the
  // choices, then run the optimize pass 'iterations' times.
  struct LevelStep
  {
    int level;
    float randomness;
    int iterations;
  };

  // Creates the optimizer (GLException on a GL failure).
  LibSynth();
  ~LibSynth();
  LibSynth(const LibSynth &) = delete;
  LibSynth &operator=(const LibSynth &) = delete;

  // Prepares a run: the surface voxels of 'mesh' (per-vertex normals) at level
  // 'level', their hierarchy and the exemplar read from 'exemplarPath',
  // binarised unless keepColors. Fatal for an exemplar that is not 3 bytes per
  // pixel ("loadImage<> - Image format mismatch! (<path>)"), and from the
  // extractor, the image loader and the optimizer.
  void synthesize(const t_MeshPtr &mesh, const std::string &exemplarPath, int level, bool keepColors);
  // Runs the level schedule of the prepared run.
  void optimize();
  // Writes the finest level into the grids (either may be null), resized to R
  // cubed voxels: solid 0 material and 255 empty, colours R, G, B; cells the
  // result does not reach stay 255 and black. A thickness above 0 grows the
  // surface inward by that many voxels first.
  void resultToVoxels(t_VoxelGridPtr solidGrid, t_ColorVoxelGridPtr colorGrid, float thickness);
  // Loads the exemplar (binarised on request), computes its feature-distance
  // map and hands both to the optimizer.
  void loadExemplar(const std::string &path, float borderSize, bool binarise);

  // The optimizer's voxels of extracted surface cells at R cells a side: cell
  // floor(R position) per axis, id x + R (y + R z), the cell's normal.
  static std::vector<Synthesis::Voxel2> voxelsOf(const std::vector<SurfaceVoxel> &surface, int R);
  // The schedule of a run of finest level 'levels': levels 1 ... levels, each
  // with the table entries of min(level, 9) - 1.
  static std::vector<LevelStep> levelSchedule(int levels, const std::array<int, 9> &iterations,
                                              const std::array<float, 9> &randomness);
  std::vector<LevelStep> schedule() const;
  // One cell per voxel of the finest level: its cell, normal, colour (nearest
  // exemplar pixel) and solid when the feature map read bilinearly is 0.5 or
  // more; coordinates wrap around the images.
  static std::vector<SynthCell> collectCells(const std::vector<Synthesis::Voxel2> &voxels,
                                             const std::vector<v2f> &uvs, const Cadmo::Image::ImageFloat1 &feature,
                                             const Cadmo::Image::ImageRGB *exemplar, int R);
  // The thickening of the surface cells (Synthesis::thicken).
  static std::vector<SynthCell> thicken(const std::vector<SynthCell> &cells, float thickness);
  // Writes cells, clamped into 0 ... R - 1, into the grids (either may be null),
  // which are first resized to R cubed and cleared.
  static void writeCells(const std::vector<SynthCell> &cells, int R, VoxelGrid *solidGrid,
                         ColorVoxelGrid *colorGrid);

  // ---- for tests ----
  Optimizer &optimizer() { return *m_Optimizer; }
  const Cadmo::Image::ImageRGB *exemplar() const { return m_Exemplar.get(); }
  int levels() const { return m_Levels; }
  const std::array<float, 6> &weights() const { return m_Weights; }

private:
  std::shared_ptr<Optimizer> m_Optimizer;
  std::shared_ptr<Cadmo::Image::ImageRGB> m_Exemplar;
  int m_Levels = 8;
  float m_ReferenceSize = 100.0f;
  float m_TileSize = 50.0f;
  float m_BorderSize = 0.05f;
  // Colour, feature distance, orientation, border, normal, histogram.
  std::array<float, 6> m_Weights = {20.0f, 100.0f, 50.0f, 10.0f, 40.0f, 0.0f};
  std::array<int, 9> m_IterationsPerLevel = {1, 2, 2, 3, 4, 4, 6, 6, 8};
  std::array<float, 9> m_RandomnessPerLevel = {0.5f, 0.5f, 0.4f, 0.25f, 0.125f, 0.0625f, 0.0f, 0.0f, 0.0f};
};
