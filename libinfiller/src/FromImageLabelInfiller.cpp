/*
 * Turns the colour borders of an image into infill lines that repeat over the processing box.
 * prepareInfill does the costly work once: it labels pixels by colour, traces and simplifies the
 * borders, and appends a group of shifted copies to m_Prepared. generate only copies the prepared
 * groups and moves them to fit the surfaces it is given. setParameters must run before
 * prepareInfill, because the box size decides how many tiles are made.
 */
#include "FromImageLabelInfiller.h"

#include "MetricsAM.h"
#include "geometry/CellularMap.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/Contour.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/System/File.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

using Cadmo::Errors::Fatal;

namespace {

// Points of one prepared group at most; a tile of a few pixels of a
// thousandth of a millimetre over a large box would need billions.
constexpr double MaxTiledPoints = 5.0e7;

// Nearest integer, halves away from zero.
ClipperLib::cInt roundAway(double v)
{
  return ClipperLib::cInt(std::llround(v));
}

} // namespace

FromImageLabelInfiller::FromImageLabelInfiller(const std::string &folder) : m_ImagePath(folder + "/cells.png")
{
  if (!Cadmo::System::File::exists(m_ImagePath)) {
    // The folder is an argument, never a format.
    throw Fatal("Custom infiller image file 'cells.png' not found in %s", folder.c_str());
  }
}

FromImageLabelInfiller::~FromImageLabelInfiller() = default;

void FromImageLabelInfiller::setNumSlices(int numSlices)
{
  m_NumSlices = numSlices;
}

// Only the size is kept; the corner is not needed because tile points are counted from it.
void FromImageLabelInfiller::setParameters(const Cadmo::Math::v3f & /*processingCorner*/,
                                           const Cadmo::Math::v3f &processingSize,
                                           const Cadmo::Math::v3f & /*tightCorner*/,
                                           const Cadmo::Math::v3f & /*tightSize*/,
                                           const Cadmo::Math::v3f & /*contoursCorner*/,
                                           const Cadmo::Math::v3f & /*contoursSize*/)
{
  m_BoxWidth = processingSize[0];
  m_BoxHeight = processingSize[1];
}

void FromImageLabelInfiller::prepareInfill(int brush)
{
  const std::string suffix = "_" + std::to_string(brush);
  float p = m_Metrics->getFloat("labeling_mm_per_pixel" + suffix);
  const double u = double(mmPerUnit());
  const double ox = double(m_Metrics->getFloat("labeling_x_offset_mm" + suffix));
  const double oy = double(m_Metrics->getFloat("labeling_y_offset_mm" + suffix));
  // The negated comparison also rejects NaN, which would otherwise reach the divisions by the tile
  // size.
  if (!(p > 0.0f) || !std::isfinite(p)) {
    throw Fatal("[FromImageLabelInfiller] labeling_mm_per_pixel%s is %g mm; an image tile needs a positive pixel "
                "size",
                suffix.c_str(), double(p));
  }

  std::unique_ptr<Cadmo::Image::ImageRGB> image;
  try {
    image.reset(Cadmo::Image::loadImage<Cadmo::Image::ImageRGB>(m_ImagePath.c_str()));
  } catch (const Fatal &) {
    std::cerr << "[CustomInfiller] an error ocurred processing image '" << m_ImagePath << "'" << std::endl;
    throw;
  }
  int w = int(image->w()), h = int(image->h());
  std::vector<int32_t> labels;
  // An empty image is replaced by a 64 x 64 tile of one label with 1 mm pixels, which keeps the
  // tile size above zero.
  if (w == 0 || h == 0) {
    w = h = 64;
    labels.assign(size_t(w) * size_t(h), 0);
    p = 1.0f;
  } else {
    labels.resize(size_t(w) * size_t(h));
    const auto *px = image->pixels();
    for (size_t k = 0; k < labels.size(); ++k) {
      labels[k] = labelOf(px[k][0], px[k][1], px[k][2]);
    }
  }
  // The labels now hold all that tracing needs, so the pixels are freed before the tiling takes
  // its memory.
  image.reset();

  // Borders in integer units, from the tile's corner.
  CellularMap map;
  map.compute(labels.data(), w, h);
  const double scale = double(p) / u;
  // The tolerance is 1.414 pixels, just under a pixel's diagonal, in integer units.
  const float tolerance = float(double(p) * 1.414 / u);
  ClipperLib::Paths tile;
  std::vector<v2i> polyline, kept;
  // Path 0 is left out, and a chain without edges is skipped since it would be a lone point.
  for (size_t k = 1; k < map.m_Paths.size(); ++k) {
    const CellularMap::Path &chain = map.m_Paths[k];
    if (chain.edges.empty()) {
      continue;
    }
    polyline.clear();
    v2i at = chain.start;
    polyline.push_back(v2i(int32_t(roundAway(at[0] * scale)), int32_t(roundAway(at[1] * scale))));
    for (uint8_t code : chain.edges) {
      at = at + CellularMap::edgeVector(code);
      // Rounding starts from the whole pixel position each time, so errors do not add up: at 33.3
      // units per pixel, three steps give 100, not 3 x 33 = 99.
      polyline.push_back(v2i(int32_t(roundAway(at[0] * scale)), int32_t(roundAway(at[1] * scale))));
    }
    Cadmo::Geometry::Contour::simplifyPolyline(polyline, kept, tolerance);
    ClipperLib::Path path;
    path.reserve(kept.size());
    for (const v2i &q : kept) {
      path.emplace_back(q[0], q[1], 0);
    }
    tile.push_back(std::move(path));
  }

  // Tiles over the box, shifted back by the phase of the offsets.
  // Single precision, as the settings hold them: 100 pixels of 0.01 mm make a
  // tile of exactly 1 mm.
  const double tw = double(float(w) * p), th = double(float(h) * p);
  // The extra tile makes up for the shift back by the phase. A 10 mm box with 3 mm tiles takes 4 +
  // 1 = 5; with a phase of 1 mm they run from -1 to 14 mm.
  const double nx = std::ceil(double(m_BoxWidth) / tw) + 1.0, ny = std::ceil(double(m_BoxHeight) / th) + 1.0;
  size_t tilePoints = 0;
  for (const ClipperLib::Path &path : tile) {
    tilePoints += path.size();
  }
  // Checked in double before the counts become integers and memory is reserved; the negated form
  // also catches NaN.
  if (!(nx * ny * double(tilePoints) <= MaxTiledPoints)) {
    throw Fatal("[FromImageLabelInfiller] tiling '%s' at labeling_mm_per_pixel%s = %g mm over a %g x %g mm box "
                "needs %.0f x %.0f tiles of %zu points: use larger pixels",
                m_ImagePath.c_str(), suffix.c_str(), double(p), double(m_BoxWidth), double(m_BoxHeight), nx, ny,
                tilePoints);
  }
  // Whole tiles are dropped from the offset: 7 mm with 3 mm tiles leaves 1 mm.
  const double px = ox - std::trunc(ox / tw) * tw, py = oy - std::trunc(oy / th) * th;
  ClipperLib::Paths group;
  group.reserve(size_t(nx * ny) * tile.size());
  for (int i = 0; i < int(ny); ++i) {
    // Each shift is computed from the tile index, so truncation errors do not build up from row to
    // row, and one integer shift per tile keeps its shape.
    const ClipperLib::cInt dy = ClipperLib::cInt(std::trunc((double(i) * th - py) / u));
    for (int j = 0; j < int(nx); ++j) {
      const ClipperLib::cInt dx = ClipperLib::cInt(std::trunc((double(j) * tw - px) / u));
      for (const ClipperLib::Path &path : tile) {
        ClipperLib::Path moved(path);
        for (ClipperLib::IntPoint &q : moved) {
          q.X += dx;
          q.Y += dy;
        }
        group.push_back(std::move(moved));
      }
    }
  }
  // Groups accumulate over calls, and releaseContext leaves them in place.
  m_Prepared.push_back(std::move(group));
}

void FromImageLabelInfiller::releaseContext(int /*brush*/) {}

void FromImageLabelInfiller::prepareLayer(unsigned /*slice*/, const int32_t * /*contoursRect*/, float /*z*/,
                                          double /*thickness*/, int /*brush*/)
{
}

bool FromImageLabelInfiller::generate(unsigned /*slice*/, float /*z*/, double /*thickness*/, int brush,
                                      const ClipperLib::Paths &surfaces, OutlineGroups &groups)
{
  // Replaces whatever the caller passed in. The copy is what gets moved, so m_Prepared stays fit
  // for the next layer.
  groups = m_Prepared;
  constexpr ClipperLib::cInt none = std::numeric_limits<ClipperLib::cInt>::max();
  ClipperLib::cInt ax = none, ay = none, gx = none, gy = none;
  for (const ClipperLib::Path &path : surfaces) {
    for (const ClipperLib::IntPoint &q : path) {
      ax = std::min(ax, q.X);
      ay = std::min(ay, q.Y);
    }
  }
  for (const ClipperLib::Paths &group : groups) {
    for (const ClipperLib::Path &path : group) {
      for (const ClipperLib::IntPoint &q : path) {
        gx = std::min(gx, q.X);
        gy = std::min(gy, q.Y);
      }
    }
  }
  // No surface or no line: nothing to place.
  if (ax == none || gx == none) {
    return true;
  }
  const std::string suffix = "_" + std::to_string(brush);
  const double u = double(mmPerUnit());
  // The nozzle is rounded to whole units before halving, and the half is truncated: 401 units give
  // 200.
  const ClipperLib::cInt half = ClipperLib::cInt(std::trunc(0.5 * double(roundAway(double(infillNozzleDiameter(brush)) / u))));
  const ClipperLib::cInt kx = ClipperLib::cInt(std::trunc(double(m_Metrics->getFloat("labeling_x_offset_mm" + suffix)) / u));
  const ClipperLib::cInt ky = ClipperLib::cInt(std::trunc(double(m_Metrics->getFloat("labeling_y_offset_mm" + suffix)) / u));
  // Subtracting mx puts the pattern's minimum at ax + half - kx. With gx = -30, kx = 10, ax = 500
  // and half = 200, mx is -720 and the minimum lands at 690. One shift serves all groups, so they
  // stay aligned with each other.
  const ClipperLib::cInt mx = gx + kx - ax - half, my = gy + ky - ay - half;
  for (ClipperLib::Paths &group : groups) {
    for (ClipperLib::Path &path : group) {
      for (ClipperLib::IntPoint &q : path) {
        q.X -= mx;
        q.Y -= my;
      }
    }
  }
  return true;
}
