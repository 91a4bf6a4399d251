// Fixtures of the image format tests: PNG and JPEG files written through
// libpng and libjpeg directly (any colour type, depth or interlacing), byte
// strings, and the plugins looked up by signature.
#pragma once

#include "Cadmo/Image/Image.h"
#include "Cadmo/Image/ImageFormat.h"
#include "LoadBoundedRun.h"
#include "MeshTestHelpers.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace ImageTest {

// Loads the image at 'path' in a bounded child (see MeshTest::runBounded) with
// the error stream held back; the result's text is the Fatal's message.
inline MeshTest::BoundedResult loadBoundedQuietly(const std::string &path, unsigned long long extraBytes)
{
  return MeshTest::runBounded(
      [&] {
        testing::internal::CaptureStderr();
        const std::string msg = MeshTest::fatalOf([&] { delete Cadmo::Image::loadImage(path.c_str()); });
        testing::internal::GetCapturedStderr();
        return msg;
      },
      extraBytes);
}

inline Cadmo::Image::ImageFormat_plugin *plugin(const char *signature)
{
  return Cadmo::Image::ImageFormatManager::instance().getPlugin(signature);
}

inline std::string bytes(std::initializer_list<int> b)
{
  std::string s;
  for (int v : b) {
    s.push_back((char)(unsigned char)v);
  }
  return s;
}

struct PngSpec
{
  int width = 2;
  int height = 2;
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  bool trns = false;                 // RGB: make colour (0, 0, 255) transparent
  std::vector<unsigned char> pixels; // rows of width * channels * (bitDepth / 8) bytes
};

// Writes 'spec' as a PNG file; false on a libpng error.
inline bool writePng(const char *path, const PngSpec *spec)
{
  FILE *f = fopen(path, "wb");
  if (f == nullptr) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, spec->width, spec->height, spec->bitDepth, spec->colorType,
               spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{255, 0, 0}, {0, 0, 255}};
  if (spec->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette, 2);
  }
  png_color_16 transparent = {};
  transparent.blue = 255;
  if (spec->trns) {
    png_set_tRNS(png, info, nullptr, 0, &transparent);
  }
  png_write_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < spec->height; ++y) {
      png_write_row(png, spec->pixels.data() + size_t(y) * rowBytes);
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return true;
}

// Writes a JPEG of 'components' (1 grey, 3 RGB, 4 CMYK) with every sample
// set to 'value', or to pixel(x, y, c) when given, in one sequential scan or
// as a progressive file of several scans (the standard error handler would
// exit, so no error is expected).
inline void writeJpeg(const char *path, int width, int height, int components, unsigned char value,
                      bool progressive = false, unsigned char (*pixel)(int x, int y, int c) = nullptr)
{
  FILE *f = fopen(path, "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  if (progressive) {
    jpeg_simple_progression(&c);
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(size_t(width) * components, value);
  while (c.next_scanline < c.image_height) {
    for (int i = 0; pixel != nullptr && i < width * components; ++i) {
      row[size_t(i)] = pixel(i / components, int(c.next_scanline), i % components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  fclose(f);
}

// The samples of a JPEG file as libjpeg decodes it with its defaults, row
// after row; the empty vector when it cannot be opened.
inline std::vector<unsigned char> decodeJpeg(const char *path)
{
  std::vector<unsigned char> samples;
  FILE *f = fopen(path, "rb");
  if (f == nullptr) {
    return samples;
  }
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  const size_t rowBytes = size_t(d.output_width) * size_t(d.output_components);
  samples.resize(rowBytes * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = samples.data() + rowBytes * d.output_scanline;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  fclose(f);
  return samples;
}

} // namespace ImageTest
