// The GPU texture classes: Tex2D (a 2D texture made from a CPU array), Tex3D (a
// 3D texture made from a voxel array) and RenderTarget2D (an off-screen target
// with one to four colour textures and a depth-stencil buffer). Templates over
// the texel type (a Tuple of unsigned bytes or floats); sizes in texels. Each
// object owns its GL objects and deletes them in its destructor.
#pragma once

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GPUTex/GPUTex_CompilePolicy_GL4.h"
#include "Cadmo/Memory/Array.h"

// Re-raises a Fatal escaping the block with the block's location added; the GL
// exception, a kind of Fatal, passes unchanged.
#define CADMO_GPUTEX_TRACE_CALLER(...)                                           \
  try {                                                                          \
    __VA_ARGS__                                                                  \
  } catch (const Cadmo::GLHelpers::GLException &) {                              \
    throw;                                                                       \
  } catch (const Cadmo::Errors::Fatal &cadmo_gputex_e) {                         \
    throw Cadmo::Errors::Fatal::withCaller(cadmo_gputex_e, __FILE__, __LINE__);  \
  }

namespace Cadmo {
namespace GPUTex {

// ---- 2D textures ---------------------------------------------------------------

template <class T_APIPolicy>
class Tex2D_interface
{
public:
  virtual ~Tex2D_interface() {}
};

template <class T_APIPolicy, class T_CompilePolicy, class T_Texel>
class Tex2D_generic : public Tex2D_interface<T_APIPolicy>
{
public:
  typedef T_Texel t_Texel;

  // The array's rows go to the texture bottom first; flags GPUTEX_*.
  template <class I, class C>
  Tex2D_generic(const Memory::Array::Array2D<T_Texel, I, C> &array, unsigned flags)
      : m_Width(array.xsize()), m_Height(array.ysize()), m_Flags(flags)
  {
    CADMO_GPUTEX_TRACE_CALLER(m_Texture = T_CompilePolicy::create2D(array, flags);)
  }
  ~Tex2D_generic() override { T_CompilePolicy::deleteTexture(m_Texture); }
  Tex2D_generic(const Tex2D_generic &) = delete;
  Tex2D_generic &operator=(const Tex2D_generic &) = delete;

  // Bind with glBindTexture(GL_TEXTURE_2D, texture()).
  unsigned texture() const { return m_Texture; }
  unsigned glId() const { return m_Texture; }
  unsigned width() const { return m_Width; }
  unsigned height() const { return m_Height; }
  unsigned flags() const { return m_Flags; }

private:
  unsigned m_Texture = 0;
  unsigned m_Width;
  unsigned m_Height;
  unsigned m_Flags;
};

template <class T_Texel>
class Tex2D : public Tex2D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>
{
public:
  using Tex2D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>::Tex2D_generic;
};

// ---- 3D textures ---------------------------------------------------------------

template <class T_APIPolicy>
class Tex3D_interface
{
public:
  virtual ~Tex3D_interface() {}
};

template <class T_APIPolicy, class T_CompilePolicy, class T_Texel>
class Tex3D_generic : public Tex3D_interface<T_APIPolicy>
{
public:
  typedef T_Texel t_Texel;

  // The texture stays bound to GL_TEXTURE_3D of the active unit, so the caller
  // can set parameters at once.
  template <class I, class C>
  Tex3D_generic(const Memory::Array::Array3D<T_Texel, I, C> &array, unsigned flags)
      : m_Width(array.xsize()), m_Height(array.ysize()), m_Depth(array.zsize()), m_Flags(flags)
  {
    CADMO_GPUTEX_TRACE_CALLER(m_Texture = T_CompilePolicy::create3D(array, flags);)
  }
  // From width x height x depth texels, x fastest (a voxel grid's bytes for
  // the one-byte texel).
  Tex3D_generic(unsigned width, unsigned height, unsigned depth, const T_Texel *texels, unsigned flags)
      : m_Width(width), m_Height(height), m_Depth(depth), m_Flags(flags)
  {
    CADMO_GPUTEX_TRACE_CALLER(m_Texture = T_CompilePolicy::createTexture3D(width, height, depth, texels,
                                                                          GLTexelFormat<T_Texel>::value, flags);)
  }
  ~Tex3D_generic() override { T_CompilePolicy::deleteTexture(m_Texture); }
  Tex3D_generic(const Tex3D_generic &) = delete;
  Tex3D_generic &operator=(const Tex3D_generic &) = delete;

  unsigned texture() const { return m_Texture; }
  unsigned glId() const { return m_Texture; }
  unsigned width() const { return m_Width; }
  unsigned height() const { return m_Height; }
  unsigned depth() const { return m_Depth; }
  unsigned flags() const { return m_Flags; }

private:
  unsigned m_Texture = 0;
  unsigned m_Width;
  unsigned m_Height;
  unsigned m_Depth;
  unsigned m_Flags;
};

template <class T_Texel>
class Tex3D : public Tex3D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>
{
public:
  using Tex3D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>::Tex3D_generic;
};

// ---- render targets ------------------------------------------------------------

template <class T_APIPolicy>
class RenderTarget2D_interface
{
public:
  virtual ~RenderTarget2D_interface() {}
};

template <class T_APIPolicy, class T_CompilePolicy, class T_Texel>
class RenderTarget2D_generic : public RenderTarget2D_interface<T_APIPolicy>
{
public:
  typedef T_Texel t_Texel;

  // 'numTargets' colour textures of width x height texels; flags GPUTEX_*. An
  // incomplete framebuffer raises Fatal with the creating code's location.
  RenderTarget2D_generic(unsigned width, unsigned height, unsigned flags = 0, unsigned numTargets = 1)
      : m_Width(width), m_Height(height), m_Flags(flags)
  {
    m_RT = T_CompilePolicy::template createRenderTarget2D<T_Texel>(width, height, flags, numTargets);
  }
  ~RenderTarget2D_generic() override { T_CompilePolicy::deleteRenderTarget(m_RT); }
  RenderTarget2D_generic(const RenderTarget2D_generic &) = delete;
  RenderTarget2D_generic &operator=(const RenderTarget2D_generic &) = delete;

  // Drawing goes to the colour textures (the viewport is the caller's to set).
  void bind() { T_CompilePolicy::bindRenderTarget(m_RT); }
  // Regenerates the mipmaps of a mipmapped target and binds the window's
  // framebuffer again.
  void unbind() { T_CompilePolicy::unbindRenderTarget(m_RT); }
  // Binds colour texture 'target' to the active texture unit.
  void bindTexture(unsigned target) const { T_CompilePolicy::bindRenderTargetTexture(m_RT, target); }

  // Reads colour texture 'target' into 'array': an empty array is sized to the
  // target; a non-empty one of another size is refused (Fatal). Texture row 0
  // becomes array row 0.
  template <class I, class C>
  void readBack(Memory::Array::Array2D<T_Texel, I, C> &array, unsigned target = 0) const
  {
    if (array.size() == 0) {
      array.allocate(m_Width, m_Height);
    } else if (array.xsize() != m_Width || array.ysize() != m_Height) {
      throw Errors::Fatal("RenderTarget2D::readBack - array is not empty and has wrong size!");
    }
    const TexelFormat &f = GLTexelFormat<T_Texel>::value;
    const bool integer = (m_Flags & GPUTEX_INTEGER) != 0;
    T_CompilePolicy::readRenderTarget(m_RT, target, array.data(), array.xsize(), array.ysize(),
                                      integer ? f.integerPixelFormat : f.pixelFormat, f.pixelType);
  }

  unsigned texture(unsigned target) const { return m_RT.textures[target]; }
  int numTargets() const { return m_RT.numtargets; }
  unsigned width() const { return m_Width; }
  unsigned height() const { return m_Height; }
  unsigned flags() const { return m_Flags; }
  const RenderTargetHandles &handles() const { return m_RT; }

private:
  RenderTargetHandles m_RT;
  unsigned m_Width;
  unsigned m_Height;
  unsigned m_Flags;
};

template <class T_Texel>
class RenderTarget2D : public RenderTarget2D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>
{
public:
  using RenderTarget2D_generic<GL_APIPolicy, GL_CompilePolicy, T_Texel>::RenderTarget2D_generic;
};

} // namespace GPUTex
} // namespace Cadmo
