/*
 * Gives the OpenGL tests a headless EGL context, forked children whose error stream and exit
 * status come back as data, and a source tree walk. The context is meant to be made inside the
 * forked body, so driver and loader state ends with that process. A failed check uses the same
 * route: its text lands in the captured stream and its status 1 in the result.
 */
#include "GLTestSupport.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

// Mesa keeps a few allocations to the end of the process: leak reports of
// sanitizer builds would only show those.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
  return "detect_leaks=0";
}

namespace glTest {

bool makeContextCurrent(int major, int minor)
{
  auto getPlatformDisplay =
    reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay)
    return false;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return false;
  // The bound API defaults to OpenGL ES, so this must come before eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API))
    return false;
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, hence the test of count.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
    return false;
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT)
    return false;
  return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

ChildResult runInChild(const std::function<void()> &body)
{
  ChildResult result;
  // Text still buffered at the fork would be copied into the child and written twice.
  std::cerr << std::flush;
  std::fflush(nullptr);
  int fds[2];
  if (pipe(fds) != 0)
    return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    close(fds[1]);
    body();
    std::cerr << std::flush;
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors inherited from the parent; it flushes
    // no stdio either, hence the flushes above.
    _exit(0);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  // Drain before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    result.errors.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void check(bool condition, const char *what)
{
  if (condition)
    return;
  std::cerr << "CHECK FAILED: " << what << std::endl;
  _exit(1);
}

// "a\n\nb\n" gives "a", "", "b": inner empty lines are kept, a final newline adds none.
std::vector<std::string> splitLines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int forEachSourceFile(const std::string &root, const std::vector<std::string> &skip,
                      const std::function<void(const std::filesystem::path &)> &visit)
{
  namespace fs = std::filesystem;
  int visited = 0;
  for (const fs::directory_entry &top : fs::directory_iterator(root)) {
    std::string name = top.path().filename().string();
    // These filters see only the top level, and "build" is matched as a prefix, so "build-debug"
    // is skipped too.
    if (!top.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0 || name == "third_party" ||
        std::find(skip.begin(), skip.end(), name) != skip.end())
      continue;
    for (const fs::directory_entry &file : fs::recursive_directory_iterator(top.path())) {
      std::string ext = file.path().extension().string();
      if (!file.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp"))
        continue;
      visit(file.path());
      ++visited;
    }
  }
  return visited;
}

} // namespace glTest
