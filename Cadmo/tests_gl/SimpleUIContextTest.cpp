// The window layer's context on llvmpipe: headless by default, each scenario in
// a child process (one context and one start-up per process).
#include "GLTestSupport.h"

#include "Cadmo/GLHelpers/SimpleUI.h"

#include "glimt/glimt.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using glTest::check;
using glTest::runInChild;

namespace {

// Takes the window layer from init to shutdown in child processes and checks its framebuffer, its
// basic program and its error messages. Inside a child the scenario reports through check; the
// parent then judges the exit status and the captured error output, which also holds the loader's
// report. These two variables are filled by the reshape callback and read in the same child.
// Scenarios run headless except the last, which starts its own X server and asks for a real
// window.
unsigned g_ReshapeWidth = 0, g_ReshapeHeight = 0;
// Must be installed before SimpleUI::init, because init itself reports the first size.
void recordReshape(unsigned w, unsigned h)
{
  g_ReshapeWidth = w;
  g_ReshapeHeight = h;
}

// Draws two triangles covering the viewport with the basic program.
void drawQuad()
{
  // Six vertices of x, y, z, w, already in clip space: -1 to 1 spans the whole viewport, and both
  // triangles share the diagonal from (-1, -1) to (1, 1).
  const float vertices[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
  GLuint vao = 0, vbo = 0;
  // A core profile has no default vertex array, so without one of its own the draw call would be
  // an error.
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
  // With a buffer bound, the null pointer means offset 0 in that buffer, and stride 0 means
  // tightly packed vertices of 16 bytes.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
}

} // namespace

TEST(SimpleUIContext, HeadlessInitStartsTheLoaderAndDrawsIntoTheWindowFramebuffer)
{
  auto child = runInChild([] {
    SimpleUI::onReshape = recordReshape;
    SimpleUI::init(32, 16, "test", 0, 0, false, false, false);
    check(SimpleUI::isHeadless(), "headless");
    // The version is major * 10 + minor, so 4.3 is 43.
    check(SimpleUI::contextVersion() >= 43, "OpenGL 4.3 or higher");
    check(g_ReshapeWidth == 32 && g_ReshapeHeight == 16, "reshape with the requested size");
    check(SimpleUI::basicShader() != nullptr, "basic program");
    check(glIsEnabled(GL_DEPTH_TEST), "depth test enabled");
    GLint profile = 0, flags = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    check(profile & GL_CONTEXT_CORE_PROFILE_BIT, "core profile");
    check(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT, "forward compatible");

    GLuint fb = SimpleUI::windowFramebuffer();
    // Without a real window, framebuffer 0 cannot be drawn to, so an object with a name of its own
    // takes its place. Code that returns to the window has to bind this name, not 0.
    check(fb != 0, "a framebuffer stands for the window");
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    check(glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE, "complete framebuffer");
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // init left the depth test on; with it off, the quad's visibility does not depend on depth
    // values.
    glDisable(GL_DEPTH_TEST);

    // The basic program draws its colour.
    Cadmo::GLHelpers::GLShader *shader = SimpleUI::basicShader();
    Cadmo::GLHelpers::GLParameter color;
    color.init(*shader, "u_color");
    shader->begin();
    // Has to stay between begin and end: a parameter set while its shader is not active throws.
    color.set(Cadmo::Math::v4f(0.0f, 1.0f, 0.0f, 1.0f));
    // Only the left half of the 32 pixel wide framebuffer. The clear before it ignores the
    // viewport, so x = 4 must turn green while x = 28 stays blue.
    glViewport(0, 0, 16, 16);
    drawQuad();
    shader->end();

    unsigned char left[4] = {}, right[4] = {};
    glReadPixels(4, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
    glReadPixels(28, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
    check(left[0] == 0 && left[1] == 255 && left[2] == 0, "quad drawn in green");
    check(right[0] == 0 && right[1] == 0 && right[2] == 255, "cleared blue outside the viewport");
    check(glGetError() == GL_NO_ERROR, "no GL error");

    SimpleUI::shutdown();
    check(SimpleUI::basicShader() == nullptr, "basic program released");
    check(eglGetCurrentContext() == EGL_NO_CONTEXT, "no current context");
    check(SimpleUI::windowFramebuffer() == 0, "no window framebuffer");
  });
  // The report is only worth reading if the scenario passed, so the test stops here otherwise.
  ASSERT_EQ(child.status, 0) << child.errors;
  // The loader's report, once; then the core version the basic program needs
  // loads at its first call, and so does the one the test's drawing needs.
  std::vector<std::string> lines = glTest::splitLines(child.errors);
  // Guards the fixed indices below. The count includes the extensions loaded on first use, so a
  // further GL call in the scenario that triggers another load changes it.
  ASSERT_EQ(lines.size(), 45u) << child.errors;
  EXPECT_EQ(lines[1], "      glimt v1.96");
  EXPECT_EQ(lines[6], "-> initializing extensions");
  EXPECT_EQ(lines[7], "[ OK ] GL_ARB_base_instance");
  EXPECT_EQ(lines[40], "");
  EXPECT_EQ(lines[41], "glimt - loading extension GL_VERSION_2_0 (triggered by glCreateProgram)");
  EXPECT_EQ(lines[42], "[ OK ] GL_VERSION_2_0 (required)");
  // Triggered by drawQuad, after the program was created in init; the order of these lines is the
  // order of the first calls.
  EXPECT_EQ(lines[43], "glimt - loading extension GL_VERSION_1_5 (triggered by glGenBuffers)");
}

TEST(SimpleUIContext, WithoutA43ContextTheLoaderDecides)
{
  // A driver limited to OpenGL 3.3: the layer goes on with the highest core
  // version offered, and the loader stops at the required version 4.0.
  auto child = runInChild([] {
    // Set before init, since Mesa reads it when the context is created, and inside the child, so
    // that other tests keep the full version.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 1);
    SimpleUI::init(16, 16, "test", 0, 0, false, false, false);
  });
  EXPECT_EQ(child.status, 255);
  // Shows that the override took effect, so the failure below comes from the 3.3 context and not
  // from something else.
  EXPECT_NE(child.errors.find("Version  string: 3.3 (Core Profile)"), std::string::npos) << child.errors;
  EXPECT_NE(child.errors.find("[FAIL] GL_VERSION_4_0 (required)\n"), std::string::npos);
  EXPECT_NE(child.errors.find("Sorry, glimt cannot find required extensions"), std::string::npos);
}

TEST(SimpleUIContext, ResizeMessageResizesTheWindowFramebuffer)
{
  auto child = runInChild([] {
    SimpleUI::init(16, 16, "test", 0, 0, false, false, false);
    SimpleUI::Message size;
    size.type = SimpleUI::MsgSize;
    size.width = 40;
    size.height = 24;
    // The message is handed straight to the window procedure, so no window system is needed to
    // cause a resize.
    SimpleUI::windowProc(size);
    glBindFramebuffer(GL_FRAMEBUFFER, SimpleUI::windowFramebuffer());
    GLint w = 0, h = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &w);
    // w first receives the name of the attached renderbuffer; it is saved here because the next
    // queries reuse w for the width.
    GLuint rb = GLuint(w);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    check(w == 40 && h == 24, "framebuffer of the new size");
    // The framebuffer and the stored window size are separate state and must change together.
    check(SimpleUI::width() == 40 && SimpleUI::height() == 24, "window size");
    SimpleUI::shutdown();
  });
  EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(SimpleUIContext, BasicShaderErrorsNameTheirStage)
{
  auto child = runInChild([] {
    SimpleUI::init(16, 16, "test", 0, 0, false, false, false);
    // The vertex stage is valid and only the fragment stage uses an undeclared name, so the error
    // has to name the fragment stage.
    Cadmo::GLHelpers::GLShader broken;
    try {
      broken.init("#version 430 core\nvoid main() { gl_Position = vec4(0); }\n",
                  "#version 430 core\nout vec4 c;\nvoid main() { c = nope; }\n");
      // Reached only if init did not throw; the two checks of this kind below work the same way.
      check(false, "compile error thrown");
    } catch (const Cadmo::GLHelpers::GLException &e) {
      check(std::string(e.message()).find("**** GLSL shader failed to compile (fragment) ****") != std::string::npos,
            "stage named");
    }
    Cadmo::GLHelpers::GLParameter missing;
    try {
      missing.init(*SimpleUI::basicShader(), "u_missing");
      check(false, "missing uniform thrown");
    } catch (const Cadmo::GLHelpers::GLException &e) {
      check(std::string(e.message()) ==
              "GLParameter::init - shader '[runtime]' - parameter 'u_missing' does not exist !",
            "missing uniform message");
    }
    Cadmo::GLHelpers::GLParameter color;
    color.init(*SimpleUI::basicShader(), "u_color");
    try {
      // No begin has been called, so the value must be refused before it gets to GL.
      color.set(1.0f);
      check(false, "set outside begin/end thrown");
    } catch (const Cadmo::GLHelpers::GLException &e) {
      check(std::string(e.message()).find("parameter used while shader not active") != std::string::npos,
            "not active message");
    }
    SimpleUI::shutdown();
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  // The exception was caught in the child, yet the text must also appear in its error output.
  EXPECT_NE(child.errors.find("**** GLSL shader failed to compile (fragment) ****\n"), std::string::npos);
}

TEST(SimpleUIContext, WindowOnAnXServer)
{
  if (access("/usr/bin/Xvfb", X_OK) != 0)
    GTEST_SKIP() << "no Xvfb";
  // A display number of our own, free of other test runs.
  int number = 90 + int(getpid() % 500);
  std::string display = ":" + std::to_string(number);
  // The server's messages go to a file of this test, removed afterwards.
  const std::string serverLog = "SimpleUIContext.WindowOnAnXServer.xvfb.log";
  pid_t server = fork();
  if (server == 0) {
    int log = open(serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 1);
    dup2(log, 2);
    execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
          static_cast<char *>(nullptr));
    // Reached only if execl failed. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the test process.
    _exit(127);
  }
  std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  struct stat info;
  // The server is ready to be reached once its socket exists; 100 waits of 50 ms allow it about 5
  // seconds.
  for (int i = 0; i < 100 && stat(socket.c_str(), &info) != 0; ++i)
    usleep(50000);
  if (stat(socket.c_str(), &info) != 0) {
    kill(server, SIGTERM);
    // Collects the ended server, so that no zombie process stays behind.
    waitpid(server, nullptr, 0);
    unlink(serverLog.c_str());
    GTEST_SKIP() << "Xvfb did not start";
  }
  auto child = runInChild([&] {
    setenv("DISPLAY", display.c_str(), 1);
    // Headless is the default, so the window has to be requested before init makes the choice.
    SimpleUI::requestWindow(true);
    SimpleUI::init(32, 32, "window", 0, 0, false, false, false);
    check(!SimpleUI::isHeadless(), "a real window");
    check(SimpleUI::windowFramebuffer() == 0, "the window's own framebuffer");
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Read before swapBuffers, because the content of the back buffer is undefined after a swap.
    unsigned char pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    check(pixel[0] == 255 && pixel[1] == 0, "drawn into the window");
    SimpleUI::swapBuffers();
    SimpleUI::pumpMessages();
    SimpleUI::shutdown();
  });
  // The server is stopped and its log removed before the result is judged, whether the child
  // succeeded or not.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  unlink(serverLog.c_str());
  EXPECT_EQ(child.status, 0) << child.errors;
}
