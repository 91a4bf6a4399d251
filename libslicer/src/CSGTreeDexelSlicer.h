// CSGTreeDexelSlicer: the discrete slicer. It cuts any CSG scene into closed
// contours per slice and brush from GPU dexels: the scene is drawn from above,
// tile by tile, into resolved fragment lists (DexelBuffer), whose boundary
// edges are read back on the processor and chained per slice. Points are
// pixel-corner indices of one square grid: (X, Y) stands for grid_box minimum
// + (X, Y) * pixel size (mm), and m_MmPerInt is the pixel size. Needs the
// caller's current OpenGL context for start and the tile steps.
#pragma once

#include "DexelContours.h"
#include "DexelEdge.h"
#include "DexelSweep.h"
#include "Slicer.h"
#include "SlicingPlan.h"

#include "CSGTree.h"
#include "DexelBuffer.h"

#include "Cadmo/Geometry/AAB.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <string>

// How the grid of a run is laid out: the square, pixel-aligned box it covers
// (mm), its pixels per side R and the N x N tiles of T x T pixels that cover
// it from its minimum corner (they may reach past R).
struct DexelSlicerGrid
{
  Cadmo::Geometry::AAB<3, float> grid_box;
  int32_t resolution = 0; // R
  int32_t tile_res = 0;   // T
  int32_t num_tiles = 0;  // N
};

class CSGTreeDexelSlicer : public Slicer
{
public:
  // Corner coordinates are 16-bit: at most this many pixels a side.
  static constexpr int32_t e_MaxResolution = 32766;
  // Records per pixel a tile's table must still have room for beside its
  // heads; it bounds the tile side (3,096 pixels).
  static constexpr int32_t e_MinRecordsPerPixel = 4;

  CSGTreeDexelSlicer();
  ~CSGTreeDexelSlicer() override;

  // A new run (owned by the caller) over 'scene' on a grid of pixels of
  // pixel_size_mm around processing_box, in tiles of tile_size_mm (0 or less:
  // as few tiles as the GPU allows, one when the grid fits). The plan must
  // outlive the step. Sets m_MmPerInt to the pixel size and replaces
  // m_Contours by one empty vector per plan slice; m_Warnings is kept.
  // Fatal for a pixel size not above 0, a grid past e_MaxResolution pixels a
  // side (both naming xy_mm_per_pixel), a processing box that is empty or has
  // no height ("Nothing to slice!") and an empty plan. A curved run (slope,
  // slope_max, smooth, small_feature_filter_mm are its settings) needs a
  // CurvedSlicingPlan (Fatal otherwise): start rasterises every tile once
  // more, solves the per-pixel depth offsets into the plan and installs the
  // step's depth_remap.
  Step *start(float pixel_size_mm, const SlicingPlan *plan, const CSGTree::Holder &scene,
              const Cadmo::Geometry::AAB<3, float> &tight_box, const Cadmo::Geometry::AAB<3, float> &processing_box,
              bool curved, float slope, float slope_max, bool smooth, float small_feature_filter_mm,
              float tile_size_mm);

  // Rasterise a tile, extract its edges (two calls per tile, row by row),
  // then contour one slice per call; true after the last slice. Fatal "Out of
  // GPU memory, please reduce tile size." when a tile's lists do not fit,
  // and "[CSGTreeDexelSlicer::step] out of memory while slicing" when the
  // edges outgrow the memory; the step is then only fit for deleteStep.
  bool step(Step *st) override;
  // 2: "slicing" (the tiles), "contouring" (the slices).
  int numStages() const override;
  int currentStage(const Step *st) const override;
  std::string stageName(const Step *st) const override;
  // Tiles done over N^2 - 1, then slices done over S - 1; 0 to 1, also with
  // one tile or one slice.
  float stageProgress(const Step *st) const override;

  // The grid of a run (steps 'start' takes, without the GPU): the grid box
  // from the processing box, R = ceil(larger xy extent / p), T from
  // tile_size_mm, both limited to maxTileRes, and N = ceil(R / T). The same
  // Fatal errors as start for the pixel size, the grid and the box.
  static DexelSlicerGrid layoutGrid(float pixel_size_mm, const Cadmo::Geometry::AAB<3, float> &processing_box,
                                    float tile_size_mm, int32_t maxTileRes);
  // The largest tile side the current context's viewport and the record
  // table (e_MinRecordsPerPixel) allow.
  static int32_t maxTileResolution();
  // The box of tile (tx, ty): T x T pixels of size p from the grid's
  // minimum corner, over the grid's whole height.
  static Cadmo::Geometry::AAB<3, float> tileBox(const Cadmo::Geometry::AAB<3, float> &grid_box, int32_t tx,
                                                int32_t ty, int32_t tile_res, float p);

  // The threads that extract the edges of planar runs and contour the slices:
  // 0 (the default) for as many as the work is worth, up to one per hardware
  // thread.
  void setThreads(unsigned n) { m_Threads = n; }

private:
  bool stepImpl(Step *st);

  unsigned m_Threads = 0;
};

// The state of one run of CSGTreeDexelSlicer.
class CSGTreeDexelSlicer_Step : public Slicer::Step
{
public:
  enum State : int32_t
  {
    e_Rasterize = 0, // draw the next tile
    e_Extract = 1,   // read it back and file its edges
    e_Merge = 2,     // contour one slice
  };

  ~CSGTreeDexelSlicer_Step() override;

  int32_t current = e_Rasterize;
  int32_t tile_x = 0; // -1 and -1 once every tile is done
  int32_t tile_y = 0;
  int32_t slice = -1; // the slice contoured next; -1 before the merge stage
  int32_t num_tiles = 0;
  int32_t tile_res = 0;
  Cadmo::Geometry::AAB<3, float> tight_box; // kept with the run, not used
  Cadmo::Geometry::AAB<3, float> grid_box;
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer;
  float pixel_size_mm = 0.0f;
  const SlicingPlan *plan = nullptr; // not owned
  // Shifts every record's depth (curved slicing); empty for planar slices.
  DexelDepthRemap depth_remap;
  // One edge set per plan slice, emptied as the slice is contoured.
  DexelSliceEdges slice_edges;
  // What contouring each slice had to mend or give up: every slice is
  // contoured, on several threads, by the first merge call; each call then
  // reports its own slice.
  std::vector<ContourStats> slice_stats;
};
