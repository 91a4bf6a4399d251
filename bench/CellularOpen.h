// The cellular infillers' layer phases opened up for the benchmarks, and an
// infiller prepared over one square slice (mm; the square's corner at the
// origin, its surface in 0.001 mm units).
#pragma once

#include <memory>
#include <utility>

#include <benchmark/benchmark.h>
#include <clipper.hpp>

#include "MetricsFDM.h"
#include "gl/CellularInfiller.h"

template <class T_Kind> class OpenCellular : public T_Kind
{
public:
  template <class... T_Args> explicit OpenCellular(T_Args &&...args) : T_Kind(std::forward<T_Args>(args)...) {}
  using CellularInfiller::clipBorders;
  using CellularInfiller::drawPass;
  using CellularInfiller::layerPicture;
  using CellularInfiller::traceBorders;
};

struct PreparedCellular
{
  std::unique_ptr<MetricsFDM> metrics;
  std::unique_ptr<CellularInfiller> kind;
  ClipperLib::Paths surfaces;
  CellularInfiller::Picture picture;

  template <class T> T &as() { return static_cast<T &>(*kind); }

  // Hands the metrics to the infiller and prepares it for one slice of a
  // side x side x 10 mm box; the surface is the square, 10 units short.
  void prepareSquare(float side)
  {
    kind->setMetrics(metrics.get());
    kind->setNumSlices(1);
    const Cadmo::Math::v3f corner(0, 0, 0), size(side, side, 10);
    kind->setParameters(corner, size, corner, size, corner, size);
    kind->prepareInfill(0);
    const ClipperLib::cInt s = ClipperLib::cInt(side * 1000.0f) - 10;
    surfaces = {{ClipperLib::IntPoint(0, 0), ClipperLib::IntPoint(s, 0), ClipperLib::IntPoint(s, s),
                 ClipperLib::IntPoint(0, s)}};
  }

  // Times generating the slice's infill with the given spacing (mm) and
  // counts its lines; releases the infiller's context afterwards.
  void timeLayers(benchmark::State &state, float spacing)
  {
    size_t lines = 0;
    for (auto _ : state) {
      Infiller::OutlineGroups groups;
      kind->generate(0, spacing, 0.2, 0, surfaces, groups);
      lines = 0;
      for (const auto &g : groups) {
        lines += g.size();
      }
      benchmark::DoNotOptimize(groups);
    }
    state.counters["lines"] = double(lines);
    kind->releaseContext(0);
  }
};
