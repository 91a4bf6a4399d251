#include "Cadmo/Image/ImageFormat_JPG.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageAdmission.h"
#include "Cadmo/Image/ImageFile.h"
#include "Cadmo/Image/ImageLimits.h"

#include <csetjmp>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces (JCS_EXT_RGBA) are needed"
#endif

using Cadmo::Errors::Fatal;

namespace Cadmo {
namespace Image {

// The one plugin object: registers "jpg" when the library is loaded.
static ImageFormat_JPG s_ImageFormat_JPG;

namespace {

// libjpeg's standard error manager ends the process on an error. Ours keeps
// the formatted message and jumps back to the setjmp of the stage that called
// the library. Stage functions hold no C++ object with a destructor; the C++
// callers destroy the libjpeg object, close the file and throw.

struct JpgError
{
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  void (*emitMessage)(j_common_ptr, int);
};

void jpgErrorExit(j_common_ptr cinfo)
{
  JpgError *e = reinterpret_cast<JpgError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  longjmp(e->jump, 1);
}

// libjpeg only warns when the data end early, and makes up the missing rows:
// a reader treats that as the error it is.
void jpgEmitMessage(j_common_ptr cinfo, int level)
{
  JpgError *e = reinterpret_cast<JpgError *>(cinfo->err);
  if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
    snprintf(e->text, sizeof(e->text), "premature end of data");
    longjmp(e->jump, 1);
  }
  e->emitMessage(cinfo, level);
}

// -------------------------------------------------------------------- read

struct JpgRead
{
  jpeg_decompress_struct d;
  JpgError err;
};

// Reads the header and works out the output size; nothing of the image is
// allocated yet.
bool jpgReadHeader(JpgRead *r, FILE *f)
{
  r->d.err = jpeg_std_error(&r->err.pub);
  r->err.pub.error_exit = jpgErrorExit;
  r->err.emitMessage = r->err.pub.emit_message;
  r->err.pub.emit_message = jpgEmitMessage;
  if (setjmp(r->err.jump)) {
    return false;
  }
  jpeg_create_decompress(&r->d);
  jpeg_stdio_src(&r->d, f);
  jpeg_read_header(&r->d, TRUE);
  jpeg_calc_output_dimensions(&r->d);
  return true;
}

// Starts decompressing: a file of several scans is read whole here.
bool jpgStart(JpgRead *r)
{
  if (setjmp(r->err.jump)) {
    return false;
  }
  jpeg_start_decompress(&r->d);
  return true;
}

// Whether a Huffman-coded file can hold its blocks. Every 8 x 8 block of
// every component takes at least one bit: two in a sequential scan (the DC
// difference and the end of the block), one in the DC scan that a
// progressive file codes for each component before its other scans.
bool jpgLongEnough(JpgRead *r, int64_t length)
{
  if (length < 0) {
    return true;
  }
  uint64_t blocks = 0;
  for (int c = 0; c < r->d.num_components; ++c) {
    blocks += uint64_t(r->d.comp_info[c].width_in_blocks) * uint64_t(r->d.comp_info[c].height_in_blocks);
  }
  return blocks / 8 <= uint64_t(length);
}

// What libjpeg keeps beside the image: a file of several scans (progressive,
// or with components in scans of their own) holds the coefficients of every
// block of every component until its last scan, 64 of them per block, each
// component padded to whole MCUs. A file of one scan decodes row by row.
uint64_t jpgCoefficientBytes(const JpgRead *r)
{
  if (!r->d.progressive_mode && r->d.comps_in_scan >= r->d.num_components) {
    return 0;
  }
  uint64_t blocks = 0;
  for (int c = 0; c < r->d.num_components; ++c) {
    const jpeg_component_info &comp = r->d.comp_info[c];
    const uint64_t h = uint64_t(std::max(comp.h_samp_factor, 1));
    const uint64_t v = uint64_t(std::max(comp.v_samp_factor, 1));
    blocks += (uint64_t(comp.width_in_blocks) + h - 1) / h * h * ((uint64_t(comp.height_in_blocks) + v - 1) / v * v);
  }
  return blocks * sizeof(JBLOCK);
}

// Decodes every scanline into base + y * rowBytes, then finishes.
bool jpgReadRows(JpgRead *r, unsigned char *base, size_t rowBytes)
{
  if (setjmp(r->err.jump)) {
    return false;
  }
  while (r->d.output_scanline < r->d.output_height) {
    JSAMPROW row = base + size_t(r->d.output_scanline) * rowBytes;
    jpeg_read_scanlines(&r->d, &row, 1);
  }
  jpeg_finish_decompress(&r->d);
  return true;
}

struct JpgReadGuard
{
  JpgRead &r;
  // Safe on a zeroed or half-created object: it frees what exists.
  ~JpgReadGuard() { jpeg_destroy_decompress(&r.d); }
};

// ------------------------------------------------------------------- write

struct JpgWrite
{
  jpeg_compress_struct c;
  JpgError err;
};

struct JpgWriteJob
{
  FILE *file;
  JDIMENSION width;
  JDIMENSION height;
  int components;
  J_COLOR_SPACE colorSpace;
  const unsigned char *pixels;
  size_t rowBytes;
};

bool jpgWriteImage(JpgWrite *w, const JpgWriteJob *job)
{
  w->c.err = jpeg_std_error(&w->err.pub);
  w->err.pub.error_exit = jpgErrorExit;
  if (setjmp(w->err.jump)) {
    return false;
  }
  jpeg_create_compress(&w->c);
  w->c.image_width = job->width;
  w->c.image_height = job->height;
  w->c.input_components = job->components;
  w->c.in_color_space = job->colorSpace;
  jpeg_set_defaults(&w->c);
  jpeg_set_quality(&w->c, 90, TRUE);
  jpeg_default_colorspace(&w->c);
  jpeg_stdio_dest(&w->c, job->file);
  w->c.dct_method = JDCT_ISLOW;
  w->c.optimize_coding = TRUE;
  w->c.write_JFIF_header = FALSE;
  w->c.write_Adobe_marker = FALSE;
  jpeg_start_compress(&w->c, TRUE);
  while (w->c.next_scanline < w->c.image_height) {
    // libjpeg only reads the rows it is given.
    JSAMPROW row = const_cast<JSAMPROW>(job->pixels + size_t(w->c.next_scanline) * job->rowBytes);
    jpeg_write_scanlines(&w->c, &row, 1);
  }
  jpeg_finish_compress(&w->c);
  return true;
}

struct JpgWriteGuard
{
  JpgWrite &w;
  ~JpgWriteGuard() { jpeg_destroy_compress(&w.c); }
};

} // namespace

ImageFormat_JPG::ImageFormat_JPG()
{
  registerSelf();
}

Image *ImageFormat_JPG::load(const char *path)
{
  ImageFile file(path, "rb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_JPG::load - cannot open %s", path);
  }
  const int64_t length = file.remaining();
  JpgRead r = {};
  JpgReadGuard guard{r};
  if (!jpgReadHeader(&r, file.get())) {
    throw Fatal("ImageFormat_JPG::load - %s (%s)", r.err.text, path);
  }
  // Arithmetic coding is refused: its decoder reads zero bits past the end
  // of a scan by design (an encoder drops its trailing zero bytes), so a cut
  // scan cannot be told from a whole one, and an adaptive coder packs a flat
  // block into a small fraction of a bit, so the file's length bounds
  // nothing. The system writes Huffman-coded files only.
  if (r.d.arith_code) {
    throw Fatal("ImageFormat_JPG::load - arithmetic coding is not supported (%s)", path);
  }
  // The header's size against the limit and the file, before libjpeg or
  // this reader allocates the image (or the coefficients of every block, for
  // a file of several scans).
  checkImageSize("ImageFormat_JPG::load", r.d.output_width, r.d.output_height,
                 (unsigned)std::max(r.d.output_components, 1), path, jpgCoefficientBytes(&r));
  if (!jpgLongEnough(&r, length)) {
    throw Fatal("ImageFormat_JPG::load - file too short for %u x %u pixels (%s)", (unsigned)r.d.output_width,
                (unsigned)r.d.output_height, path);
  }
  ImageAdmission::request({r.d.output_width, r.d.output_height, unsigned(std::max(r.d.output_components, 1)), 1,
                           jpgCoefficientBytes(&r), path});
  if (!jpgStart(&r)) {
    throw Fatal("ImageFormat_JPG::load - %s (%s)", r.err.text, path);
  }
  const int components = r.d.output_components;
  std::unique_ptr<Image> image;
  if (components == 3) {
    image.reset(new ImageRGB(r.d.output_width, r.d.output_height, 0));
  } else if (components == 1) {
    image.reset(new ImageL8(r.d.output_width, r.d.output_height, 0));
  } else {
    throw Fatal("ImageFormat_JPG::load - unsupported number of components (%d, %s)", components, path);
  }
  // Scanlines are decoded straight into the pixel memory, row y at y * w * N.
  const size_t rowBytes = size_t(r.d.output_width) * size_t(components);
  if (!jpgReadRows(&r, static_cast<unsigned char *>(image->raw()), rowBytes)) {
    throw Fatal("ImageFormat_JPG::load - %s (%s)", r.err.text, path);
  }
  return image.release();
}

void ImageFormat_JPG::save(const char *path, const Image &image)
{
  JpgWriteJob job = {};
  if (dynamic_cast<const ImageRGB *>(&image) != nullptr) {
    job.components = 3;
    job.colorSpace = JCS_RGB;
  } else if (dynamic_cast<const ImageRGBA *>(&image) != nullptr) {
    // written as RGB: the alpha byte of each pixel is skipped
    job.components = 4;
    job.colorSpace = JCS_EXT_RGBA;
  } else if (dynamic_cast<const ImageL8 *>(&image) != nullptr) {
    job.components = 1;
    job.colorSpace = JCS_GRAYSCALE;
  } else {
    throw Fatal("ImageFormat_JPG::save - JPG plugin only supports RGB, RGBA, L8 images (while saving '%s')", path);
  }
  ImageFile file(path, "wb");
  if (!file.isOpen()) {
    throw Fatal("ImageFormat_JPG::save - cannot open %s", path);
  }
  job.file = file.get();
  job.width = image.w();
  job.height = image.h();
  job.pixels = static_cast<const unsigned char *>(image.raw());
  job.rowBytes = size_t(image.w()) * size_t(job.components);
  {
    JpgWrite w = {};
    JpgWriteGuard guard{w};
    if (!jpgWriteImage(&w, &job)) {
      throw Fatal("ImageFormat_JPG::save - %s (%s)", w.err.text, path);
    }
  }
  if (!file.close()) {
    throw Fatal("ImageFormat_JPG::save - write error (%s)", path);
  }
}

} // namespace Image
} // namespace Cadmo
