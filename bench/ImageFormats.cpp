// Image formats: save and load of a 2048 x 2048 RGB picture as PNG (zlib level
// 9) and JPEG, of a 4096 x 4096 one-channel float image as raw float and PFM;
// the distance transform of a 4096 x 4096 grid with 1 % of its cells marked.
// Files go to the temporary folder.
#include "Cadmo/Geometry/DistanceTransform.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageFormat.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace Cadmo::Image;

namespace {

std::string tempPath(const char *name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

// Smooth gradients with a little noise: compresses like a rendered picture.
const ImageRGB &picture()
{
  // Made on first use and then shared, so the benchmarks that use the picture do not generate it
  // again.
  static std::unique_ptr<ImageRGB> img;
  if (!img) {
    const uint32_t n = 2048;
    img.reset(new ImageRGB(n, n, 0));
    unsigned char *p = (unsigned char *)img->raw();
    uint32_t s = 1;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x, p += 3) {
        // Unsigned overflow wraps, which this generator depends on. The fixed start value gives
        // the same noise in every run.
        s = s * 1664525u + 1013904223u;
        const unsigned noise = (s >> 28) & 7;
        // The mask wraps the sum back into a byte: at x = 2040 the gradient is 255, and a noise of
        // 3 turns it into 258 & 255 = 2. The third channel has no noise and peaks at 4094 / 16 =
        // 255.
        p[0] = (unsigned char)((x / 8 + noise) & 255);
        p[1] = (unsigned char)((y / 8 + noise) & 255);
        p[2] = (unsigned char)(((x + y) / 16) & 255);
      }
    }
  }
  return *img;
}

const ImageFloat1 &floatPicture()
{
  static std::unique_ptr<ImageFloat1> img;
  if (!img) {
    const uint32_t n = 4096;
    img.reset(new ImageFloat1(n, n, 0.0f));
    // Written as one run of floats, row after row, with values between -1 and 1.
    float *p = (float *)img->raw();
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        *p++ = std::sin(float(x) * 0.01f) * std::cos(float(y) * 0.013f);
      }
    }
  }
  return *img;
}

void saveBench(benchmark::State &state, const char *name, const Image &img)
{
  const std::string path = tempPath(name);
  // The text after the last dot selects the plugin, "png" for "cadmo_bench.png", so the name must
  // contain a dot.
  const char *ext = strrchr(name, '.') + 1;
  for (auto _ : state) {
    ImageFormatManager::instance().getPlugin(ext)->save(path.c_str(), img);
  }
  // Bytes of the uncompressed pixels, not of the file, so rates of different formats can be
  // compared. The cast comes first to keep the product in 64 bits.
  state.SetBytesProcessed(int64_t(state.iterations()) * img.w() * img.h() * img.numComp() * img.compSize());
}

void loadBench(benchmark::State &state, const char *name, const Image &img)
{
  const std::string path = tempPath(name);
  const char *ext = strrchr(name, '.') + 1;
  // Writes the file once, untimed, so a load benchmark also works when run without its save
  // counterpart.
  ImageFormatManager::instance().getPlugin(ext)->save(path.c_str(), img);
  for (auto _ : state) {
    // The loaded image is freed at the end of each iteration, within the measured time.
    std::unique_ptr<Image> loaded(loadImage(path.c_str()));
    benchmark::DoNotOptimize(loaded->raw());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * img.w() * img.h() * img.numComp() * img.compSize());
}

void BM_PngSave(benchmark::State &state) { saveBench(state, "cadmo_bench.png", picture()); }
void BM_PngLoad(benchmark::State &state) { loadBench(state, "cadmo_bench.png", picture()); }
void BM_JpgSave(benchmark::State &state) { saveBench(state, "cadmo_bench.jpg", picture()); }
void BM_JpgLoad(benchmark::State &state) { loadBench(state, "cadmo_bench.jpg", picture()); }
void BM_FloatSave(benchmark::State &state) { saveBench(state, "cadmo_bench.float", floatPicture()); }
void BM_FloatLoad(benchmark::State &state) { loadBench(state, "cadmo_bench.float", floatPicture()); }
void BM_PfmSave(benchmark::State &state) { saveBench(state, "cadmo_bench.pfm", floatPicture()); }
void BM_PfmLoad(benchmark::State &state) { loadBench(state, "cadmo_bench.pfm", floatPicture()); }

void BM_DistanceTransform2D(benchmark::State &state)
{
  const uint32_t n = 4096;
  Cadmo::Memory::Array::Array2D<v2i> start(n, n);
  start.fill(v2i(128, 128));
  uint32_t s = 7;
  // Makes 16777216 / 100 = 167772 draws. A cell may be drawn twice, so the number of marked cells
  // can be slightly lower.
  for (uint32_t i = 0; i < n * n / 100; ++i) {
    s = s * 1664525u + 1013904223u;
    // The shift drops the four lowest bits, which repeat soonest in a generator of this kind; the
    // remainder keeps the index inside the grid.
    start.raw()[(s >> 4) % (n * n)] = v2i(0, 0);
  }
  Cadmo::Memory::Array::Array2D<v2i> g;
  for (auto _ : state) {
    // The transform works in place, so the grid is restored before each run; otherwise later
    // iterations would start from a finished result. The pause keeps this copy out of the time.
    state.PauseTiming();
    g = start;
    state.ResumeTiming();
    Cadmo::Geometry::distanceTransform2D(g);
    benchmark::DoNotOptimize(g.raw());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n * n);
}

} // namespace

BENCHMARK(BM_PngSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpgSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpgLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PfmSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PfmLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceTransform2D)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
