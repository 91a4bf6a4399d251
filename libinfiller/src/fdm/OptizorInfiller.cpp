// OptizorInfiller: settings, the field over the box, the three sources of
// the orientation and the optimisation per brush or per layer.
#include "OptizorInfiller.h"

#include "CurvedSlicingPlan.h"
#include "EnumerableSettings.h"
#include "FDMInfillerFills.h"
#include "MetricsFDM.h"
#include "ParameterNfo.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/ImageFormat.h"
#include "Cadmo/System/File.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

using Cadmo::Errors::Fatal;

namespace {

// The plain value of a float, int or bool setting.
double plainValue(const ParameterNfo &nfo)
{
  CADMO_ASSERT(nfo.rawptr != nullptr);
  switch (nfo.type) {
  case 1:
    return double(*static_cast<const float *>(nfo.rawptr));
  case 2:
    return double(*static_cast<const int32_t *>(nfo.rawptr));
  case 3:
    return *static_cast<const bool *>(nfo.rawptr) ? 1.0 : 0.0;
  default:
    break;
  }
  throw Fatal("[OptizorInfiller] setting '%s' holds no number", nfo.name.c_str());
}

// The bounds of a float or int setting, 'lo' and 'hi' where one is missing.
void boundsOf(const ParameterNfo &nfo, double &lo, double &hi)
{
  // The caller presets lo and hi; a null bound pointer or another type code leaves them as they
  // were, which is how frequencyOf falls back to 0 and 100.
  if (nfo.type == 1) {
    if (nfo.rawptr_min != nullptr) {
      lo = double(*static_cast<const float *>(nfo.rawptr_min));
    }
    if (nfo.rawptr_max != nullptr) {
      hi = double(*static_cast<const float *>(nfo.rawptr_max));
    }
  } else if (nfo.type == 2) {
    if (nfo.rawptr_min != nullptr) {
      lo = double(*static_cast<const int32_t *>(nfo.rawptr_min));
    }
    if (nfo.rawptr_max != nullptr) {
      hi = double(*static_cast<const int32_t *>(nfo.rawptr_max));
    }
  }
}

EnumerableSettings::NfoPtr required(const MetricsFDM &metrics, const std::string &name)
{
  EnumerableSettings::NfoPtr nfo = metrics.findSettingData(name);
  if (nfo.isNull()) {
    throw Fatal("[OptizorInfiller] setting '%s' is not registered", name.c_str());
  }
  return nfo;
}

} // namespace

// The plan is borrowed: the destructor does not delete it, so it must outlive its use here. A null
// plan makes prepareInfill take the orientation from an image or the direction setting.
OptizorInfiller::OptizorInfiller(const CurvedSlicingPlan *plan) : m_CurvedPlan(plan) {}

OptizorInfiller::~OptizorInfiller() {}

const MetricsFDM &OptizorInfiller::fdmMetrics() const { return FDMInfillerFills::requireFDMMetrics(m_Metrics); }

void OptizorInfiller::setNumSlices(int) {}

void OptizorInfiller::setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                                    const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &,
                                    const Cadmo::Math::v3f &)
{
  m_BoxMin = processingCorner;
  m_BoxSize = processingSize;
}

void OptizorInfiller::releaseContext(int) {}

bool OptizorInfiller::generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &)
{
  CADMO_ASSERT(false);
  return false;
}

double OptizorInfiller::frequencyOf(double density) const
{
  double lo = 0.0, hi = 100.0;
  boundsOf(*m_Density.raw(), lo, hi);
  if (!(hi > lo)) {
    throw Fatal("[OptizorInfiller] the bounds of '%s' (%g, %g) leave no range", m_Density->name.c_str(), lo, hi);
  }
  // The larger side spans the field's [0, 1]; the borders of the stripes are
  // pi / frequency apart, so the lines lie nozzle * (hi - lo) / density apart.
  const float side = std::max(m_BoxSize[0], m_BoxSize[1]);
  // For a 200 mm side, a 0.4 mm nozzle and density 20 on a range of 0 to 100 this gives 500 * pi *
  // 0.2 = 100 pi. Borders then lie 1/100 of the side apart, 2 mm, which equals 0.4 * 100 / 20.
  return double(side / m_NozzleDiameter * float(M_PI) * float(density) / float(hi - lo));
}

// Sizes the field for a brush, then picks the orientation source in order of precedence: curved
// plan, image, direction setting. It optimises at once if neither angles nor density wait for a
// layer; otherwise m_Optimized stays false and prepareLayer does the work. Metrics and box must be
// set before.
void OptizorInfiller::prepareInfill(int brush)
{
  const MetricsFDM &mfdm = fdmMetrics();
  const std::string b = std::to_string(brush);
  // Line spacing follows the nozzle of the infill extruder, while the cell size below uses the
  // nozzle of the brush's "extruder_" setting; the two may differ.
  const int32_t infillExtruder = mfdm.getInt("infill_extruder_" + b);
  m_NozzleDiameter = mfdm.getFloat("nozzle_diameter_mm_" + std::to_string(infillExtruder));
  if (!(m_NozzleDiameter > 0.0f) || !std::isfinite(m_NozzleDiameter)) {
    throw Fatal("[OptizorInfiller::prepareInfill] the nozzle diameter of extruder %d (%g mm) must be positive",
                int(infillExtruder), double(m_NozzleDiameter));
  }
  const EnumerableSettings::NfoPtr imageField = mfdm.findSettingData("optizor_image_field_" + b);
  const std::string imageName =
      imageField.isNull() || imageField->rawptr == nullptr ? std::string()
                                                            : *static_cast<const std::string *>(imageField->rawptr);
  const EnumerableSettings::NfoPtr half = mfdm.findSettingData("optizor_image_field_half_range_" + b);
  const bool halfRange = !half.isNull() && half->rawptr != nullptr && *static_cast<const bool *>(half->rawptr);
  m_Density = required(mfdm, "infill_percentage_" + b);
  m_Theta = required(mfdm, "phasor_infill_theta_" + b);
  m_Unrestrict = required(mfdm, "optizor_restricted_infill_direction_" + b);

  // With a plan, a cell covers m_PixelsPerCell slicing pixels. Without one, a 0.4 mm nozzle and 4
  // pixels per cell give 0.4 * 4 * 0.125 = 0.2 mm.
  double cell = 0.0;
  if (m_CurvedPlan != nullptr) {
    cell = double(mfdm.xy_mm_per_pixel) * m_PixelsPerCell;
  } else {
    const int32_t extruder = mfdm.getInt("extruder_" + b);
    cell = double(mfdm.getFloat("nozzle_diameter_mm_" + std::to_string(extruder))) * m_PixelsPerCell * 0.125;
  }
  if (!(cell > 0.0) || !std::isfinite(cell)) {
    throw Fatal("[OptizorInfiller::prepareInfill] a field cell of %g mm: the cell size must be positive", cell);
  }
  const double side = double(std::max(m_BoxSize[0], m_BoxSize[1]));
  // At least one cell, even for a box narrower than half a cell.
  m_FieldSize = std::max(1, int(std::lround(side / cell)));
  // The cell is adjusted so that a whole number spans the side: 10.25 mm at 0.2 mm rounds to 51
  // cells of about 0.201 mm. A zero side keeps the nominal cell, which avoids a division by zero
  // below.
  m_CellSize = side > 0.0 ? side / m_FieldSize : cell;
  // The clamp keeps grid indices inside the square field; angleAt relies on this, as it uses
  // m_FieldSize as row stride and checks nothing.
  m_GridWidth = std::clamp(int(std::lround(double(m_BoxSize[0]) / m_CellSize)), 1, m_FieldSize);
  m_GridHeight = std::clamp(int(std::lround(double(m_BoxSize[1]) / m_CellSize)), 1, m_FieldSize);

  m_Optizor.m_Freq = frequencyOf(plainValue(*m_Density.raw()));
  std::cerr << "[optizor frequency ] " << m_Optizor.m_Freq << std::endl;
  std::cerr << "[optizor resolution] " << m_FieldSize * m_PixelsPerCell << "x" << m_FieldSize * m_PixelsPerCell
            << std::endl;

  m_Optimized = false;
  if (m_CurvedPlan != nullptr) {
    anglesFromCurvedPlan();
  } else if (!imageName.empty()) {
    anglesFromImage(imageName, halfRange);
  } else {
    // A direction that varies with height or position is unknown until a layer is given, so
    // prepareLayer sets the angles and runs the optimiser.
    if (m_Theta->isPerLayer() || m_Theta->isField()) {
      return;
    }
    m_Optizor.m_Angle = float(plainValue(*m_Theta.raw()) * M_PI / 180.0);
    m_Optizor.m_UseAngles = 0;
  }
  // A per-layer density changes the frequency, so the run waits for prepareLayer; angles already
  // set here stay in m_Optizor for it.
  if (!m_Density->isPerLayer()) {
    m_Optizor.run(m_FieldSize, m_FieldSize);
    m_Optimized = true;
  }
}

void OptizorInfiller::prepareLayer(unsigned slice, const int32_t *, float z, double thickness, int)
{
  if (m_FieldSize < 1) {
    throw Fatal("[OptizorInfiller::prepareLayer] prepareInfill must come first");
  }
  // Angles and frequency are already in place, so just the phase changes before the field is run
  // again: it advances by pi / 4 per slice, giving pi / 2 on slice 2.
  if (m_Optimized) {
    m_Optizor.m_Phase = double(slice) * M_PI / 4.0;
    m_Optizor.run(m_FieldSize, m_FieldSize);
    return;
  }
  const double density = m_Density->isPerLayer() ? EnumerableSettings::valueAtHeight(double(z), m_Density)
                                                 : plainValue(*m_Density.raw());
  m_Optizor.m_Freq = frequencyOf(density);
  if (m_Theta->isField()) {
    double lo = 0.0, hi = 1.0;
    switch (m_Theta->type) {
    case 1:
    case 2:
      boundsOf(*m_Theta.raw(), lo, hi);
      break;
    case 3:
    case 6:
    case 7:
      break;
    default:
      CADMO_ASSERT(false);
    }
    // These quantities override the setting's own bounds. A field value of 0.25 on the 0 to 360
    // range becomes 90 degrees, stored as about 1.571 radians.
    if (m_Theta->quantity == 4) {
      lo = 0.0;
      hi = 100.0;
    } else if (m_Theta->quantity == 6) {
      lo = 0.0;
      hi = 360.0;
    }
    const bool unrestrictPainted = m_Unrestrict->isField();
    // Nothing painted: every painted direction is imposed (unpainted value 0.5).
    const int unpaintedMode = 1;
    // Resets the whole square, since the loops write only the cells over the box; cells beyond a
    // shorter side keep the default entry.
    m_Optizor.m_Angles.assign(size_t(m_FieldSize) * size_t(m_FieldSize), Optizor::s_angle());
    const float h = float(double(z) + 2.0 * thickness);
    for (int j = 0; j < m_GridHeight; ++j) {
      for (int i = 0; i < m_GridWidth; ++i) {
        const Cadmo::Math::v3f p(float(cellCentreX(i)), float(cellCentreY(j)), h);
        const double v = EnumerableSettings::fieldValueAt(p, m_Theta);
        Optizor::s_angle &a = angleAt(i, j);
        a.angle = float((v * (hi - lo) + lo) * M_PI / 180.0);
        a.mode = unrestrictPainted ? (EnumerableSettings::fieldValueAt(p, m_Unrestrict) <= 0.5 ? 1 : 0)
                                   : unpaintedMode;
      }
    }
    m_Optizor.m_UseAngles = 1;
  } else if (m_Theta->isPerLayer()) {
    m_Optizor.m_Angle = float(EnumerableSettings::valueAtHeight(double(z), m_Theta) * M_PI / 180.0);
    m_Optizor.m_UseAngles = 0;
  }
  m_Optizor.run(m_FieldSize, m_FieldSize);
}

void OptizorInfiller::computeGradientField(const CurvedSlicingPlan &plan, std::vector<float> &out, double scale,
                                           int radius)
{
  const auto &h = plan.m_TopOffset;
  const int cols = int(h.xsize()), rows = int(h.ysize());
  out.assign(size_t(rows) * size_t(cols) * 2, 0.0f);
  if (rows == 0 || cols == 0) {
    return;
  }
  const double cell = plan.m_PixelSizeMM;
  auto at = [&](int c, int r) {
    // Widened to 64 bits before subtracting, so a falling surface gives a negative difference.
    return int64_t(h.at(std::clamp(c, 0, cols - 1), std::clamp(r, 0, rows - 1)));
  };
  std::vector<float> raw(out.size());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const size_t k = (size_t(r) * size_t(cols) + size_t(c)) * 2;
      // Central difference: neighbours 0.2 mm apart in height with 0.5 mm cells give a slope of
      // 0.2 / 1.0 = 0.2. Entries are interleaved, x slope then y slope.
      raw[k] = float(double(at(c + 1, r) - at(c - 1, r)) * scale / (2.0 * cell));
      raw[k + 1] = float(double(at(c, r + 1) - at(c, r - 1)) * scale / (2.0 * cell));
    }
  }
  if (radius <= 0) {
    out = raw;
    return;
  }
  // Clamped indices repeat edge cells, so the window has the same number of samples everywhere,
  // 121 for radius 5. The filter reads raw and writes out, so smoothed values do not feed back
  // into it.
  const float n = float((2 * radius + 1) * (2 * radius + 1));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      float sx = 0.0f, sy = 0.0f;
      for (int dr = -radius; dr <= radius; ++dr) {
        for (int dc = -radius; dc <= radius; ++dc) {
          const size_t k = (size_t(std::clamp(r + dr, 0, rows - 1)) * size_t(cols) +
                            size_t(std::clamp(c + dc, 0, cols - 1))) * 2;
          sx += raw[k];
          sy += raw[k + 1];
        }
      }
      const size_t k = (size_t(r) * size_t(cols) + size_t(c)) * 2;
      out[k] = sx / n;
      out[k + 1] = sy / n;
    }
  }
}

void OptizorInfiller::anglesFromCurvedPlan()
{
  const CurvedSlicingPlan &plan = *m_CurvedPlan;
  const MetricsFDM &mfdm = fdmMetrics();
  std::vector<float> gradient;
  // Heights count in steps of 2^-24 of the box height: 8388608 in a 100 mm box is 50 mm.
  computeGradientField(plan, gradient, double(m_BoxSize[2]) * std::ldexp(1.0, -24), 5);
  m_Optizor.m_Angles.assign(size_t(m_FieldSize) * size_t(m_FieldSize), Optizor::s_angle());
  const auto &mask = plan.m_SolvedMask;
  const int cols = int(mask.xsize()), rows = int(mask.ysize());
  const double xyAngle = double(mfdm.curved_slicing_xy_angle);
  const bool boundaryOnly = mfdm.curved_boundary_constraint_only;
  // Mask and heights share one cell index, so their sizes must match; if they differ, the angles
  // keep their default entries.
  if (cols > 0 && rows > 0 && plan.m_PixelSizeMM > 0.0 && int(plan.m_TopOffset.xsize()) == cols &&
      int(plan.m_TopOffset.ysize()) == rows) {
    auto maskAt = [&](int c, int r) { return mask.at(std::clamp(c, 0, cols - 1), std::clamp(r, 0, rows - 1)); };
    for (int j = 0; j < m_GridHeight; ++j) {
      for (int i = 0; i < m_GridWidth; ++i) {
        const int gx = int((cellCentreX(i) - double(plan.m_GridOrigin[0])) / plan.m_PixelSizeMM);
        const int gy = int((cellCentreY(j) - double(plan.m_GridOrigin[1])) / plan.m_PixelSizeMM);
        if (maskAt(gx, gy) == 0) {
          continue;
        }
        const size_t k = (size_t(std::clamp(gy, 0, rows - 1)) * size_t(cols) + size_t(std::clamp(gx, 0, cols - 1))) * 2;
        const double g_x = gradient[k], g_y = gradient[k + 1];
        // The horizontal part of the surface normal (-gx, -gy, 1) / len points downhill. A slope
        // of (0, 1) gives nz of about 0.707 and a direction of -90 degrees before xyAngle is
        // added.
        const double len = std::sqrt(g_x * g_x + g_y * g_y + 1.0);
        double mx = -g_x / len, my = -g_y / len;
        const double nz = 1.0 / len;
        const double ml = std::sqrt(mx * mx + my * my);
        // On a flat spot the direction is undefined; zeroing it avoids dividing by almost nothing,
        // and atan2 of two zeros then adds no tilt direction of its own.
        if (ml > 1e-9) {
          mx /= ml;
          my /= ml;
        } else {
          mx = my = 0.0;
        }
        bool nearBorder = false;
        // Looks for an unsolved cell among the 7 x 7 plan cells around. Indices are clamped, so
        // the edge of the grid alone does not count as a border.
        for (int dr = -3; dr <= 3 && !nearBorder; ++dr) {
          for (int dc = -3; dc <= 3; ++dc) {
            if (maskAt(gx + dc, gy + dr) == 0) {
              nearBorder = true;
              break;
            }
          }
        }
        Optizor::s_angle &a = angleAt(i, j);
        a.angle = float(std::atan2(my, mx) + xyAngle * M_PI / 180.0);
        // Order matters: a border cell gets its constraint even where the surface is nearly flat.
        // Away from borders, nz above 0.995 means a tilt under about 5.7 degrees and gives mode 0;
        // steeper cells take mode 1 just where column and row are both multiples of 16, unless
        // boundaryOnly is set.
        if (nearBorder) {
          a.mode = xyAngle > 0.0 ? 1 : 3;
        } else if (std::fabs(nz) > 0.995) {
          a.mode = 0;
        } else if (!boundaryOnly && i % 16 == 0 && j % 16 == 0) {
          a.mode = 1;
        } else {
          a.mode = 0;
        }
      }
    }
  }
  m_Optizor.m_UseAngles = 1;
}

void OptizorInfiller::anglesFromImage(const std::string &name, bool halfRange)
{
  if (!Cadmo::System::File::exists(name.c_str())) {
    throw Fatal("[OptizorInfiller::prepareInfill] image '%s' does not exist!", name.c_str());
  }
  m_Optizor.m_Angles.assign(size_t(m_FieldSize) * size_t(m_FieldSize), Optizor::s_angle());
  std::unique_ptr<Cadmo::Image::Image> image(Cadmo::Image::loadImage(name.c_str()));
  const auto *rgba = dynamic_cast<const Cadmo::Image::ImageRGBA *>(image.get());
  const auto *rgb = dynamic_cast<const Cadmo::Image::ImageRGB *>(image.get());
  // A null image would fail both casts and end here as well.
  if (rgba == nullptr && rgb == nullptr) {
    throw Fatal("[OptizorInfiller::prepareInfill] image '%s' must be RGB with alpha channel optional", name.c_str());
  }
  const int iw = int(image->w()), ih = int(image->h());
  const int W = m_GridWidth, H = m_GridHeight;
  const double k = halfRange ? 2.0 : 1.0;
  for (int j = 0; j < H; ++j) {
    for (int i = 0; i < W; ++i) {
      double u = 0.0, v = 0.0;
      // Fits the image to the grid's width, keeping its proportions and centring it: 200 x 100
      // pixels on a 100 x 100 grid give hn = 50 and off = 25. Rows outside keep the default entry.
      // v falls as j grows, so image row 0 lies at the high y end. The other branch does the same
      // by height.
      if (iw > ih) {
        const int hn = int(int64_t(W) * ih / iw), off = (H - hn) / 2;
        if (j < off || j > (H + hn) / 2 || hn <= 0) {
          continue;
        }
        u = double(i) / W;
        v = double(H - off - j) / hn;
      } else {
        const int wn = int(int64_t(H) * iw / ih), off = (W - wn) / 2;
        if (i < off || i > (W + wn) / 2 || wn <= 0) {
          continue;
        }
        u = double(i - off) / wn;
        v = double(H - j) / H;
      }
      // u and v can reach 1.0, for example v at j = off, so the clamp holds the index on the last
      // pixel.
      const int px = std::clamp(int(u * iw), 0, iw - 1), py = std::clamp(int(v * ih), 0, ih - 1);
      int r, g, b, alpha = 255;
      if (rgba != nullptr) {
        const auto &p = rgba->pixel(px, py);
        r = p[0], g = p[1], b = p[2], alpha = p[3];
      } else {
        const auto &p = rgb->pixel(px, py);
        r = p[0], g = p[1], b = p[2];
      }
      Optizor::s_angle &a = angleAt(i, j);
      // The mean of the three channels spans half a turn, or a quarter turn with halfRange: 51
      // becomes 36 or 18 degrees.
      a.angle = float(double(r + g + b) / 3.0 * M_PI / k / 255.0);
      // Alpha of 128 or more gives mode 1; an image without alpha counts as opaque.
      a.mode = double(alpha) / 255.0 >= 0.5 ? 1 : 0;
    }
  }
  m_Optizor.m_UseAngles = 1;
}
