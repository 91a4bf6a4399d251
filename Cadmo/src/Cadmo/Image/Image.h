// Cadmo::Image: images as rectangles of pixels, each pixel N components of one
// numeric type. Image is the abstract view (size, channels, pixel memory);
// Image_generic<T,N> holds the pixels, row 0 first, x fastest, no padding.
// The concrete class is the pixel format: code tests it with dynamic_cast.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/ImageFormat.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array2D.h"

#include <algorithm>
#include <cstdint>

namespace Cadmo {
namespace Image {

class Image
{
public:
  virtual ~Image() {}
  virtual uint32_t w() const = 0;
  virtual uint32_t h() const = 0;
  // Components per pixel.
  virtual int numComp() const = 0;
  // Bytes per component: 1 for unsigned char, 4 for float.
  virtual int compSize() const = 0;
  // First component of pixel (0, 0).
  virtual const void *raw() const = 0;
  virtual void *raw() = 0;
};

template <typename T, int N>
class Image_generic : public Image
{
public:
  typedef T ComponentType;
  typedef Cadmo::Math::Tuple<T, N> Pixel;
  typedef Cadmo::Memory::Array::Array2D<Pixel, Cadmo::Memory::Array::InitNop, Cadmo::Memory::Array::CheckRange> PixelArray;
  static constexpr int e_NumComp = N;

  static_assert(sizeof(Pixel) == sizeof(T) * N, "pixels are packed");

  // w x h pixels, every component set to 'fill'; 0 by 0 gives no pixels.
  Image_generic(uint32_t w, uint32_t h, T fill)
  {
    m_Pixels.allocate(w, h);
    Pixel p(fill);
    m_Pixels.fill(p);
  }
  Image_generic(const Image_generic &) = default;
  Image_generic &operator=(const Image_generic &) = default;
  ~Image_generic() override {}

  uint32_t w() const override { return m_Pixels.xsize(); }
  uint32_t h() const override { return m_Pixels.ysize(); }
  int numComp() const override { return N; }
  int compSize() const override { return (int)sizeof(T); }
  const void *raw() const override { return m_Pixels.raw(); }
  void *raw() override { return m_Pixels.raw(); }

  // Checked access (Fatal "Memory::Array - access out of bounds" outside).
  Pixel &pixel(int64_t x, int64_t y) { return m_Pixels.at(x, y); }
  const Pixel &pixel(int64_t x, int64_t y) const { return m_Pixels.at(x, y); }

  // Unchecked pixel memory, w*h pixels.
  Pixel *pixels() { return m_Pixels.raw(); }
  const Pixel *pixels() const { return m_Pixels.raw(); }
  T *components() { return reinterpret_cast<T *>(m_Pixels.raw()); }
  const T *components() const { return reinterpret_cast<const T *>(m_Pixels.raw()); }

  // Reverses the order of the rows.
  void flipV()
  {
    const uint32_t width = w(), height = h();
    if (height < 2) {
      return;
    }
    Pixel *p = m_Pixels.raw();
    for (uint32_t y = 0; y < height / 2; ++y) {
      Pixel *a = p + (size_t)y * width;
      Pixel *b = p + (size_t)(height - 1 - y) * width;
      for (uint32_t x = 0; x < width; ++x) {
        std::swap(a[x], b[x]);
      }
    }
  }

  // Component 0 of every pixel as a new one-channel image (caller owns it).
  Image_generic<T, 1> *firstChannel() const
  {
    Image_generic<T, 1> *r = new Image_generic<T, 1>(w(), h(), T(0));
    const size_t n = (size_t)w() * h();
    const Pixel *src = m_Pixels.raw();
    T *dst = r->components();
    for (size_t i = 0; i < n; ++i) {
      dst[i] = src[i].data()[0];
    }
    return r;
  }

private:
  PixelArray m_Pixels;
};

typedef Image_generic<unsigned char, 1> ImageL8;
typedef Image_generic<unsigned char, 3> ImageRGB;
typedef Image_generic<unsigned char, 4> ImageRGBA;
typedef Image_generic<float, 1> ImageFloat1;
typedef Image_generic<float, 3> ImageFloat3;

// A new float image of 'numComp' channels (1 to 63), every component 0: the
// Image_generic<float,numComp> instance. Fatal for another channel count.
Image *newImageFloat(uint32_t w, uint32_t h, int numComp);

// Loads an image of exactly the class T (a new one, owned by the caller);
// another class throws "loadImage<> - Image format mismatch!".
template <class T>
T *loadImage(const char *path)
{
  Image *img = loadImage(path);
  T *typed = dynamic_cast<T *>(img);
  if (typed == nullptr) {
    delete img;
    throw Cadmo::Errors::Fatal("loadImage<> - Image format mismatch! (%s)", path);
  }
  return typed;
}

} // namespace Image
} // namespace Cadmo
