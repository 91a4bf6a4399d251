// DexelRessources::RayCastPrimitive<Program>: what the ray-marched and the
// sphere-traced primitives of the dexel lists share: the domain box (the
// node's own frame, millimetres) that rays are cast through, the program of
// their own, the textures of an implicit node's volume uniforms, the compile
// error of the user's code, and the order of GL work in render: the insertion
// program is ended, the primitive's program draws the clipped quad with the
// pass's and the record's uniforms, and the insertion program is current
// again on return.
#pragma once

#include "DexelCSGProcessor.h"

#include "CSGTree_implicit.h"

#include "Cadmo/Geometry/AAB.h"

#include <string>

namespace DexelRessources {

template <class Program>
class RayCastPrimitive : public PrimitiveBase<DexelCSGProcessor>
{
public:
  // The domain is empty (+max float minimum, -max float maximum).
  RayCastPrimitive();
  // Releases the GL program first, then the rest.
  ~RayCastPrimitive() override;

  Cadmo::Geometry::AAB<3, float> &box() override { return m_Domain; }
  std::string errorText() override { return m_ErrorText; }
  // 0 at once when the program failed to build; otherwise the quad over the
  // record's screen rectangle, 0.
  int render(DexelCSGProcessor &processor, PrimitiveRecord &record, bool progressive, float zClipNear,
             float zClipFar) override;

  const Program &program() const { return m_Program; }

protected:
  // Compiles m_Program for the implicit node, the error stream muted: a
  // failure (a GLSL error with the log mapped to the lines of the node's
  // code, or any other exception's text) becomes the node's status and
  // m_ErrorText and sets the error flag; the status is "none" on success.
  bool compileForNode(CSGTree_implicit &node);

  // Uniforms of the kind, set before the common ones of the draw.
  virtual void setKindUniforms(const CSGTree &) {}
  // Textures of the kind, bound before the quad and released after it.
  virtual void bindKindTextures() {}
  virtual void unbindKindTextures() {}
  // Draws the shared quad with the primitive's program current.
  virtual void drawQuad();

  Cadmo::Geometry::AAB<3, float> m_Domain;
  Program m_Program;
  CSGTree_implicit::TextureCache m_TextureCache;
  std::string m_ErrorText;
};

} // namespace DexelRessources
