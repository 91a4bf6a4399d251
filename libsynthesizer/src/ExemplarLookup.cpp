/*
 * Both lookups scale texture coordinates to pixels, wrap them with wrapIndex and read a row-major
 * array; empty images and non-finite coordinates return zero first, as they have no usable
 * remainder.
 */
#include "ExemplarLookup.h"

#include <cmath>
#include <cstdint>

namespace Synthesis {

namespace {

// A non-negative remainder of an integer-valued float.
int wrapIndex(double v, int size)
{
  const double r = std::fmod(v, double(size));
  // fmod keeps the sign of v: -1 with size 4 gives -1, which becomes 3.
  const int i = int(r < 0.0 ? r + size : r);
  return i >= size ? 0 : i;
}

} // namespace

v3b exemplarColor(const Cadmo::Image::ImageRGB &image, float u, float v)
{
  const int W = int(image.w()), H = int(image.h());
  if (W == 0 || H == 0 || !std::isfinite(u) || !std::isfinite(v))
    return v3b(0, 0, 0);
  const int x = wrapIndex(std::trunc(double(float(W) * u)), W);
  const int y = wrapIndex(std::trunc(double(float(H) * v)), H);
  return image.pixels()[size_t(y) * W + x];
}

float featureAt(const Cadmo::Image::ImageFloat1 &image, float u, float v)
{
  const int w = int(image.w()), h = int(image.h());
  if (w == 0 || h == 0 || !std::isfinite(u) || !std::isfinite(v))
    return 0.0f;
  // Pixel centres lie at half steps: u = 0 with w = 4 gives X = -0.5, an even blend of columns 3
  // and 0.
  const float X = float(w) * u - 0.5f, Y = float(h) * v - 0.5f;
  const float fx0 = std::floor(X), fy0 = std::floor(Y);
  const float fx = X - fx0, fy = Y - fy0;
  // Adding one in double stays exact where a large float would absorb it.
  const int x0 = wrapIndex(fx0, w), x1 = wrapIndex(double(fx0) + 1.0, w);
  const int y0 = wrapIndex(fy0, h), y1 = wrapIndex(double(fy0) + 1.0, h);
  const float *F = image.components();
  auto at = [&](int x, int y) { return F[size_t(y) * w + x]; };
  return (1.0f - fx) * ((1.0f - fy) * at(x0, y0) + fy * at(x0, y1)) + fx * ((1.0f - fy) * at(x1, y0) + fy * at(x1, y1));
}

} // namespace Synthesis
