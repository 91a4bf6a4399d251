// Cadmo::Image::checkImageSize: the one budget of every image loader, checked
// from the file's header before any pixel memory is allocated. Sizes in
// pixels and bytes.
#pragma once

#include <cstdint>

namespace Cadmo {
namespace Image {

// 16,384 x 16,384 pixels, and 1 GiB for the pixels together with what the
// decoder keeps beside them in proportion to the image while it reads (the
// coefficients of a JPEG file of several scans). A decoder's working memory
// of a few rows or a fixed size is not counted: an image of exactly 1 GiB
// loads.
const uint64_t MaxImagePixels = uint64_t(1) << 28;
const uint64_t MaxImageBytes = uint64_t(1) << 30;

// Refuses an image of width x height pixels of 'bytesPerPixel' bytes whose
// decoder keeps 'decoderBytes' more bytes beside them. Fatal
// "<loader> - image of %u x %u pixels is too large: %llu pixels, the limit is
// %llu (%s)" when the pixels pass MaxImagePixels, "<loader> - image of %u x %u
// pixels is too large: reading it takes %llu MiB, the limit is %llu MiB (%s)"
// when pixels and decoder together pass MaxImageBytes (MiB rounded up).
void checkImageSize(const char *loader, uint32_t width, uint32_t height, unsigned bytesPerPixel, const char *path,
                    uint64_t decoderBytes = 0);

} // namespace Image
} // namespace Cadmo
