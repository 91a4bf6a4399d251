// StartCodeAreas: reading the setting's text and the overlap of a bead with an
// area.
#include "StartCodeAreas.h"

#include <algorithm>
#include <cmath>

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/Errors/Fatal.h"
#include "SettingsTextFormat.h"

namespace {

// Turns the text of the start code setting into checked rectangles and tells whether a widened
// segment overlaps one. parseStartCodeAreas cuts the text at each ';' and hands the trimmed pieces
// to readArea, which returns a filled area or leaves through refuse, so a caller gets the whole
// list or an exception. The methods of StartCodeArea then work on a single area and keep no state
// between calls.
std::string trimmed(const std::string &text)
{
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    return std::string();
  }
  const size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

[[noreturn]] void refuse(const std::string &piece)
{
  throw Cadmo::Errors::Fatal("The setting 'bed_start_code_areas' holds '%s': each area is five numbers "
                             "'x_min y_min x_max y_max z' (mm, from the bed's front-left corner; z the height "
                             "what is left there reaches), with x_min < x_max, y_min < y_max and z > 0, areas separated by ';'",
                             piece.c_str());
}

StartCodeArea readArea(const std::string &piece)
{
  double v[5];
  const char *p = piece.c_str();
  const char *end = p + piece.size();
  for (double &value : v) {
    const char *next = Cadmo::CppHelpers::readNumber(p, end, value);
    // The character after a number must be a blank or the piece's end, so '5mm' is refused rather
    // than read as 5.
    if (next == p || !std::isfinite(value) || (next < end && *next != ' ' && *next != '\t')) {
      refuse(piece);
    }
    p = next;
  }
  // Anything left after the fifth number, such as a sixth one, is refused too.
  if (!trimmed(std::string(p, end)).empty()) {
    refuse(piece);
  }
  StartCodeArea a;
  a.xMin = v[0];
  a.yMin = v[1];
  a.xMax = v[2];
  a.yMax = v[3];
  a.z = v[4];
  if (!(a.xMin < a.xMax) || !(a.yMin < a.yMax) || !(a.z > 0.0)) {
    refuse(piece);
  }
  return a;
}

} // namespace

std::vector<StartCodeArea> parseStartCodeAreas(const std::string &text)
{
  std::vector<StartCodeArea> areas;
  // Only a wholly blank text means no areas; a blank piece, as after a trailing ';', goes to
  // readArea and is refused.
  if (trimmed(text).empty()) {
    return areas;
  }
  size_t begin = 0;
  for (;;) {
    const size_t stop = text.find(';', begin);
    const size_t length = stop == std::string::npos ? std::string::npos : stop - begin;
    const std::string piece = trimmed(text.substr(begin, length));
    areas.push_back(readArea(piece));
    if (stop == std::string::npos) {
      return areas;
    }
    begin = stop + 1;
  }
}

std::string millimetresText(double mm) { return SettingsTextFormat::g(std::round(mm * 100.0) / 100.0); }

bool StartCodeArea::reachedBy(double x0, double y0, double x1, double y1, double margin) const
{
  // The segment clipped against the widened rectangle (Liang-Barsky): some
  // part of it lies strictly inside.
  const double lo[2] = {xMin - margin, yMin - margin};
  const double hi[2] = {xMax + margin, yMax + margin};
  const double a[2] = {x0, y0};
  const double d[2] = {x1 - x0, y1 - y0};
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 2; ++k) {
    // Parallel to this axis there is nothing to divide by: the fixed coordinate must lie strictly
    // between the bounds.
    if (d[k] == 0.0) {
      if (!(a[k] > lo[k] && a[k] < hi[k])) {
        return false;
      }
      continue;
    }
    // For x 4-106, margin 0.5 and a segment from x 0 to 10, the bounds 3.5 and 106.5 give 0.35 and
    // 10.65, so the stretch inside is 0.35 to 1.
    double ta = (lo[k] - a[k]) / d[k];
    double tb = (hi[k] - a[k]) / d[k];
    // A segment running towards smaller coordinates meets the upper bound first.
    if (ta > tb) {
      std::swap(ta, tb);
    }
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  // A point was settled by the test of each axis; a segment needs a stretch
  // of positive length inside.
  return (d[0] == 0.0 && d[1] == 0.0) || t0 < t1;
}

std::string StartCodeArea::describe() const
{
  return "x " + millimetresText(xMin) + "-" + millimetresText(xMax) + " mm, y " + millimetresText(yMin) + "-" +
         millimetresText(yMax) + " mm, drawn at z " + millimetresText(z) + " mm";
}
