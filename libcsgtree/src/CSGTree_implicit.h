// CSGTree_implicit and CSGTree_implicit_solid: leaves whose shape is GLSL code
// evaluated by the GPU engines inside a box (the domain, in the node's own
// frame, millimetres). The distance kind's code defines `distance`, the solid
// kind's `solid`. Both carry named uniforms that scripts set and that any
// program compiled from the code receives (setUniforms, library csgtree_gl).
#pragma once

#include "CSGTree.h"
#include "CSGTree_volume.h"

#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include <map>
#include <memory>
#include <string>

namespace Cadmo {
namespace GLHelpers {
class GLBaseShader;
}
namespace GPUTex {
template <class T_APIPolicy>
class Tex3D_interface;
struct GL_APIPolicy;
} // namespace GPUTex
} // namespace Cadmo

class CSGTree_implicit : public CSGTree
{
public:
  // A holder whose node is a CSGTree_volume (the setter's caller checks).
  using VolumeHolder = CSGTree::Holder;

  // A 3D texture uniform: the GL name, and a counted reference to whatever owns
  // the texture (a script's Tex3d, a Python texture) so that the texture lives
  // as long as a node refers to it. The reference is shared by clones.
  struct TextureEntry
  {
    int32_t glName = 0;
    std::shared_ptr<const void> owner;
  };

  // The texture of a volume uniform made by setUniforms, kept by the caller
  // between calls (one byte a voxel).
  using GLTexture = Cadmo::GPUTex::Tex3D_interface<Cadmo::GPUTex::GL_APIPolicy>;
  using TextureCache = std::map<std::string, Cadmo::Memory::Pointer::AutoPtr<GLTexture>>;

  CSGTree_implicit(const Box &domain, const std::string &code);
  ~CSGTree_implicit() override;

  // Same domain, code, flags, error text, uniforms (volumes and texture owners
  // shared) and transform; a new identifier.
  CSGTree *clone() const override;
  // "<implicit>"
  std::string typeTag() const override;
  // The domain under the node's transform (empty for an empty or flat domain).
  Box bbox() const override;
  // The code, the domain's corners, then every uniform (see implicitKey).
  std::string hash() const override;

  const Box &domain() const { return m_Domain; }
  const std::string &code() const { return m_Code; }
  bool progressive() const { return m_Progressive; }
  void setProgressive(bool on) { m_Progressive = on; }
  bool shaderFailed() const { return m_ShaderFailed; }
  const std::string &shaderError() const { return m_ShaderError; }
  // The engines call it with "none" and false before compiling the code, with
  // the mapped log and true when the compile failed.
  void setShaderError(const std::string &text, bool failed);

  // Setting a name again replaces its value in that map.
  void setBoolean(const std::string &name, bool v) { m_Booleans[name] = v; }
  void setScalar(const std::string &name, float v) { m_Scalars[name] = v; }
  void setVector(const std::string &name, const Cadmo::Math::v3f &v) { m_Vectors[name] = v; }
  void setMatrix(const std::string &name, const Cadmo::Math::m4x4f &m) { m_Matrices[name] = m; }
  void setVolume(const std::string &name, const VolumeHolder &v) { m_Volumes[name] = v; }
  void setTexture(const std::string &name, int32_t glName, std::shared_ptr<const void> owner)
  {
    m_Textures[name] = TextureEntry{glName, std::move(owner)};
  }

  const std::map<std::string, bool> &booleans() const { return m_Booleans; }
  const std::map<std::string, float> &scalars() const { return m_Scalars; }
  const std::map<std::string, Cadmo::Math::v3f> &vectors() const { return m_Vectors; }
  const std::map<std::string, Cadmo::Math::m4x4f> &matrices() const { return m_Matrices; }
  const std::map<std::string, VolumeHolder> &volumes() const { return m_Volumes; }
  const std::map<std::string, TextureEntry> &textures() const { return m_Textures; }

  // Uploads the uniforms to a program between its begin and end: booleans,
  // scalars, vectors, matrices, then volumes and textures as 3D samplers on
  // units first, first + 1, ... (linear filtering); unit 0 is active after.
  // Volume textures come from the cache, keyed by uniform name and volume
  // identifier, made there from the volume's current grid when absent. Lookup
  // failures of strict programs throw GLException. Defined in csgtree_gl.
  void setUniforms(Cadmo::GLHelpers::GLBaseShader &shader, int firstUnit, TextureCache &cache) const;
  // The cache key of a volume uniform.
  static std::string volumeCacheKey(const std::string &name, const CSGTree_volume &volume);

  // Rewrites the line references of a GLSL compile log ("0(L)", "0:L:",
  // "0:L(C):") to "(l)", l the line inside 'code', which the shader 'source'
  // holds right after the line of the marker "// explicit or implicit"; a
  // reference to a line of the program around the code becomes "(library)".
  // Header and trailing lines are dropped when they hold no line reference.
  static std::string mapShaderErrors(const std::string &log, const std::string &source, const std::string &code);

protected:
  void copyInto(CSGTree_implicit &copy) const;

  Box m_Domain;
  std::string m_Code;
  bool m_Progressive = true;
  bool m_ShaderFailed = false;
  std::string m_ShaderError;
  std::map<std::string, bool> m_Booleans;
  std::map<std::string, float> m_Scalars;
  std::map<std::string, Cadmo::Math::v3f> m_Vectors;
  std::map<std::string, Cadmo::Math::m4x4f> m_Matrices;
  std::map<std::string, VolumeHolder> m_Volumes;
  std::map<std::string, TextureEntry> m_Textures;
};

class CSGTree_implicit_solid : public CSGTree_implicit
{
public:
  // Solid threshold 0.5, step 0 until the maker sets it.
  CSGTree_implicit_solid(const Box &domain, const std::string &code);

  CSGTree *clone() const override;
  // "<implicit_solid>"
  std::string typeTag() const override;
  // The implicit key, then the three steps as "%f" separated by "_".
  std::string hash() const override;

  const Cadmo::Math::v3f &step() const { return m_Step; }
  void setStep(const Cadmo::Math::v3f &s) { m_Step = s; }
  float solidThreshold() const { return m_SolidThreshold; }
  void setSolidThreshold(float t) { m_SolidThreshold = t; }

private:
  Cadmo::Math::v3f m_Step{0.0f, 0.0f, 0.0f};
  float m_SolidThreshold = 0.5f;
};
