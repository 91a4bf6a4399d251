// The sphere-traced kind of primitive: an implicit shape (CSGTree_implicit)
// whose GLSL code gives a signed distance estimate, drawn into the fragment
// lists by sphere tracing every pixel's ray inside its domain box (lengths in
// millimetres of the leaf's own frame). SphereTracedPrimitive<B> prepares the
// program; DexelSphereTracedPrimitive draws it inside a DexelBuffer's pass.
#pragma once

#include "CSGPrimitivePrograms.h"
#include "DexelBufferPrimitives.h"

#include "CSGTree_implicit.h"

#include "Cadmo/Geometry/AAB.h"

#include <string>

template <class B>
class SphereTracedPrimitive : public RasterizablePrimitivesT<B>
{
public:
  typedef AutoBindShader::Shader<AutoBindShader::csg_primitive_renderSphereTraceIntoDexels> t_Program;

  SphereTracedPrimitive();
  ~SphereTracedPrimitive() override;

  // Installs the distance code (its first "distanceEstimator" renamed
  // "distance") and builds the program; a compile failure sets the error flag
  // and the node's error, and throws nothing.
  void load(CSGTree::Holder node) override;
  Cadmo::Geometry::AAB<3, float> &box() override { return m_Domain; }
  bool isProgressive(CSGTree::Holder node) override;
  std::string errorText() override { return m_ErrorText; }

  const t_Program &program() const { return m_Program; }

protected:
  Cadmo::Geometry::AAB<3, float> m_Domain;
  t_Program m_Program;
  CSGTree_implicit::TextureCache m_TextureCache;
  std::string m_ErrorText;
};

class DexelSphereTracedPrimitive : public SphereTracedPrimitive<DexelBuffer>
{
public:
  void render(DexelBuffer &buffer, unsigned drawId, CSGTree::Holder node, bool progressive) override;
};
