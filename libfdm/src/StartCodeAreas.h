// StartCodeAreas: the rectangles a printer's start code draws on the bed (a
// purge line, a blob), in machine millimetres from the bed's front-left
// corner, each with the height (mm above the bed) that what is left there
// reaches. The text form is that of the setting "bed_start_code_areas".
#pragma once

#include <string>
#include <vector>

struct StartCodeArea
{
  double xMin = 0.0, yMin = 0.0, xMax = 0.0, yMax = 0.0;
  double z = 0.0;

  // The segment (x0, y0)-(x1, y1), widened by 'margin' on every side (half
  // the bead), overlaps the area (touching its edge is no overlap).
  bool reachedBy(double x0, double y0, double x1, double y1, double margin) const;
  // "x 4-106 mm, y 4-6 mm, drawn at z 0.3 mm".
  std::string describe() const;
};

// Reads "x_min y_min x_max y_max z; ..." (numbers separated by blanks, areas by
// ";"; blank text: no area). Throws Cadmo::Errors::Fatal naming the setting and
// the piece that is not five finite numbers with x_min < x_max, y_min < y_max
// and z > 0.
std::vector<StartCodeArea> parseStartCodeAreas(const std::string &text);

// A length in mm for the bed check's messages, to a hundredth ("0.3", "106").
std::string millimetresText(double mm);
