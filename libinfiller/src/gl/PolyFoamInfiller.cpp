/*
 * Prepares the cellular program for one brush in steps that share the context: a flag selects the
 * foam block, the density, angle and shrink settings are bound to uniforms and textures, and a
 * pass then derives the cell size and uploads the cone with its neighbour ordering. The texture
 * list filled while binding tells the pass which settings are constant, a null entry standing for
 * a constant. The binding therefore has to come before the pass.
 */
#include "gl/PolyFoamInfiller.h"

#include "ConeCell.h"
#include "MetricsAM.h"
#include "gl/CellularSettingEncoding.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

using Cadmo::Math::v4b;
namespace Enc = CellularSettingEncoding;

namespace {

// The three settings of the program and their uniforms, texture units 0 to 2.
const char *const g_SettingNames[3] = {"infill_percentage_", "infill_angle_", "kgon_x_shrink_"};
const char *const g_UniformNames[3] = {"u_Density", "u_Angle", "u_Shrink"};
constexpr int OrderingUnit = 3;

} // namespace

float PolyFoamInfiller::magicAnisoFitting(float x)
{
  // The curve falls as x grows, from about 18.35 at x = 0 to about 4.11 at x = 1. A negative x
  // gives NaN, since the exponent is fractional.
  return 3.349391f + 15.003409f / (1.0f + std::pow(x / 0.0966188f, 1.255777f));
}

void PolyFoamInfiller::setupContext_preCompile(CellularInfillerContext &context, int /*brush*/)
{
  context.m_Program.m_UsePolyFoamBlock = true;
}

void PolyFoamInfiller::setupContext_preShader(CellularInfillerContext &context, int brush)
{
  CADMO_ASSERT(m_Metrics != nullptr);
  EnumerableSettings::NfoPtr settings[3];
  // The look-ups come before begin(), so an unregistered setting throws while the program has not
  // been begun.
  for (int i = 0; i < 3; ++i) {
    const std::string name = g_SettingNames[i] + std::to_string(brush);
    settings[i] = m_Metrics->findSettingData(name);
    if (settings[i].isNull()) {
      throw Cadmo::Errors::Fatal("[PolyFoamInfiller] setting '%s' is not registered", name.c_str());
    }
  }
  context.m_Program.begin();
  int encodings[3] = {Enc::e_Constant, Enc::e_Constant, Enc::e_Constant};
  try {
    for (int i = 0; i < 3; ++i) {
      encodings[i] = context.bindSettingUniforms(g_UniformNames[i], i, settings[i]);
    }
    context.m_Program.u_Ordering.set(OrderingUnit);
  } catch (...) {
    // Balances begin() before the exception travels on; otherwise the program would stay begun.
    context.m_Program.end();
    throw;
  }
  context.m_Program.end();
  // Appends one entry per setting, null for a constant one, so that an index in m_Textures equals
  // the texture unit. This needs the list to be empty on entry.
  for (int i = 0; i < 3; ++i) {
    CellularInfillerContext::TexturePtr texture;
    if (encodings[i] == Enc::e_Field) {
      texture = context.fieldTexture(settings[i]);
    } else if (encodings[i] == Enc::e_PerLayer) {
      texture = context.perLayerTexture(settings[i]);
    }
    context.m_Textures.push_back(texture);
  }
}

// Takes the first source that exists: the painted field, then the per-layer keys, then the brush's
// constant.
float PolyFoamInfiller::minimumDensity(int brush) const
{
  const EnumerableSettings::NfoPtr density = densitySetting(brush);
  if (density.isNull()) {
    throw Cadmo::Errors::Fatal("[PolyFoamInfiller] setting '%s' is not registered",
                               ("infill_percentage_" + std::to_string(brush)).c_str());
  }
  const ParameterNfo &s = *density.operator->();
  if (s.isField() && !s.field.empty()) {
    const float lo = s.rawptr_min ? *static_cast<const float *>(s.rawptr_min) : -3.4028235e38f;
    const float hi = s.rawptr_max ? *static_cast<const float *>(s.rawptr_max) : 3.4028235e38f;
    float m = 3.4028235e38f;
    for (const v4b &voxel : s.field.voxels) {
      // Bytes 0 to 255 span the setting's bounds: with bounds 0 and 100, byte 51 gives 51 / 255 *
      // 100 = 20.
      m = std::min(m, lo + (float(voxel[0]) / 255.0f) * (hi - lo));
    }
    return m;
  }
  if (!s.key_values.empty()) {
    float m = 3.4028235e38f;
    for (const auto &key : s.key_values) {
      m = std::min(m, float(key.second));
    }
    return m;
  }
  return m_Metrics->brush(brush).infill_percentage;
}

PolyFoamInfiller::CellSize PolyFoamInfiller::cellSize(int brush, bool constantDensityAndShrink) const
{
  const BrushSettingsAM &b = m_Metrics->brush(brush);
  CellSize size;
  size.widthAdjust = 0.4f / infillNozzleDiameter(brush);
  // Sized for the sparsest place, but not below pfoam_min_percentage. A 0.4 mm nozzle at 20 %
  // gives 0.2 and so cells of 5 mm; a 0.8 mm nozzle halves the factor and gives 10 mm.
  float g = std::max(minimumDensity(brush), b.pfoam_min_percentage) / 100.0f * size.widthAdjust;
  if (constantDensityAndShrink) {
    // The ratio is 1 at a shrink of 1 and drops below 1 for smaller shrinks.
    size.widthAdjust *= magicAnisoFitting(1.0f) / magicAnisoFitting(b.kgon_x_shrink);
    g = b.infill_percentage / 100.0f * size.widthAdjust;
  }
  // The lower bound avoids a division by zero and limits the cell to 100 mm.
  size.cellMM = 1.0f / std::max(0.01f, g);
  return size;
}

void PolyFoamInfiller::setupContext_prePass(CellularInfillerContext &context, int /*pass*/, int /*slice*/,
                                            float /*z*/, int brush)
{
  const BrushSettingsAM &b = m_Metrics->brush(brush);
  // The angle in slot 1 is not tested, because the cell size does not depend on it.
  const bool constants = context.m_Textures.size() >= 3 && context.m_Textures[0].isNull() &&
                         context.m_Textures[2].isNull();
  const CellSize size = cellSize(brush, constants);
  std::cerr << "BASE CELL SIZE IS " << size.cellMM << std::endl;

  ConeCell cone;
  ConeCell::create(b.kgon_min_angle, 360, b.kgon_norm_alpha, cone, std::cerr);
  std::vector<ConeCell::OrderingEntry> ordering;
  ConeCell::cellOrdering(cone, ordering, float(2.0 / cone.m_Lambda), false);

  const float theta = b.kgon_min_angle * 3.1415927f / 180.0f;
  const float s = std::sin(theta);
  const float S = s * s;
  context.m_Program.u_apex.set(-cone.m_Vertices[0][2]);
  context.m_Program.u_base_height.set(1.0f);
  // This is the cotangent of the minimum angle: 1 at 45 degrees, larger for smaller angles.
  context.m_Program.u_radius.set(std::sqrt((1.0f - S) / S));

  int width = 0;
  const std::vector<uint8_t> texels = ConeCell::orderingTexels(ordering, width);
  std::cerr << "* Cell ordering size = " << ordering.size() << std::endl;
  std::cerr << "* Cell ordering texture size = " << width << std::endl;
  Cadmo::Memory::Array::Array2D<v4b> image;
  image.allocate(unsigned(width), 1);
  for (int c = 0; c < width; ++c) {
    image.at(unsigned(c), 0) = v4b(texels[4 * size_t(c)], texels[4 * size_t(c) + 1], texels[4 * size_t(c) + 2],
                                   texels[4 * size_t(c) + 3]);
  }
  context.m_AuxTexture = CellularInfillerContext::TexturePtr(new CellularInfillerContext::Texture(image, 0));

  // Counts the entries, not the texels, since the texture can be wider than the list.
  context.m_Program.num_cell_ordering.set(int(ordering.size()));
  context.m_Program.cell_mm.set(size.cellMM);
  context.m_Program.width_adjust.set(size.widthAdjust);

  glActiveTexture(GLenum(GL_TEXTURE0 + OrderingUnit));
  glBindTexture(GL_TEXTURE_2D, context.m_AuxTexture->texture());
  // A texel is one separate entry; linear filtering would blend neighbours into offsets that are
  // not in the list.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  for (int unit = 0; unit < int(context.m_Textures.size()); ++unit) {
    context.bindTexture(unit);
  }
  glActiveTexture(GL_TEXTURE0);
  CADMO_GL_CHECK_ERROR;
}
