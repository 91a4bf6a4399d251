#include "Cadmo/CppHelpers/UniqueID.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <random>

namespace {

// Time in 100 ns steps since 1970, raised to one more than the last value
// handed out, so that values strictly increase even when the clock stalls or
// steps back within the process.
uint64_t nextStamp()
{
  static std::atomic<uint64_t> s_Last{0};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
  uint64_t last = s_Last.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = now > last ? now : last + 1;
  } while (!s_Last.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return next;
}

// Eight random bytes drawn once per process: they keep identifiers of two
// processes apart when their clocks agree.
struct ProcessNode
{
  uint8_t bytes[8];
  ProcessNode()
  {
    std::random_device device;
    for (int i = 0; i < 8; i += 4) {
      uint32_t r = device();
      memcpy(bytes + i, &r, 4);
    }
  }
};

const ProcessNode &processNode()
{
  static ProcessNode node;
  return node;
}

int compareUnsigned(uint64_t a, uint64_t b)
{
  return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

void _UniqueID::generate()
{
  uint64_t stamp = nextStamp();
  m_Data1 = uint32_t(stamp >> 32);
  m_Data2 = uint16_t(stamp >> 16);
  m_Data3 = uint16_t(stamp);
  memcpy(m_Data4, processNode().bytes, 8);
}

int _UniqueID::compare(const _UniqueID &other) const
{
  if (int c = compareUnsigned(m_Data1, other.m_Data1)) {
    return c;
  }
  if (int c = compareUnsigned(m_Data2, other.m_Data2)) {
    return c;
  }
  if (int c = compareUnsigned(m_Data3, other.m_Data3)) {
    return c;
  }
  for (int i = 0; i < 8; ++i) {
    if (int c = compareUnsigned(m_Data4[i], other.m_Data4[i])) {
      return c;
    }
  }
  return 0;
}

std::string _UniqueID::toString() const
{
  static const char digits[] = "0123456789abcdef";
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = uint8_t(m_Data1 >> (8 * i));
  }
  bytes[4] = uint8_t(m_Data2);
  bytes[5] = uint8_t(m_Data2 >> 8);
  bytes[6] = uint8_t(m_Data3);
  bytes[7] = uint8_t(m_Data3 >> 8);
  memcpy(bytes + 8, m_Data4, 8);
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}
