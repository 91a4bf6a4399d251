// SimpleUI over EGL: display, context, the framebuffer standing for a headless
// window, and the basic program.
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/GLHelpers/SimpleUIX11.h"
#include "Cadmo/GLHelpers/TexturedQuadSource.h"

#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace SimpleUI {

namespace {

// The basic program's texts, built once when the module loads.
const std::string BasicVertexSource = std::string("#version 430 core\n") + Cadmo::GLHelpers::TexturedQuadVertexBody;
const std::string BasicFragmentSource =
  std::string("#version 430 core\n") + Cadmo::GLHelpers::TexturedQuadFragmentBody;

// The basic program with its parameters and matrices.
struct BasicShader
{
  Cadmo::GLHelpers::GLShader shader;
  Cadmo::GLHelpers::GLParameter proj, mdlview, texmat, color, texEnabled, tex;
  Cadmo::Math::m4x4f projection, modelview, texture;
};

EGLDisplay g_Display = EGL_NO_DISPLAY;
EGLContext g_Context = EGL_NO_CONTEXT;
EGLSurface g_Surface = EGL_NO_SURFACE;
bool g_WantWindow = false;
bool g_HasWindow = false;
bool g_Fullscreen = false;
unsigned g_Width = 0, g_Height = 0;
// Major times ten plus minor, as init computes it from the context: 4.5 is stored as 45.
int g_Version = 0;
// These stay 0 with a real window, where the default framebuffer is drawn to. Headless, init
// creates them and shutdown deletes them.
GLuint g_Framebuffer = 0, g_ColorBuffer = 0, g_DepthBuffer = 0;
// Owned here. basicShader creates it on demand and shutdown deletes it while the context still
// exists.
BasicShader *g_Basic = nullptr;
// Whether init opened the context the basic program is made in (until
// shutdown).
bool g_BasicAvailable = false;

[[noreturn]] void cannotEnableOpenGL()
{
  throw Cadmo::Errors::Fatal("Cannot enable opengl.");
}

// The headless display: Mesa's surfaceless platform, else the first device,
// else the default display (which then needs a pbuffer).
EGLDisplay headlessDisplay(bool &needsPbuffer)
{
  needsPbuffer = false;
  // This is an extension function, so it is looked up at run time. Both platform routes below need
  // it; without it only the default display is left.
  auto getPlatformDisplay =
    reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  const char *clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // The extension string is tested besides the pointer, because eglGetProcAddress may return a
  // non-null address for a function the implementation does not support.
  if (getPlatformDisplay && glimt::extensionListHas(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr))
      return d;
  }
  auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  if (getPlatformDisplay && queryDevices && glimt::extensionListHas(clientExtensions, "EGL_EXT_platform_device")) {
    EGLDeviceEXT device;
    EGLint count = 0;
    // One device is asked for, so the first one listed is taken. A successful call can still
    // report none, hence the test of count.
    if (queryDevices(1, &device, &count) && count > 0) {
      EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr))
        return d;
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
    needsPbuffer = true;
    return d;
  }
  return EGL_NO_DISPLAY;
}

// Needs g_Display initialized. The sizes are minimums, so the driver may return a config with more
// bits. eglChooseConfig also succeeds when nothing matches, and then only count tells that config
// was not filled in.
bool chooseConfig(EGLint surfaceType, EGLConfig &config)
{
  const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                               EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
  EGLint count = 0;
  return eglChooseConfig(g_Display, attributes, &config, 1, &count) && count > 0;
}

EGLContext createCoreContext(EGLConfig config, int major, int minor)
{
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major,
                               EGL_CONTEXT_MINOR_VERSION, minor,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE,
                               EGL_NONE};
  return eglCreateContext(g_Display, config, EGL_NO_CONTEXT, attributes);
}

// OpenGL 4.3 core, forward-compatible; failing that the highest core version
// below it that the driver offers; failing that its default context.
EGLContext createContext(EGLConfig config)
{
  // Must stay in descending order, since the first version the driver accepts is used. A driver
  // may answer a request with a later compatible version, which is why init reads the version back
  // from the context instead of taking it from this table.
  const int versions[][2] = {{4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}};
  for (const auto &v : versions) {
    EGLContext c = createCoreContext(config, v[0], v[1]);
    if (c != EGL_NO_CONTEXT)
      return c;
  }
  return eglCreateContext(g_Display, config, EGL_NO_CONTEXT, nullptr);
}

// Undoes what init opened and resets the handles, so a second call returns at once. The context is
// made non-current first, because EGL puts off destroying a context or surface that is still
// current.
void releaseContext()
{
  if (g_Display == EGL_NO_DISPLAY)
    return;
  eglMakeCurrent(g_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (g_Context != EGL_NO_CONTEXT)
    eglDestroyContext(g_Display, g_Context);
  if (g_Surface != EGL_NO_SURFACE)
    eglDestroySurface(g_Display, g_Surface);
  eglTerminate(g_Display);
  g_Display = EGL_NO_DISPLAY;
  g_Context = EGL_NO_CONTEXT;
  g_Surface = EGL_NO_SURFACE;
  // Comes after eglTerminate, because with a real window the EGL display was made from this X
  // connection.
  X11::close();
  g_HasWindow = false;
}

// Builds the program in a local owner and stores it in g_Basic as the last step. If something
// throws on the way, g_Basic stays null and the next basicShader call tries again. The starting
// values are set between begin and end; the three matrices start as identity.
void createBasicShader()
{
  auto basic = std::make_unique<BasicShader>();
  basic->shader.init(BasicVertexSource.c_str(), BasicFragmentSource.c_str());
  basic->proj.init(basic->shader, "u_proj");
  basic->mdlview.init(basic->shader, "u_mdlview");
  basic->texmat.init(basic->shader, "u_texmat");
  basic->color.init(basic->shader, "u_color");
  basic->texEnabled.init(basic->shader, "u_tex_enabled");
  basic->tex.init(basic->shader, "u_tex");
  basic->projection = Cadmo::Math::m4x4f::identity();
  basic->modelview = Cadmo::Math::m4x4f::identity();
  basic->texture = Cadmo::Math::m4x4f::identity();
  basic->shader.begin();
  basic->proj.set(basic->projection);
  basic->mdlview.set(basic->modelview);
  basic->texmat.set(basic->texture);
  basic->mdlview.set(basic->modelview);
  basic->proj.set(basic->projection);
  basic->texmat.set(basic->texture);
  basic->tex.set(0);
  basic->texEnabled.set(0.0f);
  basic->color.set(Cadmo::Math::v4f(1.0f, 1.0f, 1.0f, 1.0f));
  basic->shader.end();
  g_Basic = basic.release();
}

} // namespace

// Records the size even when there is no offscreen framebuffer, so width() and height() follow a
// real window too. Otherwise both renderbuffers get new storage under their old names, so the
// attachments made in init remain, but the earlier picture is lost. The caller's renderbuffer
// binding is put back at the end.
void resizeWindowFramebuffer(unsigned width, unsigned height)
{
  g_Width = width;
  g_Height = height;
  if (g_Framebuffer == 0)
    return;
  GLint previousRenderbuffer = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previousRenderbuffer);
  // An attachment with a zero side would make the framebuffer incomplete, so the storage is at
  // least one pixel each way. For 0 by 600 it is 1 by 600, while g_Width keeps the 0.
  GLsizei w = GLsizei(width > 0 ? width : 1), h = GLsizei(height > 0 ? height : 1);
  glBindRenderbuffer(GL_RENDERBUFFER, g_ColorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, g_DepthBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, GLuint(previousRenderbuffer));
}

void requestWindow(bool window)
{
  g_WantWindow = window;
}

// Tries a real window first when one was requested, and falls back to a headless display if a step
// of that fails. The context is then created and made current, and the GL objects follow. Throws
// Fatal when neither route gives a display and config, or when no context can be made current.
void init(unsigned width, unsigned height, const char *title, int, int, bool frameless, bool, bool fullscreen)
{
  // Left, top, right, bottom. A fullscreen request may replace it with a monitor's rectangle, but
  // the window takes just its left and top from it: 800 by 600 on a monitor starting at 1920, 0
  // opens at 1920, 0 and is still 800 by 600.
  int rect[4] = {0, 0, int(width), int(height)};
  if (fullscreen)
    selectFullscreenRect(rect);
  g_Width = width;
  g_Height = height;

  EGLConfig config = nullptr;
  bool needsPbuffer = false;
  if (g_WantWindow && std::getenv("DISPLAY")) {
    void *xDisplay = nullptr;
    unsigned long xWindow = 0;
    if (X11::open(width, height, title, frameless, rect, &xDisplay, &xWindow)) {
      auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (getPlatformDisplay)
        g_Display = getPlatformDisplay(EGL_PLATFORM_X11_KHR, xDisplay, nullptr);
      // The steps depend on one another in this order, and a failure in one leaves g_Surface
      // unset, so the single test below covers them all. eglBindAPI is needed because EGL creates
      // OpenGL ES contexts by default.
      if (g_Display != EGL_NO_DISPLAY && eglInitialize(g_Display, nullptr, nullptr) &&
          eglBindAPI(EGL_OPENGL_API) && chooseConfig(EGL_WINDOW_BIT, config)) {
        g_Surface = eglCreateWindowSurface(g_Display, config, EGLNativeWindowType(xWindow), nullptr);
      }
      // Everything opened for the window is taken down again, so that the headless route below
      // starts from a clean state.
      if (g_Surface == EGL_NO_SURFACE) {
        if (g_Display != EGL_NO_DISPLAY)
          eglTerminate(g_Display);
        g_Display = EGL_NO_DISPLAY;
        X11::close();
      } else {
        g_HasWindow = true;
        if (frameless)
          X11::showCursor(false);
      }
    }
  }
  if (!g_HasWindow) {
    g_Display = headlessDisplay(needsPbuffer);
    if (g_Display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API) || !chooseConfig(EGL_PBUFFER_BIT, config))
      cannotEnableOpenGL();
    // The platform displays run with no surface at all. The default display gets a pbuffer of one
    // pixel, just to have something to make current; the drawing goes to the offscreen
    // framebuffer.
    if (needsPbuffer) {
      const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      g_Surface = eglCreatePbufferSurface(g_Display, config, attributes);
    }
  }
  g_Context = createContext(config);
  if (g_Context == EGL_NO_CONTEXT || !eglMakeCurrent(g_Display, g_Surface, g_Surface, g_Context)) {
    releaseContext();
    cannotEnableOpenGL();
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  g_Version = major * 10 + minor;

  g_Fullscreen = fullscreen;
  // Runs with the context already current and before the framebuffer calls below.
  glimtInit();
  if (!g_HasWindow) {
    glGenFramebuffers(1, &g_Framebuffer);
    glGenRenderbuffers(1, &g_ColorBuffer);
    glGenRenderbuffers(1, &g_DepthBuffer);
    // Has to come before the attaching: a generated name becomes a renderbuffer object when it is
    // first bound, which happens in this call, and glFramebufferRenderbuffer accepts existing
    // objects only.
    resizeWindowFramebuffer(width, height);
    // Stays bound after init, so headless drawing lands in it without a further bind.
    glBindFramebuffer(GL_FRAMEBUFFER, g_Framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_ColorBuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, g_DepthBuffer);
  }
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  // The owner gets the starting size through this call, so onReshape has to be set before init to
  // receive it.
  onReshape(width, height);
  // (The basic program is compiled when first asked for: most jobs never
  // draw with it. The entry points it needs are loaded now, as they were
  // with it, so that what the start-up reports stays where it was.)
  const GLuint loaded = glCreateProgram();
  glDeleteProgram(loaded);
  g_BasicAvailable = true;
  glEnable(GL_DEPTH_TEST);
}

// GL objects go first and the context last, since deleting them needs a current context. The size
// and the version are not reset, so width(), height() and contextVersion() still return their last
// values afterwards.
void shutdown()
{
  g_BasicAvailable = false;
  delete g_Basic;
  g_Basic = nullptr;
  if (g_Framebuffer != 0 && g_Context != EGL_NO_CONTEXT) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &g_Framebuffer);
    glDeleteRenderbuffers(1, &g_ColorBuffer);
    glDeleteRenderbuffers(1, &g_DepthBuffer);
  }
  g_Framebuffer = g_ColorBuffer = g_DepthBuffer = 0;
  releaseContext();
  g_Fullscreen = false;
}

void showCursor(bool show)
{
  X11::showCursor(show);
}

// Headless there is nothing to swap, so glFlush just hands the queued commands to the driver.
// Without a context no GL call is made.
void swapBuffers()
{
  if (g_HasWindow)
    eglSwapBuffers(g_Display, g_Surface);
  else if (g_Context != EGL_NO_CONTEXT)
    glFlush();
}

void pumpMessages()
{
  X11::pump();
}

bool isHeadless()
{
  return !g_HasWindow;
}

namespace {
// Neither init nor shutdown touches this, so an override stays in force until the caller sets it
// back to 0.
unsigned g_FramebufferOverride = 0;
}

unsigned windowFramebuffer()
{
  return g_FramebufferOverride != 0 ? g_FramebufferOverride : g_Framebuffer;
}

void setWindowFramebufferOverride(unsigned framebuffer)
{
  g_FramebufferOverride = framebuffer;
}

unsigned width()
{
  return g_Width;
}

unsigned height()
{
  return g_Height;
}

int contextVersion()
{
  return g_Version;
}

// The first call after init compiles the program, so it needs the context current. Later calls
// return the same object until shutdown deletes it, and the pointer must not be kept beyond that.
Cadmo::GLHelpers::GLShader *basicShader()
{
  if (g_Basic == nullptr && g_BasicAvailable) {
    // Made in passing: the caller's program stays in use.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    createBasicShader();
    glUseProgram(GLuint(current));
  }
  return g_Basic ? &g_Basic->shader : nullptr;
}

} // namespace SimpleUI
