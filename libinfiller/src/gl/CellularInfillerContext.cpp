/*
 * Builds the program and quad of a cellular infiller and turns settings into uniforms and
 * textures. A density setting first has its uniforms set while the program is bound, then its
 * encoding decides which texture, if any, is made. The position in m_Textures is the texture unit
 * the sampler was given, so entries must not be removed or reordered afterwards.
 */
#include "gl/CellularInfillerContext.h"

#include "gl/CellularSettingEncoding.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include "glimt/glimt.h"

using Cadmo::Math::v4b;
using Cadmo::Memory::Array::Array2D;
namespace Enc = CellularSettingEncoding;

void CellularInfillerContext::buildProgram()
{
  m_Program.init();
}

void CellularInfillerContext::buildQuad()
{
  // Both triangles run counter-clockwise and share the diagonal from (-1, -1) to (1, 1).
  m_Quad.begin(GL_TRIANGLES);
  m_Quad.vertex(-1.0f, -1.0f);
  m_Quad.vertex(1.0f, -1.0f);
  m_Quad.vertex(1.0f, 1.0f);
  m_Quad.vertex(-1.0f, -1.0f);
  m_Quad.vertex(1.0f, 1.0f);
  m_Quad.vertex(-1.0f, 1.0f);
  m_Quad.end();
}

int CellularInfillerContext::bindSettingUniforms(const std::string &name, int unit,
                                                 const EnumerableSettings::NfoPtr &setting)
{
  // Checked on entry too, so that an earlier GL error is not blamed on this setting.
  CADMO_GL_CHECK_ERROR;
  if (setting.isNull()) {
    throw Cadmo::Errors::Fatal("[CellularInfiller] no setting given for the program's '%s'", name.c_str());
  }
  const Enc::Uniforms u = Enc::uniformsOf(*setting.raw());
  const auto &program = m_Program.shader();
  Cadmo::GLHelpers::GLParameter p;
  p.init(program, (name + "_type").c_str());
  p.set(u.type);
  p.init(program, name.c_str());
  // A sampler uniform takes the index of its texture unit, not a texture name.
  p.set(unit);
  p.init(program, (name + "_min_max").c_str());
  p.set(u.minMax);
  p.init(program, (name + "_trl").c_str());
  p.set(u.trl);
  p.init(program, (name + "_scl").c_str());
  p.set(u.scl);
  CADMO_GL_CHECK_ERROR;
  return u.type;
}

CellularInfillerContext::TexturePtr
CellularInfillerContext::perLayerTexture(const EnumerableSettings::NfoPtr &setting) const
{
  const std::vector<uint8_t> bytes = Enc::perLayerBytes(*setting.operator->());
  Array2D<v4b> texels(uint32_t(bytes.size()), 1);
  for (size_t k = 0; k < bytes.size(); ++k) {
    // The byte fills all four channels, so the shader reads the same value from whichever it
    // samples.
    texels.at(int64_t(k), 0) = v4b(bytes[k], bytes[k], bytes[k], bytes[k]);
  }
  return TexturePtr(new Texture(texels, 0));
}

CellularInfillerContext::TexturePtr
CellularInfillerContext::fieldTexture(const EnumerableSettings::NfoPtr &setting) const
{
  Array2D<v4b> mosaic;
  Enc::fieldMosaic(*setting.operator->(), mosaic);
  return TexturePtr(new Texture(mosaic, 0));
}

void CellularInfillerContext::addDensityTexture(const std::string &name, const EnumerableSettings::NfoPtr &setting)
{
  m_Program.begin();
  int encoding = Enc::e_Constant;
  try {
    // The unit is the index that push_back below will give the texture. The call also refuses a
    // null setting before the texture code dereferences it.
    encoding = bindSettingUniforms(name, int(m_Textures.size()), setting);
  } catch (...) {
    // Without this a refused setting would leave the program bound.
    m_Program.end();
    throw;
  }
  m_Program.end();
  TexturePtr texture;
  if (encoding == Enc::e_PerLayer) {
    texture = perLayerTexture(setting);
  } else if (encoding == Enc::e_Field) {
    Array2D<v4b> mosaic;
    Enc::fieldMosaic(*setting.operator->(), mosaic);
    v4b *texel = mosaic.raw();
    for (size_t k = 0, n = size_t(mosaic.xsize()) * mosaic.ysize(); k < n; ++k) {
      // Channel 0 overwrites the others: (7, 0, 0, 255) becomes (7, 7, 7, 7).
      texel[k] = v4b(texel[k][0], texel[k][0], texel[k][0], texel[k][0]);
    }
    texture = TexturePtr(new Texture(mosaic, 0));
  }
  // A constant pushes an empty pointer, which keeps its unit taken and later indices equal to
  // their units.
  m_Textures.push_back(texture);
}

void CellularInfillerContext::bindTexture(int unit) const
{
  // The sign is tested before the cast, which would turn -1 into a huge index. Returning here
  // leaves the active unit and its binding as they were.
  if (unit < 0 || size_t(unit) >= m_Textures.size() || m_Textures[size_t(unit)].isNull()) {
    return;
  }
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_2D, m_Textures[size_t(unit)]->texture());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}
