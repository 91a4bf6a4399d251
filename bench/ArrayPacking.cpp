// Throughput of the array packing helpers on 64 MB: Base64 encoding and
// decoding, zlib packing and unpacking.
#include "Cadmo/ArrayHelpers/ArrayHelpers.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using Bytes = Cadmo::Memory::Array::Array<unsigned char>;

// 64 * 2^20 = 67,108,864 bytes, which still fits the 32-bit sizes used for the arrays.
constexpr uint32_t k_Size = 64u << 20;

// Field-like data: smooth ramps with a little noise, so it packs as the
// voxel fields of the settings files do (neither trivially nor not at all).
const Bytes &sourceData()
{
  // Built on the first call and kept. The benchmarks call this before their timed loops, so
  // generating the data is not measured.
  static Bytes data = [] {
    Bytes d(k_Size);
    // A fixed seed gives the same bytes in every run, which keeps speeds and the packing ratio
    // comparable.
    uint32_t state = 12345u;
    for (uint32_t i = 0; i < k_Size; ++i) {
      state = state * 1664525u + 1013904223u;
      // The ramp climbs by one every 64 bytes and restarts after 16,384; two high bits of the
      // generator add 0 to 3. At i = 6400 the byte is 100 to 103, and at the top of the ramp 255 +
      // 3 wraps to 2.
      d[i] = (unsigned char)(((i >> 6) & 0xff) + ((state >> 29) & 3));
    }
    return d;
  }();
  return data;
}

const Bytes &packedData()
{
  static Bytes packed = [] {
    const Bytes &src = sourceData();
    // Starts at the worst-case size for this input. BM_Unpack later passes the array's size as the
    // packed length, so it relies on pack leaving the actual size there.
    Bytes p(uint32_t(ArrayHelpers::packBound(src.size())));
    ArrayHelpers::pack(src.raw(), src.size(), p);
    return p;
  }();
  return packed;
}

const std::string &encodedData()
{
  static std::string text = ArrayHelpers::base64_encode(sourceData().raw(), sourceData().size());
  return text;
}

void BM_Base64Encode(benchmark::State &state)
{
  const Bytes &src = sourceData();
  for (auto _ : state) {
    std::string text = ArrayHelpers::base64_encode(src.raw(), src.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src.size());
}

void BM_Base64Decode(benchmark::State &state)
{
  const std::string &text = encodedData();
  Bytes out(uint32_t(ArrayHelpers::base64_decodedSize(text.c_str())));
  for (auto _ : state) {
    ArrayHelpers::base64_decode(text, out);
    benchmark::DoNotOptimize(out.raw());
  }
  // Counts decoded bytes, not characters of text. Base64 spends four characters on three bytes, so
  // counting the text would give a figure about a third higher than encoding uses.
  state.SetBytesProcessed(int64_t(state.iterations()) * out.size());
}

void BM_Pack(benchmark::State &state)
{
  const Bytes &src = sourceData();
  Bytes out(uint32_t(ArrayHelpers::packBound(src.size())));
  for (auto _ : state) {
    ArrayHelpers::pack(src.raw(), src.size(), out);
    benchmark::DoNotOptimize(out.raw());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src.size());
  // Packed size over source size, so smaller means better packed.
  state.counters["ratio"] = double(out.size()) / double(src.size());
}

void BM_Unpack(benchmark::State &state)
{
  const Bytes &packed = packedData();
  // Allocated once at the known unpacked size, outside the timed loop.
  Bytes out(k_Size);
  for (auto _ : state) {
    ArrayHelpers::unpack(packed.raw(), packed.size(), out);
    benchmark::DoNotOptimize(out.raw());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * out.size());
}

} // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
