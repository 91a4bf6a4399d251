#include "OverhangPoint.h"

#include <cstring>
#include <type_traits>

#include "ParameterNfo.h"

// The setting "overhang_points" keeps the records themselves.
static_assert(std::is_same_v<OverhangPoint::Record, decltype(ParameterNfo::overhang_points)::value_type>);

OverhangPoint::Record OverhangPoint::toRecord() const
{
  Record record;
  unsigned char *out = record.data();
  std::memcpy(out + 0, &x, 4);
  std::memcpy(out + 4, &y, 4);
  std::memcpy(out + 8, &slice, 4);
  std::memcpy(out + 12, &tangentX, 4);
  std::memcpy(out + 16, &tangentY, 4);
  std::memcpy(out + 20, &clearance, 4);
  out[24] = required ? 1 : 0;
  out[25] = out[26] = out[27] = 0;
  return record;
}

OverhangPoint OverhangPoint::fromRecord(const Record &record)
{
  const unsigned char *in = record.data();
  OverhangPoint p;
  std::memcpy(&p.x, in + 0, 4);
  std::memcpy(&p.y, in + 4, 4);
  std::memcpy(&p.slice, in + 8, 4);
  std::memcpy(&p.tangentX, in + 12, 4);
  std::memcpy(&p.tangentY, in + 16, 4);
  std::memcpy(&p.clearance, in + 20, 4);
  // Any non-zero byte reads as set (a bool must not be copied from raw bytes).
  p.required = in[24] != 0;
  return p;
}
