#include "Cadmo/Image/ImageFormat_PNG.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageAdmission.h"
#include "Cadmo/Image/ImageFile.h"
#include "Cadmo/Image/ImageLimits.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

// The one plugin object: registers "png" when the library is loaded.
static ImageFormat_PNG s_ImageFormat_PNG;

namespace {

// libpng reports errors by calling the error function, which must not
// return. Ours keeps the text and jumps back to the setjmp of the stage that
// called libpng. Those stage functions hold no C++ object with a destructor,
// and no exception ever passes through libpng's C frames: the C++ callers
// free, close and throw once the stage has returned.

// The most bytes deflate data expands to, per byte.
const uint64_t MaxDeflateRatio = 1032;

// The per-chunk allocation limit handed to libpng: 8 MiB, or the file's
// length when that is less (no chunk of a file is longer than the file).
// libpng checks every chunk's length against it, but of an ancillary chunk
// it only warns and goes on.
const uint64_t MaxChunkBytes = uint64_t(8) << 20;

// So the ancillary chunks that libpng would copy whole into memory, at any
// length, and whose data the loader never uses are read past instead (the
// checksum still checked), without being kept.
const png_byte SkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0eXIf\0iCCP";
const int NumSkippedChunks = 8;
static_assert(sizeof(SkippedChunks) == 5 * NumSkippedChunks, "four letters and a zero per chunk");

struct PngError
{
  char text[512];
};

void pngErrorFn(png_structp png, png_const_charp message)
{
  PngError *e = static_cast<PngError *>(png_get_error_ptr(png));
  if (e != nullptr) {
    snprintf(e->text, sizeof(e->text), "%s", message != nullptr ? message : "libpng error");
  }
  png_longjmp(png, 1);
}

// -------------------------------------------------------------------- read

struct PngRead
{
  png_structp png;
  png_infop info;
  png_infop endInfo;
  PngError error;
  png_uint_32 width;
  png_uint_32 height;
  int channels;
  int bitDepth;
  int colorType;
};

// Creates the structures and reads everything before the image data, with
// 'chunkLimit' as libpng's per-chunk allocation limit.
bool pngReadHeader(PngRead *r, FILE *f, png_alloc_size_t chunkLimit)
{
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r->error, pngErrorFn, nullptr);
  if (r->png == nullptr) {
    snprintf(r->error.text, sizeof(r->error.text), "cannot create the libpng read structure");
    return false;
  }
  if (setjmp(png_jmpbuf(r->png))) {
    return false;
  }
  r->info = png_create_info_struct(r->png);
  r->endInfo = png_create_info_struct(r->png);
  if (r->info == nullptr || r->endInfo == nullptr) {
    png_error(r->png, "out of memory");
  }
  png_set_chunk_malloc_max(r->png, chunkLimit);
  png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, SkippedChunks, NumSkippedChunks);
  png_init_io(r->png, f);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  r->channels = png_get_channels(r->png, r->info);
  r->bitDepth = png_get_bit_depth(r->png, r->info);
  r->colorType = png_get_color_type(r->png, r->info);
  return true;
}

// Reads every row (all passes of an interlaced file) to rows[y].
bool pngReadRows(PngRead *r, png_bytepp rows)
{
  if (setjmp(png_jmpbuf(r->png))) {
    return false;
  }
  png_read_image(r->png, rows);
  return true;
}

struct PngReadGuard
{
  PngRead &r;
  ~PngReadGuard()
  {
    if (r.png != nullptr) {
      png_destroy_read_struct(&r.png, &r.info, &r.endInfo);
    }
  }
};

// ------------------------------------------------------------------- write

struct PngWrite
{
  png_structp png;
  png_infop info;
  PngError error;
};

struct PngWriteJob
{
  FILE *file;              // written through libpng's stdio functions, or
  void *ioPtr;             // through these callbacks
  png_rw_ptr writeFn;
  png_flush_ptr flushFn;
  png_uint_32 width;
  png_uint_32 height;
  int colorType;
  const unsigned char *pixels;
  size_t rowBytes;
  png_textp texts;
  int numTexts;
};

bool pngWriteImage(PngWrite *w, const PngWriteJob *job)
{
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w->error, pngErrorFn, nullptr);
  if (w->png == nullptr) {
    snprintf(w->error.text, sizeof(w->error.text), "cannot create the libpng write structure");
    return false;
  }
  if (setjmp(png_jmpbuf(w->png))) {
    return false;
  }
  w->info = png_create_info_struct(w->png);
  if (w->info == nullptr) {
    png_error(w->png, "out of memory");
  }
  if (job->file != nullptr) {
    png_init_io(w->png, job->file);
  } else {
    png_set_write_fn(w->png, job->ioPtr, job->writeFn, job->flushFn);
  }
  png_set_IHDR(w->png, w->info, job->width, job->height, 8, job->colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (job->numTexts > 0) {
    png_set_text(w->png, w->info, job->texts, job->numTexts);
  }
  png_set_compression_level(w->png, 9);
  png_write_info(w->png, w->info);
  for (png_uint_32 y = 0; y < job->height; ++y) {
    png_write_row(w->png, job->pixels + size_t(y) * job->rowBytes);
  }
  png_write_end(w->png, nullptr);
  return true;
}

struct PngWriteGuard
{
  PngWrite &w;
  ~PngWriteGuard()
  {
    if (w.png != nullptr) {
      png_destroy_write_struct(&w.png, &w.info);
    }
  }
};

// Stream callbacks: every exception is caught here and handed to libpng as
// an error once the handler has been left.
void pngStreamWrite(png_structp png, png_bytep data, size_t length)
{
  char failure[256] = "";
  try {
    std::ostream *out = static_cast<std::ostream *>(png_get_io_ptr(png));
    out->write(reinterpret_cast<const char *>(data), std::streamsize(length));
    if (!out->good()) {
      snprintf(failure, sizeof(failure), "write to the output stream failed");
    }
  } catch (const std::exception &e) {
    snprintf(failure, sizeof(failure), "write to the output stream failed: %s", e.what());
  } catch (...) {
    snprintf(failure, sizeof(failure), "write to the output stream failed");
  }
  if (failure[0] != '\0') {
    png_error(png, failure);
  }
}

void pngStreamFlush(png_structp png)
{
  char failure[256] = "";
  try {
    std::ostream *out = static_cast<std::ostream *>(png_get_io_ptr(png));
    out->flush();
    if (!out->good()) {
      snprintf(failure, sizeof(failure), "flush of the output stream failed");
    }
  } catch (const std::exception &e) {
    snprintf(failure, sizeof(failure), "flush of the output stream failed: %s", e.what());
  } catch (...) {
    snprintf(failure, sizeof(failure), "flush of the output stream failed");
  }
  if (failure[0] != '\0') {
    png_error(png, failure);
  }
}

// The colour type written for the image's class, or -1 for another class.
int colorTypeOf(const Image &image)
{
  if (dynamic_cast<const ImageRGB *>(&image) != nullptr) {
    return PNG_COLOR_TYPE_RGB;
  }
  if (dynamic_cast<const ImageRGBA *>(&image) != nullptr) {
    return PNG_COLOR_TYPE_RGBA;
  }
  if (dynamic_cast<const ImageL8 *>(&image) != nullptr) {
    return PNG_COLOR_TYPE_GRAY;
  }
  return -1;
}

PngWriteJob jobFor(const Image &image, int colorType)
{
  PngWriteJob job = {};
  job.width = image.w();
  job.height = image.h();
  job.colorType = colorType;
  job.pixels = static_cast<const unsigned char *>(image.raw());
  job.rowBytes = size_t(image.w()) * size_t(image.numComp());
  return job;
}

} // namespace

ImageFormat_PNG::ImageFormat_PNG()
{
  registerSelf();
}

Image *ImageFormat_PNG::load(const char *path)
{
  ImageFile file(path, "rb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_PNG::load - cannot open %s", path);
  }
  const int64_t length = file.remaining();
  PngRead r = {};
  PngReadGuard guard{r};
  const uint64_t chunkLimit = length >= 0 ? std::min(MaxChunkBytes, uint64_t(length)) : MaxChunkBytes;
  if (!pngReadHeader(&r, file.get(), png_alloc_size_t(std::max<uint64_t>(chunkLimit, 1)))) {
    throw Fatal("ImageFormat_PNG::load - %s (%s)", r.error.text, path);
  }
  if (r.width == 0 || r.height == 0) {
    throw Fatal("ImageFormat_PNG::load - corrupted PNG file (%s)", path);
  }
  if (r.bitDepth != 8) {
    throw Fatal("ImageFormat_PNG::load - unsupported bit depth (%d bit in %s)", r.bitDepth, path);
  }
  if (r.colorType == PNG_COLOR_TYPE_PALETTE) {
    throw Fatal("ImageFormat_PNG::load - palette not supported (%s)", path);
  }
  // The header's size against the limit and against the file: deflate
  // packs at most 1,032 bytes into one, so a file holds at most that many
  // times its length in pixel bytes. Nothing is allocated before.
  checkImageSize("ImageFormat_PNG::load", r.width, r.height, (unsigned)r.channels, path);
  if (length >= 0 && uint64_t(r.width) * r.height * uint64_t(r.channels) > MaxDeflateRatio * uint64_t(length)) {
    throw Fatal("ImageFormat_PNG::load - file too short for %u x %u pixels (%s)", (unsigned)r.width,
                (unsigned)r.height, path);
  }
  if (r.channels != 1 && r.channels != 3 && r.channels != 4) {
    throw Fatal("ImageFormat_PNG::load - unsupported number of components (%d components in %s)", r.channels, path);
  }
  // Beside the pixels the reader keeps one pointer per row.
  ImageAdmission::request({r.width, r.height, unsigned(r.channels), 1, uint64_t(r.height) * sizeof(png_bytep), path});
  // No transformation is asked for: a tRNS chunk stays out of the pixels.
  std::unique_ptr<Image> image;
  if (r.channels == 1) {
    image.reset(new ImageL8(r.width, r.height, 0));
  } else if (r.channels == 3) {
    image.reset(new ImageRGB(r.width, r.height, 0));
  } else {
    image.reset(new ImageRGBA(r.width, r.height, 0));
  }
  // Rows are decoded straight into the pixel memory.
  unsigned char *base = static_cast<unsigned char *>(image->raw());
  const size_t rowBytes = size_t(r.width) * size_t(r.channels);
  std::vector<png_bytep> rows(r.height);
  for (png_uint_32 y = 0; y < r.height; ++y) {
    rows[y] = base + size_t(y) * rowBytes;
  }
  if (!pngReadRows(&r, rows.data())) {
    throw Fatal("ImageFormat_PNG::load - %s (%s)", r.error.text, path);
  }
  return image.release();
}

void ImageFormat_PNG::save(const char *path, const Image &image)
{
  const int colorType = colorTypeOf(image);
  if (colorType < 0) {
    throw Fatal("ImageFormat_PNG::save - PNG plugin only supports RGB, RGBA, L8 images (while saving '%s')", path);
  }
  ImageFile file(path, "wb");
  if (!file.isOpen()) {
    throw Fatal("Unable to save %s", path);
  }
  PngWriteJob job = jobFor(image, colorType);
  job.file = file.get();
  {
    PngWrite w = {};
    PngWriteGuard guard{w};
    if (!pngWriteImage(&w, &job)) {
      throw Fatal("ImageFormat_PNG::save - %s (%s)", w.error.text, path);
    }
  }
  if (!file.close()) {
    throw Fatal("ImageFormat_PNG::save - write error (%s)", path);
  }
}

void ImageFormat_PNG::savePNGWithText(std::ostream &out, const Image &image,
                                      const std::map<std::string, std::string> &text)
{
  const int colorType = colorTypeOf(image);
  if (colorType < 0) {
    throw Fatal("ImageFormat_PNG::savePNGWithText - PNG plugin only supports RGB, RGBA, L8 images");
  }
  // One compressed text chunk per pair, in the map's (ascending key) order.
  std::vector<png_text> texts;
  texts.reserve(text.size());
  for (const auto &pair : text) {
    png_text t = {};
    t.compression = PNG_TEXT_COMPRESSION_zTXt;
    t.key = const_cast<png_charp>(pair.first.c_str());
    t.text = const_cast<png_charp>(pair.second.c_str());
    t.text_length = pair.second.size();
    texts.push_back(t);
  }
  PngWriteJob job = jobFor(image, colorType);
  job.ioPtr = &out;
  job.writeFn = pngStreamWrite;
  job.flushFn = pngStreamFlush;
  job.texts = texts.empty() ? nullptr : texts.data();
  job.numTexts = int(texts.size());
  {
    PngWrite w = {};
    PngWriteGuard guard{w};
    if (!pngWriteImage(&w, &job)) {
      throw Fatal("ImageFormat_PNG::savePNGWithText - %s", w.error.text);
    }
  }
  bool flushed = false;
  try {
    out.flush();
    flushed = out.good();
  } catch (const std::exception &) {
    flushed = false;
  }
  if (!flushed) {
    throw Fatal("ImageFormat_PNG::savePNGWithText - flush of the output stream failed");
  }
}

} // namespace Image
} // namespace Cadmo
