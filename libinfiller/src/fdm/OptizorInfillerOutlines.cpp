// OptizorInfiller: the outlines of a layer, traced from the stripes of the
// optimised field, clipped to the layer, with a flow ratio per vertex from
// the line-density image.
#include "OptizorInfiller.h"

#include "InfillClipping.h"
#include "MetricsFDM.h"
#include "PathToolsSplit.h"
#include "geometry/CellularMap.h"

#include "Cadmo/Errors/Assert.h"

#include <algorithm>
#include <cmath>

float OptizorInfiller::estimateLineDensity(int px, int py, const Cadmo::Image::ImageRGBA &image)
{
  const int w = int(image.w()), h = int(image.h());
  int count = 0, saturated = 0;
  double sum = 0.0;
  for (int y = py - 7; y <= py + 7; ++y) {
    for (int x = px - 7; x <= px + 7; ++x) {
      // Skipping the outermost pixels also keeps the index inside the image, wherever px and py
      // lie.
      if (x <= 0 || x >= w - 1 || y <= 0 || y >= h - 1) {
        continue;
      }
      const int v = image.pixels()[size_t(x) + size_t(y) * size_t(w)][0];
      if (v == 0) {
        continue;
      }
      ++count;
      sum += v;
      saturated += v == 255;
    }
  }
  if (count == 0) {
    return 1.0f;
  }
  const double f = saturated >= 15 ? 1.5 : 1.0;
  // A full window of 255 gives 1.5 * 255 / 127, about 3.01; a mean of 127 with fewer than 15
  // saturated pixels gives 1.0.
  return float(f * sum / count / 127.0);
}

bool OptizorInfiller::generateWithAttributes(unsigned, float, double, int brush, const ClipperLib::Paths &surfaces,
                                             OutlineGroups &groups, VertexAttributes &attributes)
{
  const MetricsFDM &mfdm = fdmMetrics();
  if (m_Optizor.m_OptimizationLevels.empty()) {
    throw Cadmo::Errors::Fatal("[OptizorInfiller] no optimised field: prepareLayer must come first");
  }
  const int w = int(m_FieldSize * m_PixelsPerCell), h = int(m_FieldSize * m_PixelsPerCell);
  const Optizor::ImagePtr stripes = m_Optizor.renderStripes(w, h);
  std::vector<int32_t> labels(size_t(w) * size_t(h));
  for (size_t k = 0; k < labels.size(); ++k) {
    const auto &p = stripes->pixels()[k];
    // Packs the four bytes into one label, so two pixels share a label just when all four match:
    // (1, 2, 0, 0) becomes 513. Shifting unsigned values keeps a high fourth byte from overflowing
    // a signed int.
    labels[k] = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
  }
  const Optizor::ImagePtr density = m_Optizor.renderDistortion(w, h);

  const double u = double(mmPerUnit());
  const float s = float(m_CellSize / m_PixelsPerCell);
  // Outline units per pixel: a 0.2 mm cell of 4 pixels at 0.001 mm per unit gives 50. Points are
  // not offset by m_BoxMin, since outlines are measured from the box corner.
  const float scale = float(double(s) / u);
  auto toPoint = [&](int x, int y) {
    return ClipperLib::IntPoint(ClipperLib::cInt(std::lround(float(x) * scale)),
                                ClipperLib::cInt(std::lround(float(y) * scale)), 0);
  };
  CellularMap map;
  map.compute(labels.data(), w, h);
  ClipperLib::Paths borders;
  // Entry 0 is the map's placeholder; merged chains have no step left.
  for (size_t k = 1; k < map.m_Paths.size(); ++k) {
    const CellularMap::Path &chain = map.m_Paths[k];
    if (chain.edges.empty()) {
      continue;
    }
    ClipperLib::Path line;
    line.reserve(chain.edges.size() + 1);
    Cadmo::Math::v2i at = chain.start;
    line.push_back(toPoint(at[0], at[1]));
    for (uint8_t code : chain.edges) {
      at = at + CellularMap::edgeVector(code);
      line.push_back(toPoint(at[0], at[1]));
    }
    borders.push_back(std::move(line));
  }
  ClipperLib::Paths outlines;
  clipLinesToSurfaces(borders, surfaces, outlines);
  if (m_CurvedPlan != nullptr) {
    // With a 0.4 mm nozzle, clipped pieces under 0.8 mm are dropped; lengths are summed in units
    // and compared in mm.
    const double shortest = 2.0 * double(infillNozzleDiameter(brush));
    auto tooShort = [&](const ClipperLib::Path &path) {
      double length = 0.0;
      for (size_t k = 1; k < path.size(); ++k) {
        length += std::hypot(double(path[k].X - path[k - 1].X), double(path[k].Y - path[k - 1].Y));
      }
      return length * u < shortest;
    };
    outlines.erase(std::remove_if(outlines.begin(), outlines.end(), tooShort), outlines.end());
  }
  // Returns before anything is pushed: an empty layer is a success and leaves groups and
  // attributes in step.
  if (outlines.empty()) {
    return true;
  }
  const double magic = double(mfdm.curved_magic_number) / 127.0;
  std::vector<std::vector<float>> ratios(outlines.size());
  const double toPixel = u * m_PixelsPerCell / m_CellSize;
  for (size_t k = 0; k < outlines.size(); ++k) {
    ratios[k].reserve(outlines[k].size());
    for (const ClipperLib::IntPoint &p : outlines[k]) {
      const int px = int(double(p.X) * toPixel), py = int(double(p.Y) * toPixel);
      const double d = double(estimateLineDensity(px, py, *density));
      // With curved_magic_number at 127, a density of 1 keeps the full flow and 2 gives 1 / 1.5,
      // about 0.67. The clamp holds the ratio between 0.01 and 2.0.
      ratios[k].push_back(float(std::clamp(1.0 / ((d - magic) * 0.5 + 1.0), 0.01, 2.0)));
    }
  }
  // Runs after the ratios are computed, so densities are sampled at the traced vertices, and takes
  // the ratios along with the points. Its limits, 1.5 and 100 pixels, are converted to outline
  // units.
  PathTools::simplifyPolylines(outlines, ratios, 1.5f * scale, 100.0f * scale);
  groups.push_back(std::move(outlines));
  attributes.push_back(std::move(ratios));
  return true;
}
