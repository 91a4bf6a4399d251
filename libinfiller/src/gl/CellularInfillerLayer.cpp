// The layer generation of the cellular infillers: picture, draw, read-back,
// border tracing, clipping and simplification.
#include "gl/CellularInfiller.h"

#include "InfillClipping.h"
#include "MetricsAM.h"
#include "geometry/CellularMap.h"
#include "geometry/Geom2D.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/Geometry/Contour.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using Cadmo::Errors::Fatal;
using Cadmo::GLHelpers::Viewport;
using Cadmo::Math::v2f;
using Cadmo::Math::v3f;
using Cadmo::Math::v4b;

namespace {

// Percentages below this get no cellular infill.
constexpr double MinimumPercentage = 5.0;
// The key is looked up exactly as spelled here, and error messages print it the same way.
const char *const MultiplierSetting = "celullar_infill_sampling_quality_multiplier";

using Target = Cadmo::GPUTex::RenderTarget2D<v4b>;

// Restores what one pass changes, on every exit: the program is released,
// the render target unbound and freed, the viewport restored.
class PassScope
{
public:
  // Reads the current viewport, so it must be constructed before the pass applies its own.
  explicit PassScope(CellularInfillerProgram &program) : m_Saved(Viewport::current()), m_Program(program) {}
  ~PassScope()
  {
    // On the normal path drawPass has already ended the program; it is still active only when
    // something threw between begin and end.
    if (m_Program.shader().isActive()) {
      m_Program.end();
    }
    releaseTarget();
    Viewport::apply(m_Saved);
  }
  PassScope(const PassScope &) = delete;
  PassScope &operator=(const PassScope &) = delete;

  // May be called twice: drawPass frees the target early, and the destructor then finds nothing
  // left to do.
  void releaseTarget()
  {
    if (m_Target) {
      m_Target->unbind();
      m_Target.reset();
    }
  }

  std::unique_ptr<Target> m_Target;

private:
  Viewport m_Saved;
  CellularInfillerProgram &m_Program;
};

// The picture is both a texture and a viewport, so the smallest limit counts: a texture limit of
// 16384 with a 32768 x 32768 viewport gives 16384. Needs a current GL context.
int largestPicture()
{
  GLint texture = 0, viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  return std::min({int(texture), int(viewport[0]), int(viewport[1])});
}

} // namespace

// Boxes the surface points in integer units, converts the box to mm and derives the pixel side
// from the nozzle of the brush's extruder. When it returns false the picture has not been filled
// in.
bool CellularInfiller::layerPicture(int brush, const ClipperLib::Paths &surfaces, Picture &pic) const
{
  CADMO_ASSERT(m_Metrics != nullptr);
  float minX = std::numeric_limits<float>::max(), minY = minX;
  float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
  for (const ClipperLib::Path &path : surfaces) {
    for (const ClipperLib::IntPoint &p : path) {
      minX = std::min(minX, float(p.X));
      minY = std::min(minY, float(p.Y));
      maxX = std::max(maxX, float(p.X));
      maxY = std::max(maxY, float(p.Y));
    }
  }
  // With no point at all the bounds keep their inverted start values; a single point already makes
  // them equal.
  if (minX > maxX) {
    return false;
  }
  const float u = mmPerUnit();
  // With the corner at 10 mm and 0.001 mm per unit, points from 2000 to 7000 give x0 = 12 and a
  // width of 5.
  pic.x0 = m_Corner[0] + minX * u;
  pic.y0 = m_Corner[1] + minY * u;
  pic.width = (m_Corner[0] + maxX * u) - pic.x0;
  pic.height = (m_Corner[1] + maxY * u) - pic.y0;

  const std::string extruderName = "extruder_" + std::to_string(brush);
  const int32_t extruder = m_Metrics->getInt(extruderName);
  const std::string nozzleName = "nozzle_diameter_mm_" + std::to_string(extruder);
  const float nozzle = m_Metrics->getFloat(nozzleName);
  const int32_t multiplier = m_Metrics->getInt(MultiplierSetting);
  if (multiplier < 1) {
    throw Fatal("[CellularInfiller] %s is %d; the picture of a layer needs a multiplier of at least 1",
                MultiplierSetting, int(multiplier));
  }
  // The negated comparison also catches NaN, which a plain "nozzle <= 0" would let through.
  if (!(nozzle > 0.0f) || !std::isfinite(nozzle)) {
    throw Fatal("[CellularInfiller] %s is %g mm; the picture of a layer needs a positive nozzle diameter",
                nozzleName.c_str(), double(nozzle));
  }
  // A 0.4 mm nozzle with multiplier 1 gives pixels of 0.08 mm, with multiplier 2 of 0.04 mm. At
  // 0.08 mm a box 5 mm wide is 62.5 pixels, rounded up to 63.
  pic.pixel = nozzle / (5.0f * float(multiplier));
  const double w = std::ceil(double(pic.width / pic.pixel)), h = std::ceil(double(pic.height / pic.pixel));
  const int largest = largestPicture();
  // Tested while still double, because converting a value beyond int's range is undefined. The
  // negated form refuses NaN as well.
  if (!(w <= double(largest)) || !(h <= double(largest))) {
    throw Fatal("[CellularInfiller] the picture of the layer would be %.0f x %.0f pixels of %g mm, beyond the "
                "GPU's largest texture (%d pixels): lower %s (%d)",
                w, h, double(pic.pixel), largest, MultiplierSetting, int(multiplier));
  }
  pic.w = int(w);
  pic.h = int(h);
  return true;
}

// Renders the quad into a target of its own and unpacks the pixels into labels, resizing the
// vector to fit. The scope object undoes the GL changes if the kind's set-up or the read-back
// throws.
void CellularInfiller::drawPass(const Picture &pic, int pass, int slice, float z, int brush,
                                std::vector<int32_t> &labels)
{
  CellularInfillerProgram &program = m_Context->m_Program;
  PassScope scope(program);
  scope.m_Target = std::make_unique<Target>(unsigned(pic.w), unsigned(pic.h), 0u, 1u);
  scope.m_Target->bind();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  Viewport::apply(Viewport{0, 0, pic.w, pic.h});
  Cadmo::GLHelpers::clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 0.0f, 0.0f, 0.0f,
                                0.0f, 1.0f, 0);

  program.begin();
  // These uniforms need the program bound, and come before the kind's own set-up so that it can
  // rely on them.
  program.u_GridSize.set(v2f(float(pic.w), float(pic.h)));
  program.u_WorldScl.set(v3f(pic.width, pic.height, 0.0f));
  program.u_WorldTrl.set(v3f(pic.x0, pic.y0, z));
  setupContext_prePass(*m_Context, pass, slice, z, brush);
  m_Context->m_Quad.render();
  program.end();

  Cadmo::Memory::Array::Array2D<v4b> pixels;
  // The pixels must be copied out before the target is freed on the next line.
  scope.m_Target->readBack(pixels, 0);
  scope.releaseTarget();
  CADMO_GL_CHECK_ERROR;

  const size_t n = size_t(pic.w) * size_t(pic.h);
  labels.resize(n);
  const v4b *px = pixels.raw();
  for (size_t k = 0; k < n; ++k) {
    // Bytes (1, 2, 0, 0) give 1 + 2 * 256 = 513. Each byte is widened to unsigned first, since
    // shifting a high alpha by 24 would overflow a signed int. Such labels end up negative but
    // stay distinct.
    const uint32_t label = uint32_t(px[k][0]) | (uint32_t(px[k][1]) << 8) | (uint32_t(px[k][2]) << 16) |
                           (uint32_t(px[k][3]) << 24);
    labels[k] = int32_t(label);
  }
}

// Lets the map find the chains between labels, then walks each one step by step, converting pixel
// positions to integer points.
void CellularInfiller::traceBorders(const Picture &pic, const std::vector<int32_t> &labels,
                                    ClipperLib::Paths &borders) const
{
  CellularMap map;
  map.compute(labels.data(), pic.w, pic.h);
  const double u = double(mmPerUnit());
  const double p = double(pic.pixel);
  // Integer points count from the processing corner, so the picture's origin is taken relative to
  // it.
  const double ox = double(pic.x0) - double(m_Corner[0]), oy = double(pic.y0) - double(m_Corner[1]);
  auto toPoint = [&](int a, int b) {
    // With 0.08 mm pixels, an offset of 2 mm and 0.001 mm per unit, column 3 becomes (0.24 + 2) /
    // 0.001 = 2240.
    return ClipperLib::IntPoint(ClipperLib::cInt(std::llround((double(a) * p + ox) / u)),
                                ClipperLib::cInt(std::llround((double(b) * p + oy) / u)), 0);
  };
  // Entry 0 is the map's placeholder; merged chains have no step left.
  for (size_t k = 1; k < map.m_Paths.size(); ++k) {
    const CellularMap::Path &chain = map.m_Paths[k];
    if (chain.edges.empty()) {
      continue;
    }
    ClipperLib::Path line;
    // A chain of n steps has n + 1 points, the start included.
    line.reserve(chain.edges.size() + 1);
    v2i at = chain.start;
    line.push_back(toPoint(at[0], at[1]));
    for (uint8_t code : chain.edges) {
      // Steps are relative, so the position accumulates along the chain and none may be skipped.
      at = at + CellularMap::edgeVector(code);
      line.push_back(toPoint(at[0], at[1]));
    }
    borders.push_back(std::move(line));
  }
}

// Simplifies every path in 'inside', including those present before the call; generate passes a
// fresh one for each pass.
void CellularInfiller::clipBorders(const Picture &pic, const ClipperLib::Paths &borders,
                                   const ClipperLib::Paths &surfaces, ClipperLib::Paths &inside) const
{
  clipLinesToSurfaces(borders, surfaces, inside);
  // One pixel diagonal.
  const float tolerance = pic.pixel * 1.414f / mmPerUnit();
  std::vector<v2i> polyline, kept;
  for (ClipperLib::Path &path : inside) {
    polyline.clear();
    for (const ClipperLib::IntPoint &q : path) {
      polyline.push_back(Geom2D::intPointToV2i(q));
    }
    // With 0.08 mm pixels and 0.001 mm per unit the tolerance is about 113 units, enough to
    // flatten the one-pixel steps of a traced border.
    Cadmo::Geometry::Contour::simplifyPolyline(polyline, kept, tolerance);
    path.clear();
    for (const v2i &q : kept) {
      path.push_back(Geom2D::v2iToIntPoint(q));
    }
  }
}

// For each pass, draws the labels, traces their borders and clips them to the surfaces.
// prepareInfill must have created the context first.
bool CellularInfiller::generate(unsigned slice, float z, double /*thickness*/, int brush,
                                const ClipperLib::Paths &surfaces, OutlineGroups &outlines)
{
  CADMO_ASSERT(m_Context != NULL);
  const std::string densityName = "infill_percentage_" + std::to_string(brush);
  const EnumerableSettings::NfoPtr density = densitySetting(brush);
  if (density.isNull()) {
    throw Fatal("[CellularInfiller] setting '%s' is not registered", densityName.c_str());
  }
  // A percentage painted as a field varies within the layer: never tested here.
  if (density->isPerLayer() || !density->isField()) {
    // A percentage of 4.9 stops here and 5 goes on. The answer is still true: the layer counts as
    // handled, only without lines.
    if (EnumerableSettings::valueAtHeight(double(z), density) < MinimumPercentage) {
      return true;
    }
  }
  Picture pic;
  // The sizes are read only once layerPicture has succeeded. At 0.08 mm per pixel a box 0.05 mm
  // wide rounds up to 1 pixel and is refused, one of 0.1 mm makes 2 and is drawn.
  if (!layerPicture(brush, surfaces, pic) || pic.w < 2 || pic.h < 2) {
    return false;
  }
  // Kept outside the loop so that passes reuse its storage; drawPass overwrites every entry.
  std::vector<int32_t> labels;
  for (int pass = 0; pass < numPasses(); ++pass) {
    drawPass(pic, pass, int(slice), z, brush, labels);
    ClipperLib::Paths borders, inside;
    traceBorders(pic, labels, borders);
    clipBorders(pic, borders, surfaces, inside);
    // A pass whose borders all miss the surfaces adds nothing; the other
    // passes (other families of borders) may still cross a thin region.
    if (!inside.empty()) {
      outlines.push_back(std::move(inside));
    }
  }
  return true;
}
