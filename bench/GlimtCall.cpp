// glimt: start-up on llvmpipe and the cost of a call through a loaded entry
// point against the same call through the raw eglGetProcAddress pointer.
#include "glimt/glimt.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <benchmark/benchmark.h>

#include <chrono>

namespace {

typedef GLboolean(APIENTRY *IsVertexArray)(GLuint);

// A surfaceless OpenGL 4.3 core context, made current once.
void ensureContext(benchmark::State &state)
{
  static bool opened = false;
  if (opened)
    return;
  opened = true;
  auto getPlatformDisplay =
    reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  eglInitialize(display, nullptr, nullptr);
  eglBindAPI(EGL_OPENGL_API);
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  eglChooseConfig(display, configAttribs, &config, 1, &count);
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    state.SkipWithError("no OpenGL context");
}

// glimtInit on a current context: reads the driver, loads and reports the 32
// declared extensions (once per process).
void BM_GlimtInit(benchmark::State &state)
{
  ensureContext(state);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    glimtInit();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_GlimtInit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CallThroughGlimt(benchmark::State &state)
{
  ensureContext(state);
  glIsVertexArray(0); // loads its core version
  for (auto _ : state)
    for (int i = 0; i < 10000000; ++i)
      benchmark::DoNotOptimize(glIsVertexArray(0));
}
BENCHMARK(BM_CallThroughGlimt)->Unit(benchmark::kMillisecond);

void BM_CallThroughRawPointer(benchmark::State &state)
{
  ensureContext(state);
  static volatile IsVertexArray raw = reinterpret_cast<IsVertexArray>(eglGetProcAddress("glIsVertexArray"));
  for (auto _ : state)
    for (int i = 0; i < 10000000; ++i)
      benchmark::DoNotOptimize(raw(0));
}
BENCHMARK(BM_CallThroughRawPointer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
