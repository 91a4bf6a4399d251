#include "FeatureDistanceMap.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Geometry/DistanceTransform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Synthesis {

void binarise(Cadmo::Image::ImageRGB &image)
{
  unsigned char *p = image.components();
  const size_t n = size_t(image.w()) * image.h();
  for (size_t i = 0; i < n; ++i, p += 3) {
    const unsigned char v = int(p[0]) + int(p[1]) + int(p[2]) >= 384 ? 255 : 0;
    p[0] = p[1] = p[2] = v;
  }
}

Cadmo::Image::ImageFloat1 featureDistanceMap(const Cadmo::Image::ImageRGB &image)
{
  const uint32_t w = image.w(), h = image.h();
  Cadmo::Image::ImageFloat1 F(w, h, 0.0f);
  if (w == 0 || h == 0)
    return F;
  if (w > e_MaxFeatureMapSide || h > e_MaxFeatureMapSide) {
    throw Cadmo::Errors::Fatal("[LibSynth] exemplar of %u x %u pixels: at most %u a side", w, h,
                               e_MaxFeatureMapSide);
  }
  const uint32_t W = 2 * w, H = 2 * h;
  // The transform moves an offset one step along a row or column whenever that
  // shortens it, so a far value loses up to one unit per cell crossed in each
  // component. Starting non-seed cells beyond the grid's reach keeps every
  // such value above the far length; lengths are then capped at |(128, 128)|.
  const int far = int(std::max(W, H)) + 182;
  const float farLength = std::sqrt(128.0f * 128.0f * 2.0f);
  const unsigned char *rgb = image.components();
  std::vector<v2i> A(size_t(W) * H), B(size_t(W) * H);
  for (uint32_t j = 0; j < H; ++j)
    for (uint32_t i = 0; i < W; ++i) {
      const uint32_t x = (i + w / 2) % w, y = (j + h / 2) % h;
      const bool bright = rgb[(size_t(y) * w + x) * 3] != 0;
      A[size_t(j) * W + i] = bright ? v2i(far, far) : v2i(0, 0);
      B[size_t(j) * W + i] = bright ? v2i(0, 0) : v2i(far, far);
    }
  Cadmo::Geometry::distanceTransform2D(A.data(), W, H);
  Cadmo::Geometry::distanceTransform2D(B.data(), W, H);
  auto length = [farLength](const v2i &d) {
    return std::min(farLength, std::sqrt(float(d[0]) * float(d[0]) + float(d[1]) * float(d[1])));
  };
  float minA = length(A[0]), maxA = minA, minB = length(B[0]), maxB = minB;
  for (size_t k = 0; k < A.size(); ++k) {
    const float a = length(A[k]), b = length(B[k]);
    minA = std::min(minA, a), maxA = std::max(maxA, a);
    minB = std::min(minB, b), maxB = std::max(maxB, b);
  }
  const float rangeA = maxA - minA, rangeB = maxB - minB;
  float *f = F.components();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const size_t cell = size_t(y + h / 2) * W + (x + w / 2);
      const float a = rangeA == 0.0f ? 0.0f : (length(A[cell]) - minA) / rangeA;
      const float b = rangeB == 0.0f ? 0.0f : (length(B[cell]) - minB) / rangeB;
      f[size_t(y) * w + x] = 0.5f + 0.5f * a - 0.5f * b;
    }
  return F;
}

} // namespace Synthesis
