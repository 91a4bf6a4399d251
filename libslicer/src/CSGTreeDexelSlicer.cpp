#include "CSGTreeDexelSlicer.h"

#include "CurvedSlicing.h"
#include "DexelContours.h"
#include "DexelEdgeExtraction.h"
#include "SlicerThreads.h"

#include "Staxelizer.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Math/Matrix4x4.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

using Cadmo::Errors::Fatal;
using t_Box = Cadmo::Geometry::AAB<3, float>;

namespace {

// The least number of edges worth a contouring thread of its own, and of
// pixels worth an extracting one.
constexpr size_t k_EdgesPerThread = 1u << 14;
constexpr size_t k_PixelsPerThread = 1u << 14;

CSGTreeDexelSlicer_Step *ownStep(Slicer::Step *st)
{
  CSGTreeDexelSlicer_Step *own = dynamic_cast<CSGTreeDexelSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

const CSGTreeDexelSlicer_Step *ownStep(const Slicer::Step *st)
{
  const CSGTreeDexelSlicer_Step *own = dynamic_cast<const CSGTreeDexelSlicer_Step *>(st);
  CADMO_ASSERT(own != nullptr && "st != nullptr");
  return own;
}

// x / d within [0, 1]; 'whenNone' when there is nothing to divide by.
float fraction(float x, float d, float whenNone)
{
  if (!(d > 0.0f)) {
    return whenNone;
  }
  return std::clamp(x / d, 0.0f, 1.0f);
}

// The tile side whose heads leave room for e_MinRecordsPerPixel records of
// three words per pixel in the table: 2 V^2 + 3 k V^2 words at most.
int32_t tableTileLimit()
{
  const double wordsPerPixel = 2.0 + 3.0 * double(CSGTreeDexelSlicer::e_MinRecordsPerPixel);
  int32_t v = int32_t(std::sqrt(double(Staxelizer::e_MaxTableWords) / wordsPerPixel));
  while (double(v + 1) * double(v + 1) * wordsPerPixel <= double(Staxelizer::e_MaxTableWords)) {
    ++v;
  }
  while (double(v) * double(v) * wordsPerPixel > double(Staxelizer::e_MaxTableWords)) {
    --v;
  }
  return v;
}

// Corner coordinates are 16-bit: a grid of more pixels a side is refused.
[[noreturn]] void refuseGrid(float p, float pixels)
{
  throw Fatal("xy_mm_per_pixel of %g mm is too small for this part: its grid would have %.0f pixels a side, at "
              "most %d are possible; increase xy_mm_per_pixel",
              double(p), double(pixels), int(CSGTreeDexelSlicer::e_MaxResolution));
}

} // namespace

CSGTreeDexelSlicer_Step::~CSGTreeDexelSlicer_Step() = default;

CSGTreeDexelSlicer::CSGTreeDexelSlicer() : Slicer(0.0f) {}

CSGTreeDexelSlicer::~CSGTreeDexelSlicer() = default;

DexelSlicerGrid CSGTreeDexelSlicer::layoutGrid(float p, const t_Box &box, float tile_size_mm, int32_t maxTileRes)
{
  if (!(p > 0.0f) || !std::isfinite(p)) {
    throw Fatal("xy_mm_per_pixel must be a pixel size above 0 mm (it is %g)", double(p));
  }
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(box.mins[k]) || !std::isfinite(box.maxs[k]) || !(box.mins[k] <= box.maxs[k])) {
      throw Fatal("Nothing to slice!");
    }
  }
  // The grid starts on a multiple of the pixel size (toward zero) and is
  // square; its side covers the largest extent, z included.
  const float gx = std::trunc(box.mins[0] / p) * p;
  const float gy = std::trunc(box.mins[1] / p) * p;
  const float e = std::max({box.maxs[0] - box.mins[0], box.maxs[1] - box.mins[1], box.maxs[2] - box.mins[2]});
  const float d = std::ceil(e / p);
  // The tiles are drawn over the box's height: without one there is nothing.
  if (!(d >= 1.0f) || !(box.mins[2] < box.maxs[2])) {
    throw Fatal("Nothing to slice!");
  }
  if (d > float(e_MaxResolution)) {
    refuseGrid(p, d);
  }
  DexelSlicerGrid g;
  g.grid_box.mins = Cadmo::Math::v3f(gx, gy, box.mins[2]);
  g.grid_box.maxs = Cadmo::Math::v3f(gx + d * p, gy + d * p, box.maxs[2]);
  // Pixels per side of the grid, ceil(extent / p) in single precision (the
  // rounding of the box may add one to d).
  const float extent = std::max(g.grid_box.maxs[0] - g.grid_box.mins[0], g.grid_box.maxs[1] - g.grid_box.mins[1]);
  const float r = std::max(1.0f, std::ceil(extent / p));
  if (r > float(e_MaxResolution)) {
    refuseGrid(p, r);
  }
  g.resolution = int32_t(r);
  // One tile unless asked otherwise; a tile never passes the GPU's limit, so
  // a large grid is split instead of cut.
  float t = r;
  if (tile_size_mm > 0.0f) {
    t = std::ceil(tile_size_mm / p);
  }
  const float limit = float(std::max<int32_t>(1, maxTileRes));
  if (!(t <= limit)) {
    t = limit;
  }
  g.tile_res = std::max<int32_t>(1, int32_t(t));
  g.num_tiles = int32_t(std::ceil(float(g.resolution) / float(g.tile_res)));
  return g;
}

int32_t CSGTreeDexelSlicer::maxTileResolution()
{
  int dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  // The resolutions of the dexel buffer stay two below the viewport limit.
  const int32_t viewport = std::max(1, std::min(dims[0], dims[1]) - 2);
  return std::min(viewport, tableTileLimit());
}

Slicer::Step *CSGTreeDexelSlicer::start(float pixel_size_mm, const SlicingPlan *plan, const CSGTree::Holder &scene,
                                        const t_Box &tight_box, const t_Box &processing_box, bool curved,
                                        float slope, float slope_max, bool smooth, float small_feature_filter_mm,
                                        float tile_size_mm)
{
  if (plan == nullptr || plan->numSlices() == 0) {
    throw Fatal("Planner failed to compute a slicing plan");
  }
  CurvedSlicingPlan *cplan = nullptr;
  if (curved) {
    // The curved grids are written into the plan the run was given.
    cplan = dynamic_cast<CurvedSlicingPlan *>(const_cast<SlicingPlan *>(plan));
    if (cplan == nullptr) {
      throw Fatal("Curved slicing needs a curved slicing plan");
    }
  }
  const DexelSlicerGrid grid = layoutGrid(pixel_size_mm, processing_box, tile_size_mm, maxTileResolution());
  m_MmPerInt = pixel_size_mm;

  // The tiles' resolution, and room from the start for the two fragments per
  // pixel of a solid over the whole tile: the first tile of most scenes is
  // then drawn once, not drawn, grown and drawn again.
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer(new DexelBuffer());
  const uint64_t tilePixels = uint64_t(grid.tile_res) * uint64_t(grid.tile_res);
  buffer->init(unsigned(grid.tile_res),
               unsigned(std::min<uint64_t>(2 * tilePixels, DexelBuffer::maxNumRecords(unsigned(grid.tile_res)))));
  buffer->setModelMatrix(Cadmo::Math::Matrix4x4<float>::identity());
  buffer->setViewportOrigin(0, 0);
  buffer->context().m_Root = scene;
  buffer->prepareScene();
  // A shape whose program failed would leave holes in every layer.
  buffer->context().throwImplicitError();

  const uint32_t numSlices = uint32_t(plan->numSlices());
  m_Contours.allocate(numSlices);

  std::unique_ptr<CSGTreeDexelSlicer_Step> st(new CSGTreeDexelSlicer_Step());
  st->current = CSGTreeDexelSlicer_Step::e_Rasterize;
  st->tile_x = 0;
  st->tile_y = 0;
  st->slice = -1;
  st->num_tiles = grid.num_tiles;
  st->tile_res = grid.tile_res;
  st->tight_box = tight_box;
  st->grid_box = grid.grid_box;
  st->buffer = buffer;
  st->pixel_size_mm = pixel_size_mm;
  st->plan = plan;
  st->slice_edges.allocate(numSlices);
  if (cplan != nullptr) {
    const t_Box &gb = grid.grid_box;
    cplan->m_DepthOriginZ = double(gb.mins[2]);
    cplan->m_DepthUnitMM = (double(gb.maxs[2]) - double(gb.mins[2])) * std::ldexp(1.0, -24);
    CurvedSlicingSettings settings;
    settings.pixel_size_mm = double(pixel_size_mm);
    settings.slope = double(slope);
    settings.slope_max = double(slope_max);
    settings.smooth = smooth;
    settings.small_feature_filter_mm = double(small_feature_filter_mm);
    prepareCurvedSlicing(buffer, grid.num_tiles, grid.tile_res, gb, settings, *cplan);
    st->depth_remap = curvedDepthRemap(st.get(), grid.tile_res, grid.resolution, cplan, smooth);
  }
  return st.release();
}

t_Box CSGTreeDexelSlicer::tileBox(const t_Box &grid_box, int32_t tx, int32_t ty, int32_t t, float p)
{
  t_Box tile;
  tile.mins = Cadmo::Math::v3f(grid_box.mins[0] + float(tx * t) * p, grid_box.mins[1] + float(ty * t) * p,
                               grid_box.mins[2]);
  tile.maxs = Cadmo::Math::v3f(grid_box.mins[0] + float((tx + 1) * t) * p,
                               grid_box.mins[1] + float((ty + 1) * t) * p, grid_box.maxs[2]);
  return tile;
}

bool CSGTreeDexelSlicer::step(Step *base)
{
  try {
    return stepImpl(base);
  } catch (const std::bad_alloc &) {
    throw Fatal("[CSGTreeDexelSlicer::step] out of memory while slicing");
  }
}

bool CSGTreeDexelSlicer::stepImpl(Step *base)
{
  CSGTreeDexelSlicer_Step *st = ownStep(base);
  const int32_t t = st->tile_res;
  const float p = st->pixel_size_mm;
  switch (st->current) {
  case CSGTreeDexelSlicer_Step::e_Rasterize: {
    staxelizeTile(st->buffer, tileBox(st->grid_box, st->tile_x, st->tile_y, t, p), unsigned(t));
    st->current = CSGTreeDexelSlicer_Step::e_Extract;
    return false;
  }
  case CSGTreeDexelSlicer_Step::e_Extract: {
    DexelBuffer &buffer = *st->buffer;
    const t_Box viewBox = buffer.viewBox();
    const int32_t v = int32_t(buffer.getStaxelRes());
    buffer.resolveInPlace(0.001f);
    const uint32_t *words = buffer.mapRecordsToCPU();
    const DexelRecords records{words, uint64_t(buffer.recordTable().size()) / 4u, v};
    const Cadmo::Math::Tuple<int, 2> origin(t * st->tile_x, t * st->tile_y);
    // Planar runs read the rows on several threads, then file the edges of
    // bands of slices in pixel order; a depth remap keeps to this thread.
    const int32_t rows = v + 2;
    const unsigned threads =
        st->depth_remap ? 1u : SlicerThreads::forWork(m_Threads, size_t(rows) * size_t(rows), k_PixelsPerThread);
    try {
      if (threads <= 1) {
        for (int y = -1; y <= v; ++y) {
          for (int x = -1; x <= v; ++x) {
            extractPixelEdges(Cadmo::Math::Tuple<int, 2>(x, y), viewBox, records, *st->plan, origin,
                              st->slice_edges, st->depth_remap);
          }
        }
      } else {
        const uint32_t sliceCount = st->slice_edges.size();
        const size_t chunks = std::min<size_t>(size_t(rows), 4 * size_t(threads));
        std::vector<std::vector<DexelEdgeFiling>> filings(chunks);
        SlicerThreads::parallelFor(chunks, threads, [&](size_t c) {
          const int y0 = -1 + int(size_t(rows) * c / chunks);
          const int y1 = -1 + int(size_t(rows) * (c + 1) / chunks);
          for (int y = y0; y < y1; ++y) {
            for (int x = -1; x <= v; ++x) {
              collectPixelEdges(Cadmo::Math::Tuple<int, 2>(x, y), viewBox, records, *st->plan, origin, sliceCount,
                                filings[c], st->depth_remap);
            }
          }
        });
        const size_t bands = std::min<size_t>(sliceCount, 2 * size_t(threads));
        SlicerThreads::parallelFor(bands, threads, [&](size_t b) {
          const int32_t lo = int32_t(size_t(sliceCount) * b / bands);
          const int32_t hi = int32_t(size_t(sliceCount) * (b + 1) / bands);
          for (const std::vector<DexelEdgeFiling> &chunk : filings) {
            for (const DexelEdgeFiling &f : chunk) {
              if (f.slice >= lo && f.slice < hi) {
                fileDexelEdge(st->slice_edges, f);
              }
            }
          }
        });
      }
    } catch (...) {
      buffer.unmapRecordsFromCPU();
      throw;
    }
    buffer.unmapRecordsFromCPU();
    st->current = CSGTreeDexelSlicer_Step::e_Rasterize;
    if (++st->tile_x == st->num_tiles) {
      st->tile_x = 0;
      if (++st->tile_y == st->num_tiles) {
        st->tile_x = -1;
        st->tile_y = -1;
        st->current = CSGTreeDexelSlicer_Step::e_Merge;
        st->slice = 0;
      }
    }
    return false;
  }
  case CSGTreeDexelSlicer_Step::e_Merge: {
    const int32_t numSlices = int32_t(st->slice_edges.size());
    if (st->slice >= numSlices) {
      return true;
    }
    if (st->slice == 0) {
      size_t edges = 0;
      for (uint32_t k = 0; k < uint32_t(numSlices); ++k) {
        edges += st->slice_edges[k].size();
      }
      st->slice_stats.assign(size_t(numSlices), ContourStats());
      SlicerThreads::parallelFor(size_t(numSlices), SlicerThreads::forWork(m_Threads, edges, k_EdgesPerThread),
                                 [&](size_t k) {
                                   buildSliceContours(int(k), st->slice_edges, m_Contours, st->slice_stats[k]);
                                 });
    }
    reportDexelSlice(st->slice, st->slice_stats[size_t(st->slice)], m_Warnings);
    ++st->slice;
    return st->slice == numSlices;
  }
  default:
    CADMO_ASSERT(false && "step->current == CSGTreeDexelSlicer_Step::e_Merge");
    return true;
  }
}

int CSGTreeDexelSlicer::numStages() const
{
  return 2;
}

int CSGTreeDexelSlicer::currentStage(const Step *base) const
{
  return ownStep(base)->current == CSGTreeDexelSlicer_Step::e_Merge ? 1 : 0;
}

std::string CSGTreeDexelSlicer::stageName(const Step *base) const
{
  switch (ownStep(base)->current) {
  case CSGTreeDexelSlicer_Step::e_Rasterize:
  case CSGTreeDexelSlicer_Step::e_Extract:
    return "slicing";
  case CSGTreeDexelSlicer_Step::e_Merge:
    return "contouring";
  default:
    return "";
  }
}

float CSGTreeDexelSlicer::stageProgress(const Step *base) const
{
  const CSGTreeDexelSlicer_Step *st = ownStep(base);
  switch (st->current) {
  case CSGTreeDexelSlicer_Step::e_Rasterize:
  case CSGTreeDexelSlicer_Step::e_Extract: {
    // One tile: nothing done before it, and it is the only one.
    const float n = float(st->num_tiles);
    return fraction(n * float(st->tile_y) + float(st->tile_x), n * n - 1.0f, 0.0f);
  }
  case CSGTreeDexelSlicer_Step::e_Merge: {
    // One slice: 0 until it is contoured, 1 after.
    const float done = float(st->slice);
    return fraction(done, float(uint64_t(st->slice_edges.size()) - 1u), done > 0.0f ? 1.0f : 0.0f);
  }
  default:
    return 0.0f;
  }
}
