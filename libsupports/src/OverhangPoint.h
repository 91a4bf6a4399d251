// OverhangPoint: one point of a print that a support structure should hold
// up. x and y in integer slice units of "xy_mm_per_int" mm, clearance in mm.
// The record is kept byte for byte (28 bytes, little-endian fields in this
// order) in the "overhang_points" setting and in settings files.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "Cadmo/Math/Tuple.h"

struct OverhangPoint
{
  int32_t x = 0;
  int32_t y = 0;
  // Index of the slice the point lies in.
  int32_t slice = 0;
  // The unit tangent of the outline at the point; (0, 0) when unknown.
  float tangentX = 0.0f;
  float tangentY = 0.0f;
  // Free height under the point (mm); FLT_MAX when nothing lies below or it
  // was not computed.
  float clearance = FLT_MAX;
  // False: a candidate that no structure has to support.
  bool required = false;
  // Always zero, so that stored records are reproducible.
  uint8_t padding[3] = {0, 0, 0};

  // The stored form of a point and back.
  using Record = Cadmo::Math::Tuple<unsigned char, 28>;
  Record toRecord() const;
  static OverhangPoint fromRecord(const Record &record);
};

static_assert(sizeof(OverhangPoint) == 28, "OverhangPoint is stored as 28 bytes");
static_assert(offsetof(OverhangPoint, x) == 0 && offsetof(OverhangPoint, y) == 4 &&
                  offsetof(OverhangPoint, slice) == 8 && offsetof(OverhangPoint, tangentX) == 12 &&
                  offsetof(OverhangPoint, tangentY) == 16 && offsetof(OverhangPoint, clearance) == 20 &&
                  offsetof(OverhangPoint, required) == 24 && offsetof(OverhangPoint, padding) == 25,
              "OverhangPoint fields are stored at fixed offsets");
