/*
 * Builds the per-pixel depth offsets of a curved run and applies them to the records while
 * slicing. prepareCurvedSlicing resets the plan's grids, scans the tiles into them one by one, and
 * solves after the last tile, because the solves need the box and depths of the whole grid. The
 * offset grids serve twice: scanCurvedTile leaves raw surface depths in them, which
 * solveCurvedOffsets replaces in place. curvedDepthRemap reads the finished plan, so the
 * preparation has to come first.
 */
#include "CurvedSlicing.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/DistanceTransform.h"
#include "Cadmo/System/Time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

using Cadmo::Errors::Fatal;
using CurvedOffsets::k_NoMaterial;
using t_Box = Cadmo::Geometry::AAB<3, float>;

void startCurvedGrids(CurvedSlicingPlan &plan, uint32_t w, const t_Box &grid_box, double pixel_size_mm,
                      CurvedSlicingScan &scan)
{
  try {
    plan.m_TopDepth.allocate(w, w);
    plan.m_BottomDepth.allocate(w, w);
    plan.m_TopOffset.allocate(w, w);
    plan.m_SolvedMask.allocate(w, w);
    plan.m_TopSnaps.allocate(w, w);
    plan.m_BottomOffset.allocate(w, w);
    plan.m_BottomSnaps.allocate(w, w);
    scan = CurvedSlicingScan();
    scan.occupied.assign(size_t(w) * size_t(w), 0);
  } catch (const std::bad_alloc &) {
    throw Fatal("[prepareCurvedSlicing] could not allocate enough memory for curved slicing.");
  } catch (const Fatal &) {
    throw Fatal("[prepareCurvedSlicing] could not allocate enough memory for curved slicing.");
  }
  scan.width = w;
  // Each starting value gives way to the first scanned depth, 2^24 under min and 0 under max. A
  // pixel still at k_NoMaterial in m_TopDepth after the scans counts as empty in solveCurvedGrids.
  plan.m_TopDepth.fill(k_NoMaterial);
  plan.m_BottomDepth.fill(0u);
  plan.m_TopOffset.fill(k_NoMaterial);
  plan.m_SolvedMask.fill(0);
  plan.m_TopSnaps.fill(0);
  plan.m_BottomOffset.fill(k_NoMaterial);
  plan.m_BottomSnaps.fill(0);
  plan.m_MaxDepth = 0;
  plan.m_GridOrigin = Cadmo::Math::v2f(grid_box.mins[0], grid_box.mins[1]);
  plan.m_PixelSizeMM = pixel_size_mm;
}

// The first T x T words are the list heads of the pixels; a record at index r has the next index
// in words[r] and its depth in words[r + 1]. Index 0 lies among the heads, so it can mark the end.
void scanCurvedTile(CurvedSlicingPlan &plan, const DexelRecords &records, int32_t tile_x, int32_t tile_y,
                    int32_t tile_res, CurvedSlicingScan &scan)
{
  const int32_t t = tile_res;
  CADMO_ASSERT(records.resolution == t && "dx->getV() == tileres");
  CADMO_ASSERT(records.numWords >= uint64_t(t) * uint64_t(t));
  for (int32_t x = 0; x < t; ++x) {
    for (int32_t y = 0; y < t; ++y) {
      uint32_t r = records.words[size_t(x) + size_t(t) * size_t(y)];
      if (r == 0) {
        continue;
      }
      const int64_t X = int64_t(x) + int64_t(t) * tile_x, Y = int64_t(y) + int64_t(t) * tile_y;
      if (X >= int64_t(scan.width) || Y >= int64_t(scan.width)) {
        continue;
      }
      scan.minX = std::min(scan.minX, int32_t(X));
      scan.minY = std::min(scan.minY, int32_t(Y));
      scan.maxX = std::max(scan.maxX, int32_t(X));
      scan.maxY = std::max(scan.maxY, int32_t(Y));
      scan.occupied[size_t(X) + size_t(scan.width) * size_t(Y)] = 1;
      CADMO_ASSERT(uint64_t(r) + 2u < records.numWords);
      // m_BottomOffset takes the first record's depth and m_TopOffset ends with the last one's, so
      // both depend on the list order, unlike the min and max below. The shift drops the lowest
      // bit: a word of 2001 gives depth 1000.
      plan.m_BottomOffset.at(X, Y) = records.words[r + 1] >> 1;
      while (r != 0) {
        CADMO_ASSERT(uint64_t(r) + 2u < records.numWords);
        const uint32_t d = records.words[r + 1] >> 1;
        plan.m_TopOffset.at(X, Y) = d;
        plan.m_TopDepth.at(X, Y) = std::min(plan.m_TopDepth.at(X, Y), d);
        plan.m_BottomDepth.at(X, Y) = std::max(plan.m_BottomDepth.at(X, Y), d);
        scan.maxDepth = std::max(scan.maxDepth, d);
        r = records.words[r];
      }
    }
  }
}

CurvedOffsets::SolveStats solveCurvedGrids(CurvedSlicingPlan &plan, const CurvedSlicingScan &scan,
                                           const t_Box &grid_box, const CurvedSlicingSettings &settings)
{
  const uint32_t w = scan.width;
  plan.m_MaxDepth = int32_t(scan.maxDepth);

  // Empty pixels take both depths of their nearest occupied pixel.
  {
    Cadmo::Memory::Array::Array2D<Cadmo::Math::v2i> nearest(w, w);
    for (uint32_t y = 0; y < w; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        nearest.at(x, y) = plan.m_TopDepth.at(x, y) != k_NoMaterial ? Cadmo::Math::v2i(0, 0)
                                                                    : Cadmo::Math::v2i(int(w), int(w));
      }
    }
    Cadmo::Geometry::distanceTransform2D(nearest);
    for (uint32_t y = 0; y < w; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        if (plan.m_TopDepth.at(x, y) != k_NoMaterial) {
          continue;
        }
        const Cadmo::Math::v2i o = nearest.at(x, y);
        // The transform yields the step to the nearest occupied pixel: x = 5 with o[0] = -2 reads
        // column 3. Clamping keeps the index inside the grid even for a pixel still holding (w,
        // w).
        const int64_t sx = std::clamp<int64_t>(int64_t(x) + o[0], 0, int64_t(w) - 1);
        const int64_t sy = std::clamp<int64_t>(int64_t(y) + o[1], 0, int64_t(w) - 1);
        plan.m_TopDepth.at(x, y) = plan.m_TopDepth.at(sx, sy);
        plan.m_BottomDepth.at(x, y) = plan.m_BottomDepth.at(sx, sy);
      }
    }
  }

  // The occupied box and two pixels more; the upper corner is exclusive.
  const int32_t last = int32_t(w) - 1;
  CurvedRegion roi;
  roi.x0 = std::max(scan.minX - 2, 0);
  roi.y0 = std::max(scan.minY - 2, 0);
  roi.x1 = scan.maxX < 0 ? 0 : std::min(scan.maxX + 2, last);
  roi.y1 = scan.maxY < 0 ? 0 : std::min(scan.maxY + 2, last);

  const double p = settings.pixel_size_mm;
  CurvedOffsets::SolveStats stats;
  solveCurvedOffsets(grid_box, roi, plan.m_TopOffset, plan.m_SolvedMask, p, settings.slope,
                     settings.small_feature_filter_mm, plan.m_TopSnaps, true, &stats);
  // Without smooth, m_BottomOffset keeps its raw scanned depths; curvedDepthRemap does not read it
  // in that mode.
  if (!settings.smooth) {
    return stats;
  }
  // This solve writes m_SolvedMask again, so in smooth mode the mask ends up describing the bottom
  // surface.
  solveCurvedOffsets(grid_box, roi, plan.m_BottomOffset, plan.m_SolvedMask, p, settings.slope,
                     settings.small_feature_filter_mm, plan.m_BottomSnaps, false);

  // Collision limit: neither surface steps more than slope_max a pixel.
  const float dz = grid_box.maxs[2] - grid_box.mins[2];
  // Turns the slope into whole depth units per pixel: 0.5 mm pixels, slope_max 1 and a box 128 mm
  // high give 0.5 * 2^24 / 128 = 65536.
  const int64_t s = int64_t(std::floor(p * settings.slope_max * double(1u << 24) / double(dz)));
  limitSlope(s, plan.m_TopDepth, nullptr, true);
  limitSlope(s, plan.m_BottomDepth, nullptr, false);

  // Lift the top offsets so that no pixel's layers run thinner than one layer.
  const double thickness = plan.thickness();
  const int64_t k = int64_t(thickness / plan.m_DepthUnitMM);
  // Both lambdas read the grids at each call, so the flow loop further down sees the top offsets
  // with the lift already added.
  const auto dtOf = [&](uint32_t x, uint32_t y) {
    return double(plan.m_TopDepth.at(x, y)) - double(plan.m_TopOffset.at(x, y));
  };
  const auto dbOf = [&](uint32_t x, uint32_t y) {
    return double(plan.m_BottomDepth.at(x, y)) - double(plan.m_BottomOffset.at(x, y));
  };
  int64_t lift = 0;
  for (uint32_t y = 0; y < w; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (!scan.occupied[size_t(x) + size_t(w) * size_t(y)]) {
        continue;
      }
      const double dt = dtOf(x, y), db = dbOf(x, y);
      if (dt >= db) {
        // Larger is lower, so dt >= db means the shifted top has sunk to the shifted bottom or
        // below it. With k = 100, dt = 500 and db = 450 the lift is 150, which brings dt to 350,
        // one layer above db.
        lift = std::max(lift, int64_t(double(k) + dt - db));
      }
    }
  }
  for (uint32_t i = 0; i < plan.m_TopOffset.size(); ++i) {
    plan.m_TopOffset[i] = uint32_t(int64_t(plan.m_TopOffset[i]) + lift);
  }

  // Flow ratios: how much a curved layer is stretched over a planar one.
  double lowest = DBL_MAX, largest = -DBL_MAX;
  bool remembered = false;
  uint32_t rx = 0, ry = 0;
  for (uint32_t y = 0; y < w; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (!scan.occupied[size_t(x) + size_t(w) * size_t(y)]) {
        continue;
      }
      const double dt = dtOf(x, y), db = dbOf(x, y);
      double ratio = 1.0;
      // Original height over shifted height: depths 1000 and 4000 with db - dt = 1500 give 3000 /
      // 1500 = 2. The test also keeps the divisor away from zero.
      if ((db - dt) * plan.m_DepthUnitMM > thickness) {
        ratio = (double(plan.m_BottomDepth.at(x, y)) - double(plan.m_TopDepth.at(x, y))) / (db - dt);
      }
      if (ratio > 10.0) {
        char text[256];
        std::snprintf(text, sizeof(text), "WARNING flow [%d %d %f %f th:%f,%f]\n", int(plan.m_TopDepth.at(x, y)),
                      int(plan.m_BottomDepth.at(x, y)), dt, db, std::fabs((db - dt) * plan.m_DepthUnitMM),
                      thickness);
        std::cerr << text;
      }
      lowest = std::min(lowest, ratio);
      if (ratio < 10.0 && ratio > largest) {
        remembered = true;
        rx = x;
        ry = y;
      }
      largest = std::max(largest, ratio);
    }
  }
  std::cerr.flush();
  std::cerr << "Flow ratios due to curving: [" << std::to_string(lowest) << "," << std::to_string(largest)
            << "]\n";
  // Without such a pixel there is nothing to align.
  if (remembered) {
    // Brings the top offset at the remembered pixel up to its bottom offset: 700 at the bottom and
    // 400 at the top give 300, while a top offset that is already larger gives 0. Adding one
    // amount to the whole grid keeps its shape.
    const int64_t f2 =
        std::max<int64_t>(0, int64_t(double(plan.m_BottomOffset.at(rx, ry)) - double(plan.m_TopOffset.at(rx, ry))));
    for (uint32_t i = 0; i < plan.m_TopOffset.size(); ++i) {
      plan.m_TopOffset[i] = uint32_t(int64_t(plan.m_TopOffset[i]) + f2);
    }
  }
  return stats;
}

void prepareCurvedSlicing(Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer, int32_t num_tiles, int32_t tile_res,
                          const t_Box &grid_box, const CurvedSlicingSettings &settings, CurvedSlicingPlan &plan)
{
  Cadmo::System::Timer timer("prepareCurvedSlicing", true);
  const uint64_t w64 = uint64_t(tile_res) * uint64_t(num_tiles);
  if (w64 > uint64_t(INT32_MAX)) {
    throw Fatal("[prepareCurvedSlicing] could not allocate enough memory for curved slicing.");
  }
  const uint32_t w = uint32_t(w64);
  CurvedSlicingScan scan;
  startCurvedGrids(plan, w, grid_box, settings.pixel_size_mm, scan);

  const float p = float(settings.pixel_size_mm);
  for (int32_t ty = 0; ty < num_tiles; ++ty) {
    for (int32_t tx = 0; tx < num_tiles; ++tx) {
      // The one buffer is reused for each tile, so its records must be scanned and unmapped before
      // the next tile is rasterised; the catch below unmaps it when the scan throws.
      staxelizeTile(buffer, CSGTreeDexelSlicer::tileBox(grid_box, tx, ty, tile_res, p), unsigned(tile_res));
      CADMO_ASSERT(int32_t(buffer->getStaxelRes()) == tile_res && "dx->getV() == tileres");
      buffer->resolveInPlace(0.001f);
      const uint32_t *words = buffer->mapRecordsToCPU();
      const DexelRecords records{words, uint64_t(buffer->recordTable().size()) / 4u, tile_res};
      try {
        scanCurvedTile(plan, records, tx, ty, tile_res, scan);
      } catch (...) {
        buffer->unmapRecordsFromCPU();
        throw;
      }
      buffer->unmapRecordsFromCPU();
    }
  }
  try {
    solveCurvedGrids(plan, scan, grid_box, settings);
  } catch (const std::bad_alloc &) {
    throw Fatal("[prepareCurvedSlicing] could not allocate enough memory for curved slicing.");
  }
  std::cerr << " done.\n";
}

// The returned function keeps both pointers, so step and plan must outlive it. It reads the tile
// position at each call and so follows the step from tile to tile.
DexelDepthRemap curvedDepthRemap(const CSGTreeDexelSlicer_Step *step, int32_t tile_res, int32_t resolution,
                                 const CurvedSlicingPlan *plan, bool smooth)
{
  (void)resolution; // kept with the remap, not used
  return [step, tile_res, resolution, plan, smooth](const Cadmo::Math::Tuple<int, 2> &pixel, uint32_t d,
                                                     bool /*last*/) -> uint32_t {
    (void)resolution;
    const int64_t gx = int64_t(pixel[0]) + int64_t(tile_res) * step->tile_x;
    const int64_t gy = int64_t(pixel[1]) + int64_t(tile_res) * step->tile_y;
    int64_t c = plan->m_TopOffset.at(gx, gy);
    if (smooth) {
      const double b = plan->m_BottomOffset.at(gx, gy);
      const uint32_t e = plan->m_BottomDepth.at(gx, gy), f = plan->m_TopDepth.at(gx, gy);
      // The weight is 0 at the bottom depth e and 1 at the top depth f. With e = 4000, f = 1000
      // and d = 2500 it is 0.5, so offsets 200 (bottom) and 600 (top) blend to 400. Equal depths
      // take the top offset, which avoids dividing by zero.
      const double wgt = e == f ? 1.0 : double(uint32_t(e - d)) / (double(e) - double(f));
      c = int64_t((1.0 - wgt) * b + wgt * double(c));
    }
    // A depth no larger than its offset stays as it is, since subtracting would give zero or wrap:
    // with c = 400, 2500 becomes 2100 and 300 stays 300.
    return int32_t(d) > int32_t(c) ? uint32_t(int64_t(d) - c) : d;
  };
}
