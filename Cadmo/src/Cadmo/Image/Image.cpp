/*
 * Turns a channel count known only at run time into the matching Image_generic<float, N> class,
 * and instantiates the byte images explicitly.
 */
#include "Cadmo/Image/Image.h"

#include <utility>

namespace Cadmo {
namespace Image {

template class Image_generic<unsigned char, 1>;
template class Image_generic<unsigned char, 3>;
template class Image_generic<unsigned char, 4>;

namespace {

const int MaxFloatChannels = 63;

template <int... I>
Image *newImageFloatOf(uint32_t w, uint32_t h, int numComp, std::integer_sequence<int, I...>)
{
  Image *r = nullptr;
  // the instance whose channel count matches, one per count
  ((numComp == I + 1 ? (void)(r = new Image_generic<float, I + 1>(w, h, 0.0f)) : (void)0), ...);
  return r;
}

} // namespace

Image *newImageFloat(uint32_t w, uint32_t h, int numComp)
{
  if (numComp < 1 || numComp > MaxFloatChannels) {
    throw Cadmo::Errors::Fatal("Image - no float image of %d channels (1 to %d)", numComp, MaxFloatChannels);
  }
  return newImageFloatOf(w, h, numComp, std::make_integer_sequence<int, MaxFloatChannels>());
}

} // namespace Image
} // namespace Cadmo
