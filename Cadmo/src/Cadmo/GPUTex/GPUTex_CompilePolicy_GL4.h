// The OpenGL side of the GPU texture classes: GL_APIPolicy names the API,
// GL_CompilePolicy creates, binds and reads the textures and render targets.
// Sizes in texels; texel types are Tuples of unsigned bytes or floats.
#pragma once

#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"

#include <cstdint>

namespace Cadmo {
namespace GPUTex {

// Creation flags.
enum : unsigned {
  // Textures get a mipmap chain: a Tex2D or Tex3D is filtered trilinearly; a
  // render target regenerates its mipmaps at creation and at each unbind.
  GPUTEX_MIPMAP = 1,
  // Texels are unsigned integers (unsigned samplers); refused for float texels.
  GPUTEX_INTEGER = 64,
};

// The OpenGL formats of one texel type: internal format, pixel format and type,
// and the integer variants (0 when the texel type has none).
struct TexelFormat
{
  unsigned internalFormat;
  unsigned pixelFormat;
  unsigned pixelType;
  unsigned integerInternalFormat;
  unsigned integerPixelFormat;
};

template <class T_Texel>
struct GLTexelFormat; // specialised per texel type below

template <>
struct GLTexelFormat<Math::Tuple<unsigned char, 1>>
{
  static constexpr TexelFormat value = {0x8229 /*GL_R8*/, 0x1903 /*GL_RED*/, 0x1401 /*GL_UNSIGNED_BYTE*/,
                                        0x8232 /*GL_R8UI*/, 0x8D94 /*GL_RED_INTEGER*/};
};
template <>
struct GLTexelFormat<Math::Tuple<unsigned char, 3>>
{
  static constexpr TexelFormat value = {0x8051 /*GL_RGB8*/, 0x1907 /*GL_RGB*/, 0x1401,
                                        0x8D7D /*GL_RGB8UI*/, 0x8D98 /*GL_RGB_INTEGER*/};
};
template <>
struct GLTexelFormat<Math::Tuple<unsigned char, 4>>
{
  static constexpr TexelFormat value = {0x8058 /*GL_RGBA8*/, 0x1908 /*GL_RGBA*/, 0x1401,
                                        0x8D7C /*GL_RGBA8UI*/, 0x8D99 /*GL_RGBA_INTEGER*/};
};
template <>
struct GLTexelFormat<Math::Tuple<float, 1>>
{
  static constexpr TexelFormat value = {0x822E /*GL_R32F*/, 0x1903 /*GL_RED*/, 0x1406 /*GL_FLOAT*/, 0, 0};
};
template <>
struct GLTexelFormat<Math::Tuple<float, 2>>
{
  static constexpr TexelFormat value = {0x8230 /*GL_RG32F*/, 0x8227 /*GL_RG*/, 0x1406, 0, 0};
};
template <>
struct GLTexelFormat<Math::Tuple<float, 3>>
{
  static constexpr TexelFormat value = {0x8815 /*GL_RGB32F*/, 0x1907 /*GL_RGB*/, 0x1406, 0, 0};
};
template <>
struct GLTexelFormat<Math::Tuple<float, 4>>
{
  static constexpr TexelFormat value = {0x8814 /*GL_RGBA32F*/, 0x1908 /*GL_RGBA*/, 0x1406, 0, 0};
};

// The graphics API of the texture classes.
struct GL_APIPolicy
{
};

// The objects of one render target. Depth and stencil share one renderbuffer.
struct RenderTargetHandles
{
  static constexpr int MaxTargets = 4;

  unsigned fbo = 0;
  unsigned depth = 0;
  unsigned stencil = 0;
  unsigned textures[MaxTargets] = {0, 0, 0, 0};
  int numtargets = 0;
  bool mipmap = false;
};

struct GL_CompilePolicy
{
  // A 2D texture of the array's texels (rows of xsize texels, the first row at
  // the bottom). The texture stays bound to the active unit.
  template <class T_Texel, class I, class C>
  static unsigned create2D(const Memory::Array::Array2D<T_Texel, I, C> &array, unsigned flags)
  {
    return create2D(array.xsize(), array.ysize(), array.data(), GLTexelFormat<T_Texel>::value, flags);
  }
  static unsigned create2D(unsigned width, unsigned height, const void *texels, const TexelFormat &format,
                           unsigned flags);

  // A 3D texture of the array's texels (x fastest, then y, then z). The texture
  // stays bound to GL_TEXTURE_3D.
  template <class T_Texel, class I, class C>
  static unsigned create3D(const Memory::Array::Array3D<T_Texel, I, C> &array, unsigned flags)
  {
    return createTexture3D(array.xsize(), array.ysize(), array.zsize(), array.data(),
                           GLTexelFormat<T_Texel>::value, flags);
  }
  static unsigned createTexture3D(unsigned width, unsigned height, unsigned depth, const void *texels,
                                  const TexelFormat &format, unsigned flags);

  // A framebuffer with 'num' colour textures (1 to 4, and fewer than
  // GL_MAX_COLOR_ATTACHMENTS) and a depth-stencil renderbuffer.
  template <class T_Texel>
  static RenderTargetHandles createRenderTarget2D(unsigned width, unsigned height, unsigned flags, unsigned num)
  {
    return createRenderTarget2D(width, height, GLTexelFormat<T_Texel>::value, flags, num);
  }
  static RenderTargetHandles createRenderTarget2D(unsigned width, unsigned height, const TexelFormat &format,
                                                  unsigned flags, unsigned num);

  // Draws into the target's colour textures.
  static void bindRenderTarget(const RenderTargetHandles &rt);
  // Regenerates the mipmaps when asked for, then binds the window's framebuffer.
  static void unbindRenderTarget(const RenderTargetHandles &rt);
  // Binds colour texture 'target' to the active unit.
  static void bindRenderTargetTexture(const RenderTargetHandles &rt, unsigned target);
  static void deleteRenderTarget(RenderTargetHandles &rt);

  // Reads colour texture 'target' (level 0) into 'texels', which holds at least
  // capacity texels.
  static void readRenderTarget(const RenderTargetHandles &rt, unsigned target, void *texels, uint32_t xsize,
                               uint32_t ysize, unsigned pixelFormat, unsigned pixelType);

  // Deletes a texture with a check before and after (destructors report).
  static void deleteTexture(unsigned &texture);
};

} // namespace GPUTex
} // namespace Cadmo
