// The stored form of an overhang point: 28 bytes, fields at fixed offsets,
// zero padding, and the way back.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

#include "OverhangPoint.h"

// Reads each field back by memcpy at its offset, in the machine's own byte order, so a field that
// moves or changes size is caught here.
TEST(OverhangPoint, TheRecordHoldsTheFieldsAtTheirOffsetsWithZeroPadding)
{
  OverhangPoint p;
  p.x = -7;
  p.y = 123456;
  p.slice = 42;
  p.tangentX = 0.6f;
  p.tangentY = -0.8f;
  p.clearance = FLT_MAX;
  p.required = true;
  const OverhangPoint::Record r = p.toRecord();
  int32_t i = 0;
  float f = 0.0f;
  std::memcpy(&i, r.data() + 0, 4);
  EXPECT_EQ(i, -7);
  std::memcpy(&i, r.data() + 4, 4);
  EXPECT_EQ(i, 123456);
  std::memcpy(&i, r.data() + 8, 4);
  EXPECT_EQ(i, 42);
  std::memcpy(&f, r.data() + 12, 4);
  EXPECT_EQ(f, 0.6f);
  std::memcpy(&f, r.data() + 16, 4);
  EXPECT_EQ(f, -0.8f);
  std::memcpy(&f, r.data() + 20, 4);
  EXPECT_EQ(f, FLT_MAX);
  EXPECT_EQ(r[24], 1);
  EXPECT_EQ(r[25], 0);
  EXPECT_EQ(r[26], 0);
  EXPECT_EQ(r[27], 0);
  // The struct itself is the record, byte for byte.
  EXPECT_EQ(std::memcmp(&p, r.data(), 28), 0);
}

// Fields left unset above the record also check the defaults: a zero tangentY and a false
// required.
TEST(OverhangPoint, ARecordReadsBackAndAnyNonZeroByteIsRequired)
{
  OverhangPoint p;
  p.x = 1;
  p.y = 2;
  p.slice = 3;
  p.tangentX = 1.0f;
  p.clearance = 1.8f;
  OverhangPoint::Record r = p.toRecord();
  OverhangPoint q = OverhangPoint::fromRecord(r);
  EXPECT_EQ(q.x, 1);
  EXPECT_EQ(q.y, 2);
  EXPECT_EQ(q.slice, 3);
  EXPECT_EQ(q.tangentX, 1.0f);
  EXPECT_EQ(q.tangentY, 0.0f);
  EXPECT_EQ(q.clearance, 1.8f);
  EXPECT_FALSE(q.required);
  // The value 0x80 has its lowest bit clear, so testing that bit alone would fail.
  r[24] = 0x80;
  r[25] = 0xff;
  q = OverhangPoint::fromRecord(r);
  EXPECT_TRUE(q.required);
  // The 0xff placed in the padding is not carried into the point.
  EXPECT_EQ(q.padding[0], 0);
}
