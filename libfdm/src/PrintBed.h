// PrintBed: the printer's bed in the integer path units of one run (grid of
// "xy_mm_per_int" mm from the processing-box corner), placed as the writer
// places the print: its rectangle and the start code's areas. What the slicer
// adds on its own (the tower, travels, supports) is kept within it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <clipper.hpp>

#include "Cadmo/Math/Tuple.h"

class MetricsFDM;

struct PrintBed
{
  using Rect = std::array<int64_t, 4>; // min x, min y, max x, max y

  // False when the run does not keep to the bed: "allow_print_beyond_bed" is
  // on, the bed has no size or the print no contour.
  bool known = false;
  // The bed, one unit in from its edges (the writer's rounding).
  Rect rect = {0, 0, 0, 0};
  // The areas the start code draws on (and the strip along the front edge
  // of "bed_start_code_front_mm"), grown outwards to whole units. Every one
  // counts on the first layer.
  std::vector<Rect> areas;

  // The bed of a print whose contour box (min x, min y, max x, max y) is
  // 'box'. A setting "bed_start_code_areas" that does not read throws its
  // Fatal.
  static PrintBed of(const MetricsFDM &metrics, const int32_t box[4]);
  // The centre of a contour box in mm from the processing-box corner: the
  // print's centre, which the writer puts at the bed's centre plus the part
  // offsets.
  static void printCentre(const int32_t box[4], float mmPerInt, float centre[2]);

  // The point moved onto the bed (unchanged when unknown or already on it).
  v2i clamp(const v2i &p) const;
  // Whether the rectangle r lies on the bed (touching its edges counts).
  bool holds(const Rect &r) const;
  // Whether the rectangle r overlaps an area (touching is no overlap).
  bool meetsArea(const Rect &r) const;
  // The contours of 'loops' whose box comes within 'distance' of where the
  // bed check refuses (past the rectangle's edges, onto an area), in their
  // order: those left out lie further in, and an offset of the loops by up to
  // 'distance' is the same there with or without them.
  void nearLimits(const ClipperLib::Paths &loops, int64_t distance, ClipperLib::Paths &near) const;
  // Whether a vertex of 'loops' lies more than 'margin' past the rectangle.
  bool beyond(const ClipperLib::Paths &loops, int64_t margin) const;
  // Whether an edge of the closed 'loops' comes within 'margin' of an area.
  bool nearArea(const ClipperLib::Paths &loops, int64_t margin) const;
  // Cuts closed outlines ('areas', even-odd) and open 'lines' to the bed
  // less 'inset' units along its edges: an outline cut keeps the cut as its
  // edge. Paths already within are left as they are.
  void clip(ClipperLib::Paths &areas, ClipperLib::Paths &lines, int64_t inset) const;
};
