// BridgeParameters: the settings of the bridge optimiser and of the bridge
// structure it fills. Lengths in mm; unitScale turns input units (x, y in
// integer slice units, z in mm) into mm.
#pragma once

#include <cstdint>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

struct BridgeParameters
{
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<BridgeParameters>;

  // Half length, across the bridge direction, of the segment by which a
  // bridge line may capture a point.
  float captureHalfWidth = 2.5f;
  // The longest bridge, with what its half bridges may add.
  float maxBridgeLength = 30.0f;
  // The lowest height of a new bridge; also the height tolerance of clipping
  // and the half width of the band in which an existing bridge blocks a new one.
  float minBridgeHeight = 0.4f;
  // The width of a printed bridge (three lines).
  float bridgeWidth = 1.4f;
  // The radius of the anchor rings printed around a pillar's foot.
  float anchorRadius = 0.8f;
  // The arm length of the cross printed for a pillar.
  float pillarCrossLength = 2.0f;
  // The extruder that prints the supports.
  int32_t supportExtruder = 0;
  // The tip between a supported point and the top of its pillar.
  float tipLength = 3.0f;
  // An isolated point hangs at most this far above the bridge carrying it.
  float maxDrop = 5.0f;
  // The smallest height between an isolated point and a bridge right under it.
  float minGap = 1.6f;
  // The shortest diagonal connector or pillar that is output.
  float minSegmentLength = 0.1f;
  // Open bridge ends and unattached points stand on the ground above this.
  float minGroundHeight = 0.0f;
  // Output bridges are lengthened by this at each end.
  float bridgeEndExtension = 1.0f;
  // mm per input unit along x, y and z.
  Cadmo::Math::v3f unitScale = Cadmo::Math::v3f(1.0f, 1.0f, 1.0f);
  // Added to every output coordinate.
  Cadmo::Math::v3f origin = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  // The number of bridge directions; direction i has the angle i pi / count
  // from +y towards +x.
  int32_t directionCount = 4;
};
