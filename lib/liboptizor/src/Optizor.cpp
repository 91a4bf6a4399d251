/*
 * Computes a field of cells on the GPU over a pyramid of levels and draws the finest one as an
 * image. run builds the buffers, writes one packed word per cell into level 0, passes the levels
 * down to a single cell and comes back up, with m_NumCorrections correction passes after each
 * upward step. The render methods read level 0, so run has to come first. Construction, runs,
 * rendering and destruction all need a current GL context.
 */
#include "Optizor.h"

#include "OptizorPrograms.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/Screen.h"
#include "Cadmo/GPUMesh/GPUMesh.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Math/Tuple.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

using Cadmo::Math::v4b;
using Cadmo::Math::v4f;
using Cadmo::Math::v4i;

// Holds the four shader programs; m_Context keeps it as a plain Context, and programs() casts it
// back.
class Optizor::InternalContext : public Optizor::Context
{
public:
  AutoBindShader::Shader<AutoBindShader::sh_down> sh_down;
  AutoBindShader::Shader<AutoBindShader::sh_up> sh_up;
  AutoBindShader::Shader<AutoBindShader::sh_correct> sh_correct;
  AutoBindShader::Shader<AutoBindShader::sh_render> sh_render;
};

// The unit square (0, 0), (1, 0), (0, 1), (1, 1) as a triangle strip.
class Optizor::Quad : public Cadmo::GPUMesh::GPUMesh<Cadmo::GPUMesh::MVF_pos2>
{
};

namespace {

Optizor::InternalContext *programs(const std::unique_ptr<Optizor::Context> &c);

// Restores the viewport and releases the target on every exit of a render.
class RenderScope
{
public:
  using Target = Cadmo::GPUTex::RenderTarget2D<v4b>;
  RenderScope() : m_Saved(Cadmo::GLHelpers::Viewport::current()) {}
  // Also runs when rendering throws. The target is still null if its construction failed, hence
  // the test; otherwise it is freed after this body, when it is no longer bound.
  ~RenderScope()
  {
    if (m_Target) {
      // Back to the window layer's framebuffer (headless, 0 does not exist).
      m_Target->unbind();
    }
    Cadmo::GLHelpers::Viewport::apply(m_Saved);
  }
  std::unique_ptr<Target> m_Target;

private:
  Cadmo::GLHelpers::Viewport m_Saved;
};

} // namespace

Optizor::Optizor()
{
  auto context = std::make_unique<InternalContext>();
  context->sh_down.init();
  context->sh_up.init();
  context->sh_correct.init();
  context->sh_render.init();
  // Handed over only after all four programs are initialised.
  m_Context = std::move(context);
  m_Quad = std::make_unique<Quad>();
  m_Quad->begin(GL_TRIANGLE_STRIP);
  m_Quad->vertex(0.0f, 0.0f);
  m_Quad->vertex(1.0f, 0.0f);
  m_Quad->vertex(0.0f, 1.0f);
  m_Quad->vertex(1.0f, 1.0f);
  m_Quad->end();
  m_NumCorrections = 8;
  m_Freq = 64.0 * M_PI;
}

// Releases the GPU objects in a fixed order, whatever the declaration order of the members.
Optizor::~Optizor()
{
  m_OptimizationLevels.clear();
  m_Quad.reset();
  m_Context.reset();
}

// Wraps an angle to the half turn around 0 and maps it to a 15-bit code, so angles that differ by
// pi share a code. 0 gives int(0.5 * 32767) = 16383 and pi/4 gives int(0.625 * 32767) = 20479.
int Optizor::encodeAngle(double a)
{
  // fmod keeps the sign of its first operand, so pi is added and the remainder taken again to
  // reach 0 to pi. For a = -2 the steps are -0.429, 2.712 and finally 1.142, which is -2 + pi.
  const double x = std::fmod(std::fmod(a + M_PI / 2.0, M_PI) + M_PI, M_PI) - M_PI / 2.0;
  {
    // Hides the parameter on purpose: the assertion has to test the wrapped value.
    const double a = x;
    CADMO_ASSERT(a >= - M_PI/2.0 && a <= M_PI/2.0);
  }
  return int((x * 0.5 / M_PI + 0.5) * 32767.0) & 0x7fff;
}

// Packs a cell: angle code in bits 0 to 14, phase code in bits 15 to 29, mode in bits 30 and 31.
// Codes must not be negative; the cap at 32767 keeps large ones out of the next field. Angle
// 16383, phase 16383 and mode 1 give 0x5FFFBFFF.
uint32_t Optizor::kernelWord(int angleCode, int phaseCode, int mode)
{
  const uint32_t a = uint32_t(std::min(phaseCode, 32767));
  const uint32_t b = uint32_t(std::min(angleCode, 32767));
  return ((a | (uint32_t(mode & 3) << 15)) << 15) | b;
}

void Optizor::run(int width, int height)
{
  // Thrown before anything is changed, so the levels of an earlier run can still be drawn.
  if (width < 1 || height < 1) {
    throw Cadmo::Errors::Fatal("[Optizor::run] a field of %d x %d cells: both sizes must be at least 1", width,
                               height);
  }
  m_Width = width;
  m_Height = height;
  init();
  initKernels();
  const int levels = int(m_OptimizationLevels.size());
  for (int l = 0; l + 1 < levels; ++l) {
    restrictLevel(l);
  }
  // An 8 x 8 field has levels of size 8, 4, 2 and 1. The loop above pairs 0-1, 1-2 and 2-3; this
  // one handles levels 1 and 0, each together with the next coarser level. With fewer than three
  // levels it does not run.
  for (int l = levels - 3; l >= 0; --l) {
    prolongLevel(l);
    for (int k = 0; k < m_NumCorrections; ++k) {
      correctLevel(l);
    }
  }
  CADMO_GL_CHECK_ERROR;
}

void Optizor::init()
{
  if (m_Width != m_Height) {
    std::cerr << "[Optizor::init] WARNING: Optizor doesn not yet support non-square resolutions" << std::endl;
  }
  m_OptimizationLevels.clear();
  int w = m_Width, h = m_Height;
  for (;;) {
    auto layer = std::make_shared<s_layer>();
    layer->size[0] = w;
    layer->size[1] = h;
    // Four bytes per cell, the size of one packed word.
    layer->buffer.init(unsigned(4 * size_t(w) * size_t(h)), GL_SHADER_STORAGE_BUFFER);
    m_OptimizationLevels.push_back(layer);
    if (w == 1 && h == 1) {
      break;
    }
    // Halves with rounding up, so an odd last row or column keeps a coarse cell, and a side of 1
    // stays 1 until the other gets there: 5 x 2, 3 x 1, 2 x 1, 1 x 1.
    w = w / 2 + w % 2;
    h = h / 2 + h % 2;
  }
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void Optizor::initKernels()
{
  const s_layer &finest = *m_OptimizationLevels.at(0);
  const size_t n = size_t(finest.size[0]) * size_t(finest.size[1]);
  // One phase code is shared by all cells; only angle and mode can vary per cell.
  const int a = encodeAngle(m_Phase);
  std::vector<uint32_t> words(n);
  if (m_UseAngles == 0) {
    const uint32_t word = kernelWord(encodeAngle(m_Angle), a, 0);
    std::fill(words.begin(), words.end(), word);
  } else {
    // The loop below indexes m_Angles by cell number, so a field with its own angles needs exactly
    // one entry per cell.
    CADMO_ASSERT(m_Angles.size() == size_t(m_OptimizationLevels.at(0)->size[0]) * size_t(m_OptimizationLevels.at(0)->size[1]));
    for (size_t i = 0; i < n; ++i) {
      const int mode = m_Angles[i].mode;
      // Other modes become 0 here; otherwise the two-bit mask in kernelWord would turn mode 5 into
      // 1.
      words[i] = kernelWord(encodeAngle(m_Angles[i].angle), a, mode >= 1 && mode <= 3 ? mode : 0);
    }
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, finest.buffer.glId());
  // Invalidating lets the driver drop the old contents, which is allowed because all n words are
  // written.
  void *mapped = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(n * 4),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
  if (mapped != nullptr) {
    std::memcpy(mapped, words.data(), n * 4);
    glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
  }
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  CADMO_GL_CHECK_ERROR;
  // Reported only after the buffer is unbound, so the exception leaves no binding behind.
  if (mapped == nullptr) {
    throw Cadmo::Errors::Fatal("[Optizor::initKernels] the kernel buffer could not be mapped");
  }
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

namespace {
// The cast holds because the constructor stores an InternalContext in m_Context.
Optizor::InternalContext *programs(const std::unique_ptr<Optizor::Context> &c)
{
  return static_cast<Optizor::InternalContext *>(c.get());
}
} // namespace

// Serves both directions: the finer level is at binding 0 and the coarser at binding 1 either way,
// and the run size is the coarse one. Only the program passed in differs.
template <class P> static void passBetween(P &program, const Optizor::s_layer &high, const Optizor::s_layer &low,
                                           double freq)
{
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, high.buffer.glId());
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, low.buffer.glId());
  program.begin();
  program.Freq.set(float(freq));
  program.HSize.set(v4i(high.size[0], high.size[1], 0, 0));
  program.LSize.set(v4i(low.size[0], low.size[1], 0, 0));
  program.run(Cadmo::Math::v3i(low.size[0], low.size[1], 1));
  program.end();
  // GL does not order shader storage writes between passes by itself; without the barrier the next
  // pass could read old values.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

void Optizor::restrictLevel(int level)
{
  // The pass also needs level + 1, so the coarsest level is not a valid argument.
  CADMO_ASSERT(level < (int)(m_OptimizationLevels.size()) - 1);
  passBetween(programs(m_Context)->sh_down, *m_OptimizationLevels.at(size_t(level)),
              *m_OptimizationLevels.at(size_t(level) + 1), m_Freq);
}

void Optizor::prolongLevel(int level)
{
  CADMO_ASSERT(level < (int)(m_OptimizationLevels.size()) - 1);
  passBetween(programs(m_Context)->sh_up, *m_OptimizationLevels.at(size_t(level)),
              *m_OptimizationLevels.at(size_t(level) + 1), m_Freq);
}

void Optizor::correctLevel(int level)
{
  const s_layer &layer = *m_OptimizationLevels.at(size_t(level));
  auto &program = programs(m_Context)->sh_correct;
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, layer.buffer.glId());
  program.begin();
  program.Freq.set(float(m_Freq));
  program.Size.set(v4i(layer.size[0], layer.size[1], 0, 0));
  program.run(Cadmo::Math::v3i(layer.size[0], layer.size[1], 1));
  program.end();
  // run repeats this call on the same buffer, so each correction has to see the result of the one
  // before.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

// Draws into the framebuffer and viewport that are current; renderImage sets both up beforehand.
void Optizor::renderField(const float color[4], int showDistortion)
{
  CADMO_ASSERT(!m_OptimizationLevels.empty());
  const s_layer &finest = *m_OptimizationLevels.at(0);
  auto &program = programs(m_Context)->sh_render;
  program.begin();
  program.Freq.set(float(m_Freq));
  program.Size.set(v4i(finest.size[0], finest.size[1], 0, 0));
  program.Color.set(v4f(color[0], color[1], color[2], color[3]));
  program.ShowDistortion.set(showDistortion);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, finest.buffer.glId());
  m_Quad->render();
  program.end();
}

Optizor::ImagePtr Optizor::renderImage(int w, int h, int showDistortion)
{
  if (w < 1 || h < 1) {
    throw Cadmo::Errors::Fatal("[Optizor::render] an image of %d x %d pixels: both sizes must be at least 1", w, h);
  }
  if (m_OptimizationLevels.empty()) {
    throw Cadmo::Errors::Fatal("[Optizor::render] nothing to draw: run the optimiser first");
  }
  Cadmo::Memory::Array::Array2D<v4b> pixels;
  {
    // The inner block ends this scope, and so restores framebuffer and viewport, before the image
    // is built.
    RenderScope scope;
    scope.m_Target = std::make_unique<RenderScope::Target>(unsigned(w), unsigned(h), 0u, 1u);
    scope.m_Target->bind();
    Cadmo::GLHelpers::Viewport::apply(Cadmo::GLHelpers::Viewport{0, 0, w, h});
    // Colour and alpha start at 0, so pixels the drawing does not touch stay transparent black.
    Cadmo::GLHelpers::clearScreen(Cadmo::GLHelpers::CLEAR_COLOR | Cadmo::GLHelpers::CLEAR_DEPTH, 0.0f, 0.0f, 0.0f,
                                  0.0f, 1.0f, 0);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    renderField(white, showDistortion);
    scope.m_Target->readBack(pixels, 0);
  }
  CADMO_GL_CHECK_ERROR;
  ImagePtr image(new Cadmo::Image::ImageRGBA(uint32_t(w), uint32_t(h), 0));
  // Copied as one block of four bytes per pixel, so the row order is the one readBack delivers.
  std::memcpy(image->pixels(), pixels.raw(), size_t(w) * size_t(h) * 4);
  return image;
}

Optizor::ImagePtr Optizor::renderStripes(int w, int h) { return renderImage(w, h, 0); }

Optizor::ImagePtr Optizor::renderDistortion(int w, int h) { return renderImage(w, h, 1); }
