// The exemplar pyramid of the synthesis: each level halves the previous one
// (width and height, integer division) by wrapped bilinear interpolation, until
// the width or the height reaches 1. Level 0 is the full image. Also the rule
// that picks the pyramid level used at a voxel level. Free of GL.
#pragma once

#include "Cadmo/Image/Image.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace Synthesis {

// The next pyramid level of 'prev' (w / 2 x h / 2): pixel (x, y) interpolates
// prev at X = W (x + 0.5) / w - 0.5, Y = H (y + 0.5) / h - 0.5, the four
// pixels around it wrapped into the image; byte components are truncated.
template <class T, int N>
Cadmo::Image::Image_generic<T, N> halveImage(const Cadmo::Image::Image_generic<T, N> &prev)
{
  const int W = int(prev.w()), H = int(prev.h());
  const int w = W / 2, h = H / 2;
  Cadmo::Image::Image_generic<T, N> next(uint32_t(w), uint32_t(h), T(0));
  const T *src = prev.components();
  T *dst = next.components();
  auto wrap = [](int v, int size) { return ((v % size) + size) % size; };
  for (int y = 0; y < h; ++y) {
    const float Y = float(H) * (float(y) + 0.5f) / float(h) - 0.5f;
    const int y0 = int(std::floor(Y));
    const float fy = Y - float(y0);
    const int ya = wrap(y0, H), yb = wrap(y0 + 1, H);
    for (int x = 0; x < w; ++x) {
      const float X = float(W) * (float(x) + 0.5f) / float(w) - 0.5f;
      const int x0 = int(std::floor(X));
      const float fx = X - float(x0);
      const int xa = wrap(x0, W), xb = wrap(x0 + 1, W);
      for (int c = 0; c < N; ++c) {
        auto at = [&](int px, int py) { return float(src[(size_t(py) * W + px) * N + c]); };
        const float value =
          (1.0f - fx) * ((1.0f - fy) * at(xa, ya) + fy * at(xa, yb)) + fx * ((1.0f - fy) * at(xb, ya) + fy * at(xb, yb));
        dst[(size_t(y) * w + x) * N + c] = T(value);
      }
    }
  }
  return next;
}

// The whole pyramid, level 0 a copy of 'image'.
template <class T, int N>
std::vector<Cadmo::Image::Image_generic<T, N>> buildPyramid(const Cadmo::Image::Image_generic<T, N> &image)
{
  std::vector<Cadmo::Image::Image_generic<T, N>> levels;
  levels.push_back(image);
  while (levels.back().w() > 1 && levels.back().h() > 1)
    levels.push_back(halveImage(levels.back()));
  return levels;
}

// The pyramid level used at voxel level 'level' of a run whose finest level is
// L: e + L - level with e = floor(ln(width / tileSize)) in single precision,
// clamped to 0 ... pyramidLevels - 1 (0 when there is no level or the
// logarithm is not finite).
int exemplarLevelFor(uint32_t width, int tileSize, int L, int level, int pyramidLevels);

} // namespace Synthesis
