// The bridge optimiser: grows, one bridge per step, a structure of
// horizontal bridges that carry the overhang points and cradles, recorded in
// a BridgeStructure. Inputs: x and y in integer slice units, z in mm
// (scaled by BridgeParameters::unitScale); the structure is in mm.
#pragma once

#include <vector>

#include "BridgeParameters.h"
#include "BridgeStructure.h"
#include "Cadmo/Memory/Pointer.h"

// A point to support: x, y (slice units), z (mm), and its outline tangent.
struct BridgeRequiredPoint
{
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float tangentX = 0.0f;
  float tangentY = 0.0f;
};

// A cradle already found: its two ends, same units.
struct BridgeCradle
{
  float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
  float x1 = 0.0f, y1 = 0.0f, z1 = 0.0f;
};

// What the optimiser's implementation derives from; opaque to callers.
class BridgeOptimizerBase
{
public:
  virtual ~BridgeOptimizerBase() = default;
};

struct BridgeOptimizerHandle
{
  Cadmo::Memory::Pointer::AutoPtr<BridgeOptimizerBase> optimizer;
  BridgeParameters::Ptr parameters;
  BridgeStructure::Ptr structure;
};

// Builds the elements (printing their counts on the error stream); the lists
// are only read. The parameters and the structure stay the caller's; the
// counters that number elements restart for every optimiser.
BridgeOptimizerHandle createBridgeOptimizer(const BridgeParameters::Ptr &parameters,
                                            const BridgeStructure::Ptr &structure,
                                            const std::vector<BridgeRequiredPoint> &requiredPoints,
                                            const std::vector<BridgeCradle> &fullCradles,
                                            const std::vector<BridgeCradle> &halfCradles);
// One step: true when no further bridge is worth building.
bool stepBridgeOptimizer(BridgeOptimizerHandle &handle);
// Prints the statistics while every element is written into the structure,
// then frees the optimiser and clears the handle. An empty handle throws
// Fatal ("Invalid pointer !"), as does stepping one.
void releaseBridgeOptimizer(BridgeOptimizerHandle &handle);
