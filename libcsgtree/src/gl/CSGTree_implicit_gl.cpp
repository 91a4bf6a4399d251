// CSGTree_implicit::setUniforms and the voxel grid's texture: the GL side of
// implicit nodes.
#include "CSGTree_implicit.h"
#include "VoxelTexture.h"

#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"

#include "glimt/glimt.h"

using Byte = Cadmo::Math::Tuple<unsigned char, 1>;

// The grid's bytes are read in place as one-byte texels, x fastest. The caller owns the returned
// texture.
CSGTree_implicit::GLTexture *makeVoxelTexture(const VoxelGrid &grid)
{
  static_assert(sizeof(Byte) == 1, "one byte a texel");
  return new Cadmo::GPUTex::Tex3D<Byte>(grid.width, grid.height, grid.depth,
                                        reinterpret_cast<const Byte *>(grid.data), 0);
}

namespace {

// Leaves the given unit active. The filters are stored in the texture object, and linear
// minification without mipmaps lets a texture with a single level be sampled.
void bindLinear(int unit, unsigned texture)
{
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  glBindTexture(GL_TEXTURE_3D, texture);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

} // namespace

// Needs a current GL context. Volumes take texture units from firstUnit on and plain textures
// follow: with firstUnit 2, two volumes and one texture use units 2, 3 and 4.
void CSGTree_implicit::setUniforms(Cadmo::GLHelpers::GLBaseShader &shader, int firstUnit, TextureCache &cache) const
{
  using Cadmo::GLHelpers::GLParameter;
  int unit = firstUnit;
  for (const auto &[name, v] : m_Booleans) {
    GLParameter p;
    p.init(shader, name.c_str());
    p.set(v);
  }
  for (const auto &[name, v] : m_Scalars) {
    GLParameter p;
    p.init(shader, name.c_str());
    p.set(v);
  }
  for (const auto &[name, v] : m_Vectors) {
    GLParameter p;
    p.init(shader, name.c_str());
    p.set(v);
  }
  for (const auto &[name, m] : m_Matrices) {
    GLParameter p;
    p.init(shader, name.c_str());
    p.set(m);
  }
  for (const auto &[name, holder] : m_Volumes) {
    GLParameter p;
    p.init(shader, name.c_str());
    // A sampler uniform holds the unit's number, not the texture's name.
    p.set(unit);
    // Selected before a texture may be created, so that any binding done by its creation cannot
    // replace the one on the previous unit.
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    // A holder that is not a volume makes this reference cast throw std::bad_cast.
    const auto &volume = dynamic_cast<const CSGTree_volume &>(*holder);
    // By name and volume: another volume under the same name gets its own.
    const std::string key = volumeCacheKey(name, volume);
    auto found = cache.find(key);
    if (found == cache.end()) {
      Cadmo::Memory::Pointer::AutoPtr<GLTexture> texture(makeVoxelTexture(*volume.currentGrid()));
      found = cache.emplace(key, texture).first;
    }
    const auto *texture = dynamic_cast<const Cadmo::GPUTex::Tex3D<Byte> *>(found->second.raw());
    // A cached texture of another type leaves the pointer null, and binding 0 then detaches
    // whatever the unit held.
    bindLinear(unit, texture != nullptr ? texture->glId() : 0);
    ++unit;
  }
  for (const auto &[name, t] : m_Textures) {
    GLParameter p;
    p.init(shader, name.c_str());
    p.set(unit);
    bindLinear(unit, unsigned(t.glName));
    ++unit;
  }
  // Leaves unit 0 active, whatever number of units was used.
  glActiveTexture(GL_TEXTURE0);
}
