// DexelRessources::PrimitiveSphereTraced: the dexel-list primitive of an
// implicit distance function (CSGTree_implicit). The user's code defines
// distanceEstimator(vec3 p) (or distance(vec3 p)), a bound on the distance to
// the surface, negative inside, and may define normal(vec3 p); every pixel's
// ray is sphere-traced through the domain box, which cuts the solid, and each
// crossing of the surface is inserted. Lengths in millimetres of the leaf's
// frame.
#pragma once

#include "RayCastPrimitive.h"
#include "RayCastPrograms.h"

namespace DexelRessources {

class PrimitiveSphereTraced : public RayCastPrimitive<SphereTraceProgram>
{
public:
  PrimitiveSphereTraced() = default;

  // The factory: a new, loaded primitive (null for a null node).
  static RasterizablePrimitives *create(CSGTree::Holder node);

  // Renames the first "distanceEstimator" of the code to "distance", adds the
  // default normal when the code has none, and compiles with the error report
  // of the base; the domain is taken in every case.
  void load(CSGTree::Holder node) override;
  // The node's progressive flag.
  bool isProgressive(CSGTree::Holder node) override;
};

} // namespace DexelRessources
