// Throughput of the GL helpers on the headless context: decoding stored program
// pieces, building and uploading GPU meshes, creating textures and reading a
// render target back.
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/GPUTex/GPUTex.h"

#include "BenchContext.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using bench::ensureContext;

// A piece of the size of the largest stored programs.
std::string piece(size_t bytes)
{
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Four characters stand for three bytes, so the length is a multiple of four and needs no
  // padding: 4096 bytes give 1365 groups, or 5460 characters.
  std::string s(bytes / 3 * 4, 'A');
  // Since 7 and 64 share no factor, the index runs through all 64 characters before it repeats: 0,
  // 7, 14 and so on up to 63, then 6.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = alphabet[(i * 7) % 64];
  return s;
}

void BM_LoadShaderSource(benchmark::State &state)
{
  std::string p = piece(size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(Cadmo::GLHelpers::loadShaderSource(p));
  // Counts the characters of the encoded text, not the size of the decoded result.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}
BENCHMARK(BM_LoadShaderSource)->Arg(4 << 10)->Arg(64 << 10);

void BM_GPUMeshBatch(benchmark::State &state)
{
  ensureContext();
  using namespace Cadmo::GPUMesh;
  GPUMesh<MVF_pos3_col4_nrm3_clip1> mesh;
  const int n = int(state.range(0));
  for (auto _ : state) {
    // The same mesh object is refilled in each iteration, so its construction stays outside the
    // measured time.
    mesh.begin(0x0004);
    mesh.color(Cadmo::Math::v4f(1, 0, 0, 1));
    mesh.normal(Cadmo::Math::v3f(0, 0, 1));
    for (int i = 0; i < n; ++i)
      mesh.vertex(float(i), float(i & 7), 0.0f);
    mesh.end();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_GPUMeshBatch)->Arg(36)->Arg(36 * 1024);

void BM_Tex2DCreate(benchmark::State &state)
{
  ensureContext();
  const unsigned size = unsigned(state.range(0));
  Cadmo::Memory::Array::Array2D<Cadmo::Math::v4b> texels(size, size);
  texels.fill(Cadmo::Math::v4b(1, 2, 3, 4));
  for (auto _ : state) {
    // The texture lives for one iteration, so the time covers its destruction as well as its
    // creation.
    Cadmo::GPUTex::Tex2D<Cadmo::Math::v4b> t(texels, 0);
    benchmark::DoNotOptimize(t.texture());
  }
}
BENCHMARK(BM_Tex2DCreate)->Arg(64)->Arg(256);

void BM_RenderTargetReadBack(benchmark::State &state)
{
  ensureContext();
  const unsigned size = unsigned(state.range(0));
  Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::v4b> rt(size, size);
  // Declared outside the loop, so a later iteration is handed the array left by the one before.
  Cadmo::Memory::Array::Array2D<Cadmo::Math::v4b> pixels;
  for (auto _ : state) {
    rt.readBack(pixels, 0);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RenderTargetReadBack)->Arg(64)->Arg(256);

} // namespace

BENCHMARK_MAIN();
