// _UniqueID: a 16-byte identifier, unique within the process and across runs,
// whose values increase in generation order (time first, then a counter).
// Layout of a UUID: a 32-bit group, two 16-bit groups, then 8 bytes.
#pragma once

#include <cstdint>
#include <string>

struct _UniqueID
{
  uint32_t m_Data1 = 0;
  uint16_t m_Data2 = 0;
  uint16_t m_Data3 = 0;
  uint8_t m_Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // Replaces the value with a new identifier, greater (by compare) than every
  // identifier generated before it in this process. Safe from any thread.
  void generate();

  // -1, 0 or 1: the groups in order, then the 8 bytes one by one, as unsigned.
  int compare(const _UniqueID &other) const;
  static int compare(const _UniqueID &a, const _UniqueID &b) { return a.compare(b); }

  bool operator==(const _UniqueID &other) const { return compare(other) == 0; }
  bool operator!=(const _UniqueID &other) const { return compare(other) != 0; }
  bool operator<(const _UniqueID &other) const { return compare(other) < 0; }

  // The 16 bytes in memory order (groups little-endian), each as two
  // lower-case hexadecimal digits, without separators: 32 characters.
  std::string toString() const;
};

static_assert(sizeof(_UniqueID) == 16, "_UniqueID must be 16 bytes");
