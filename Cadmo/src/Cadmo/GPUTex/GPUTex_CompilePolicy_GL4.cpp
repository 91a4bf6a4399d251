/*
 * Makes, fills, reads and frees the OpenGL objects behind the texture and render-target classes.
 * Plain textures are generated, configured and uploaded under a guard that deletes them if a step
 * throws. A render target is built into one handle record, which the caller then passes to bind,
 * unbind, read-back and deletion. The functions work through GL's global bindings: creating or
 * reading a texture leaves it bound to the active unit, and the pixel-store alignments stay at 1.
 * Mipmaps are rebuilt on unbind, so drawing belongs between bind and unbind.
 */
#include "Cadmo/GPUTex/GPUTex_CompilePolicy_GL4.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "glimt/glimt.h"

#include <iostream>

namespace Cadmo {
namespace GPUTex {

typedef unsigned int uint;

namespace {

// Deletes a texture whose creation failed, then lets the exception go on.
struct TextureGuard
{
  GLuint texture = 0;
  // Starts armed, so each throw between glGenTextures and the disarming line frees the texture;
  // the creator clears this only once its last error check has passed.
  bool armed = true;
  ~TextureGuard()
  {
    if (armed && texture != 0)
      glDeleteTextures(1, &texture);
  }
};

// Rebuilds the mipmap chain of every colour texture of a mipmapped target.
void generateMipmaps(const RenderTargetHandles &rt)
{
  // For a mipmapped target the loop replaces the active unit's 2D binding and leaves the last
  // colour texture bound there.
  if (!rt.mipmap)
    return;
  for (int i = 0; i < rt.numtargets; ++i) {
    glBindTexture(GL_TEXTURE_2D, rt.textures[i]);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
}

} // namespace

unsigned GL_CompilePolicy::create2D(unsigned width, unsigned height, const void *texels, const TexelFormat &format,
                                    unsigned flags)
{
  // An error left by earlier GL calls surfaces here, before a texture exists, and is not mistaken
  // for a failure of this upload.
  CADMO_GL_CHECK_ERROR;
  TextureGuard guard;
  glGenTextures(1, &guard.texture);
  glBindTexture(GL_TEXTURE_2D, guard.texture);
  if (flags & GPUTEX_MIPMAP) {
    // GL treats an integer texture with linear filtering as incomplete, so the combination is
    // refused; the guard deletes the name generated above.
    if (flags & GPUTEX_INTEGER)
      throw GLHelpers::GLException(
        "GLPolicy::create2D - to the best of our knowledge, GL does not support filtering of integer textures");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    // GL's default minifying filter expects a mipmap chain. With level 0 alone the texture would
    // be incomplete, so a filter without mipmaps has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  CADMO_GL_CHECK_ERROR;
  const bool integer = (flags & GPUTEX_INTEGER) != 0;
  // A zero integer format marks a texel type without one: Tuple<float, 3> with GPUTEX_INTEGER ends
  // here, before the upload.
  if (integer && format.integerInternalFormat == 0)
    throw GLHelpers::GLException("GLPolicy::send2D - format does not support integer mapping");
  // Array rows are packed without padding. Three RGB byte texels take 9 bytes, but GL's default
  // alignment of 4 would step 12 bytes per row and skew the image.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(integer ? format.integerInternalFormat : format.internalFormat),
               GLsizei(width), GLsizei(height), 0, integer ? format.integerPixelFormat : format.pixelFormat,
               format.pixelType, texels);
  if (flags & GPUTEX_MIPMAP)
    glGenerateMipmap(GL_TEXTURE_2D);
  CADMO_GL_CHECK_ERROR;
  // Ownership passes to the caller: the guard's destructor runs on return and would otherwise
  // delete the texture being handed out.
  guard.armed = false;
  return guard.texture;
}

// Both Tex3D constructors end here. GL reads width * height * depth texels from the pointer
// without knowing the buffer's size, so the caller must supply that many.
unsigned GL_CompilePolicy::createTexture3D(unsigned width, unsigned height, unsigned depth, const void *texels,
                                           const TexelFormat &format, unsigned flags)
{
  TextureGuard guard;
  glGenTextures(1, &guard.texture);
  glBindTexture(GL_TEXTURE_3D, guard.texture);
  // A core profile has no automatic mipmap generation: the chain is built
  // after the upload.
  if (flags & GPUTEX_MIPMAP) {
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  CADMO_GL_CHECK_ERROR;
  const bool integer = (flags & GPUTEX_INTEGER) != 0;
  if (integer && format.integerInternalFormat == 0)
    throw GLHelpers::GLException("GLPolicy::send3D - format does not support integer mapping");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glTexImage3D(GL_TEXTURE_3D, 0, GLint(integer ? format.integerInternalFormat : format.internalFormat),
               GLsizei(width), GLsizei(height), GLsizei(depth), 0,
               integer ? format.integerPixelFormat : format.pixelFormat, format.pixelType, texels);
  if (flags & GPUTEX_MIPMAP)
    glGenerateMipmap(GL_TEXTURE_3D);
  CADMO_GL_CHECK_ERROR;
  guard.armed = false;
  return guard.texture;
}

RenderTargetHandles GL_CompilePolicy::createRenderTarget2D(unsigned width, unsigned height, const TexelFormat &format,
                                                           unsigned flags, unsigned num)
{
  GLint maxRenterTargets = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxRenterTargets);
  CADMO_ASSERT(num <uint(maxRenterTargets) && num > 0);
  // The handle record has room for four colour textures.
  CADMO_ASSERT(num <= uint(RenderTargetHandles::MaxTargets));
  const bool integer = (flags & GPUTEX_INTEGER) != 0;
  if (integer && format.integerInternalFormat == 0)
    throw GLHelpers::GLException("GLPolicy::createRenderTarget2D - format does not support integer mapping");

  // No GL object exists before this point, so the refusals above have nothing to release. From
  // here on the record lists what has been made, which lets deleteRenderTarget clean up after a
  // failure.
  RenderTargetHandles rt;
  glGenFramebuffers(1, &rt.fbo);
  glGenRenderbuffers(1, &rt.depth);
  // One packed renderbuffer serves both attachment points below; deleteRenderTarget frees it
  // through depth alone.
  rt.stencil = rt.depth;
  rt.numtargets = int(num);
  rt.mipmap = (flags & GPUTEX_MIPMAP) != 0;
  glGenTextures(GLsizei(num), rt.textures);
  for (unsigned i = 0; i < num; ++i) {
    glBindTexture(GL_TEXTURE_2D, rt.textures[i]);
    // The null pointer allocates storage without filling it, so the texels are undefined until
    // something is drawn or cleared.
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(integer ? format.integerInternalFormat : format.internalFormat),
                 GLsizei(width), GLsizei(height), 0, integer ? format.integerPixelFormat : format.pixelFormat,
                 format.pixelType, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, rt.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
  glBindFramebuffer(GL_FRAMEBUFFER, rt.fbo);
  // Texture i goes to attachment i, the same order bindRenderTarget lists, so fragment output i
  // lands in textures[i].
  for (unsigned i = 0; i < num; ++i)
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, rt.textures[i], 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rt.depth);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rt.stencil);
  try {
    // Checked inside the try so that an error from any of the calls above also releases the
    // objects.
    CADMO_GL_CHECK_ERROR;
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      const char *what = status == GL_FRAMEBUFFER_UNSUPPORTED
                           ? "GL_CompilePolicy::createRenderTarget2D - cannot create FBO - format not supported "
                             "(WARNING: check driver version!!)"
                           : "GL_CompilePolicy::createRenderTarget2D - cannot create FBO (unknow reason)";
      throw Errors::Fatal::withCaller(Errors::Fatal(what), __FILE__, __LINE__);
    }
  } catch (...) {
    // Release what was made before the failure; the window's framebuffer is
    // bound again.
    deleteRenderTarget(rt);
    // Deleting the bound framebuffer makes GL fall back to framebuffer 0, which need not be the
    // window's one here.
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    throw;
  }
  // Level 0 has no defined contents yet; for a mipmapped target this allocates the smaller levels.
  generateMipmaps(rt);
  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
  return rt;
}

void GL_CompilePolicy::bindRenderTarget(const RenderTargetHandles &rt)
{
  // The draw-buffer list is state of the bound framebuffer, so the bind must come first. A new
  // framebuffer draws to attachment 0 only; with three targets the list names attachments 0 to 2.
  glBindFramebuffer(GL_FRAMEBUFFER, rt.fbo);
  if (rt.numtargets > 0) {
    GLenum buffers[RenderTargetHandles::MaxTargets];
    for (int i = 0; i < rt.numtargets; ++i)
      buffers[i] = GLenum(GL_COLOR_ATTACHMENT0 + i);
    glDrawBuffersARB(rt.numtargets, buffers);
  }
}

void GL_CompilePolicy::unbindRenderTarget(const RenderTargetHandles &rt)
{
  generateMipmaps(rt);
  // Headless, an offscreen framebuffer stands for the window's.
  glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
void GL_CompilePolicy::bindRenderTargetTexture(const RenderTargetHandles &rt, unsigned target)
{
  // The signed count is converted to unsigned for this comparison, hence the silenced warning. It
  // is not negative, and an emptied record has 0, so no index passes.
  CADMO_ASSERT(target < rt.numtargets);
  glBindTexture(GL_TEXTURE_2D, rt.textures[target]);
}

void GL_CompilePolicy::readRenderTarget(const RenderTargetHandles &rt, unsigned target, void *texels, uint32_t xsize,
                                        uint32_t ysize, unsigned pixelFormat, unsigned pixelType)
{
  CADMO_ASSERT(target < rt.numtargets);
  // A stale error is reported as every other one, not as the end of the process.
  CADMO_GL_CHECK_ERROR;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The texture is read directly, so the target's framebuffer need not be bound.
  glBindTexture(GL_TEXTURE_2D, rt.textures[target]);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  // Stands for the caller's array, so that the assertion reads in its terms.
  struct
  {
    uint32_t xsize() const { return x; }
    uint32_t ysize() const { return y; }
    uint32_t x, y;
  } array{xsize, ysize};
  // Compares texel counts, not shapes: a 4 x 6 texture passes for a 6 x 4 array, since both hold
  // 24. RenderTarget2D::readBack matches width and height before calling.
  CADMO_ASSERT(uint(w*h) <= array.xsize()*array.ysize());
  glGetTexImage(GL_TEXTURE_2D, 0, pixelFormat, pixelType, texels);
}
#pragma GCC diagnostic pop

void GL_CompilePolicy::deleteRenderTarget(RenderTargetHandles &rt)
{
  if (rt.numtargets > 0)
    glDeleteTextures(rt.numtargets, rt.textures);
  if (rt.fbo != 0)
    glDeleteFramebuffers(1, &rt.fbo);
  if (rt.depth != 0)
    glDeleteRenderbuffers(1, &rt.depth);
  // Zeroed handles make a second call do nothing.
  rt = RenderTargetHandles();
}

void GL_CompilePolicy::deleteTexture(unsigned &texture)
{
  if (texture == 0)
    return;
  try {
    // If this check throws, the texture still has its name and the handler deletes it. If the
    // later check throws, the name is already 0 and the handler does not delete it twice.
    CADMO_GL_CHECK_ERROR;
    glDeleteTextures(1, &texture);
    texture = 0;
    CADMO_GL_CHECK_ERROR;
  } catch (const GLHelpers::GLException &e) {
    // Called from destructors: report and go on.
    std::cerr << e.message() << std::endl;
    if (texture != 0) {
      glDeleteTextures(1, &texture);
      texture = 0;
    }
  }
}

} // namespace GPUTex
} // namespace Cadmo
