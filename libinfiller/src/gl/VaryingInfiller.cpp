#include "gl/VaryingInfiller.h"

#include "gl/CellularSettingEncoding.h"

#include "Cadmo/Errors/Fatal.h"

#include <string>

using Cadmo::Math::v2f;
using Cadmo::Math::v4b;
namespace Enc = CellularSettingEncoding;

const VaryingInfiller::Pass VaryingInfiller::Passes[3] = {
  {v2f(0.70710677f, 0.70710677f), 1.0f},
  {v2f(-0.70710677f, 0.70710677f), 1.0f},
  {v2f(0.0f, 1.0f), -1.0f},
};

void VaryingInfiller::setupContext_preCompile(CellularInfillerContext &context, int /*brush*/)
{
  context.m_Program.m_UseVaryingBlock = true;
}

void VaryingInfiller::setupContext_preShader(CellularInfillerContext &context, int brush)
{
  const EnumerableSettings::NfoPtr density = densitySetting(brush);
  if (density.isNull()) {
    throw Cadmo::Errors::Fatal("[VaryingInfiller] setting '%s' is not registered",
                               ("infill_percentage_" + std::to_string(brush)).c_str());
  }
  context.m_Program.begin();
  int encoding = Enc::e_Constant;
  try {
    encoding = context.bindSettingUniforms("u_Density", 0, density);
  } catch (...) {
    context.m_Program.end();
    throw;
  }
  context.m_Program.end();
  CellularInfillerContext::TexturePtr texture;
  if (encoding == Enc::e_PerLayer) {
    texture = context.perLayerTexture(density);
  } else if (encoding == Enc::e_Field) {
    // The painted byte of every voxel in all four channels.
    Cadmo::Memory::Array::Array2D<v4b> mosaic;
    Enc::fieldMosaic(*density.operator->(), mosaic);
    v4b *texel = mosaic.raw();
    for (size_t k = 0, n = size_t(mosaic.xsize()) * mosaic.ysize(); k < n; ++k) {
      texel[k] = v4b(texel[k][0], texel[k][0], texel[k][0], texel[k][0]);
    }
    texture = CellularInfillerContext::TexturePtr(new CellularInfillerContext::Texture(mosaic, 0));
  }
  context.m_Textures.push_back(texture);
}

void VaryingInfiller::setupContext_prePass(CellularInfillerContext &context, int pass, int /*slice*/, float z,
                                           int /*brush*/)
{
  if (pass >= 0 && pass < 3) {
    context.m_Program.u_Dir.set(Passes[pass].dir);
    context.m_Program.u_Phase.set(Passes[pass].phaseSign * z);
  }
  context.bindTexture(0);
}
