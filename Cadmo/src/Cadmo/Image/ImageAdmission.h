// Cadmo::Image::ImageAdmission: a caller's say over the memory of the images
// loaded on its thread. While one lives, every image loader hands it the size
// read from the file's header, once the file has passed the loader's own
// checks and before any pixel is allocated; the admission may charge the
// memory somewhere or refuse the load by throwing. Sizes in pixels and bytes.
#pragma once

#include <cstdint>

namespace Cadmo {
namespace Image {

class ImageAdmission
{
public:
  // What a loader is about to allocate: width x height pixels of 'channels'
  // components of 'componentBytes' bytes (1, or 4 for floats), and
  // 'decoderBytes' that its decoder keeps beside them in proportion to the
  // image while it reads.
  struct Request
  {
    uint32_t width;
    uint32_t height;
    unsigned channels;
    unsigned componentBytes;
    uint64_t decoderBytes;
    const char *path;

    unsigned bytesPerPixel() const { return channels * componentBytes; }
    uint64_t pixelBytes() const { return uint64_t(width) * uint64_t(height) * bytesPerPixel(); }
  };

  // Becomes the innermost admission of this thread.
  ImageAdmission();
  // The one it replaced is the innermost again.
  virtual ~ImageAdmission();
  ImageAdmission(const ImageAdmission &) = delete;
  ImageAdmission &operator=(const ImageAdmission &) = delete;

  // Throws to refuse the load; the loader then frees what it holds.
  virtual void admit(const Request &request) = 0;

  // For the loaders: hands the request to this thread's innermost admission;
  // nothing happens without one.
  static void request(const Request &request);

private:
  ImageAdmission *m_Outer;
};

} // namespace Image
} // namespace Cadmo
