/*
 * Prepares the sphere-tracing program from an implicit node's distance code and domain, and leaves
 * the drawing to the base's render, which asks isProgressive only in a progressive call.
 */
#include "PrimitiveSphereTraced.h"

#include "ImplicitProgramCode.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"

#include <memory>

namespace DexelRessources {

RasterizablePrimitives *PrimitiveSphereTraced::create(CSGTree::Holder node)
{
  if (node.isNull()) {
    return nullptr;
  }
  std::unique_ptr<PrimitiveSphereTraced> primitive(new PrimitiveSphereTraced());
  primitive->load(node);
  return primitive.release();
}

void PrimitiveSphereTraced::load(CSGTree::Holder node)
{
  CADMO_GL_CHECK_ERROR;
  auto *implicit = dynamic_cast<CSGTree_implicit *>(node.raw());
  if (implicit == nullptr) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  const std::string code = implicitDistanceCode(implicit->code());
  m_Program.m_Code = code;
  // The test reads the converted code, the same text that is compiled, and both members must be
  // set before the build.
  m_Program.m_AddDefaultNormal = !codeDefinesNormal(code);
  // The result can be ignored: on failure the base sets m_Error, and render then draws nothing.
  compileForNode(*implicit);
  m_Domain = implicit->domain();
  node.release();
  CADMO_GL_CHECK_ERROR;
}

bool PrimitiveSphereTraced::isProgressive(CSGTree::Holder node)
{
  const auto *implicit = dynamic_cast<const CSGTree_implicit *>(node.raw());
  const bool on = implicit != nullptr && implicit->progressive();
  node.release();
  return on;
}

} // namespace DexelRessources
