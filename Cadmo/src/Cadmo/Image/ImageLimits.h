// Cadmo::Image::checkImageSize: the largest image a loader decodes, checked
// from the file's header before any pixel memory is allocated. Sizes in
// pixels and bytes.
#pragma once

#include <cstdint>

namespace Cadmo {
namespace Image {

// 16,384 x 16,384 pixels, and 1 GiB of pixel memory.
const uint64_t MaxImagePixels = uint64_t(1) << 28;
const uint64_t MaxImageBytes = uint64_t(1) << 30;

// Fatal "<loader> - image of %u x %u pixels is too large (%s)" (width,
// height, path) when width x height exceeds MaxImagePixels or width x height
// x bytesPerPixel exceeds MaxImageBytes.
void checkImageSize(const char *loader, uint32_t width, uint32_t height, unsigned bytesPerPixel, const char *path);

} // namespace Image
} // namespace Cadmo
