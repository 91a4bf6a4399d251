#include "PyApplication.h"
#include "PyInterpreterExit.h"
#include "PyNativeWork.h"
#include "PyWarning.h"

#include "PyStdoutRedirect.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "glimt/glimt.h"

#include <pybind11/pybind11.h>

#include <EGL/egl.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <thread>

namespace py = pybind11;

namespace {

std::mutex g_SingletonLock;
// The thread that holds g_SingletonLock, none when it is free.
std::atomic<std::thread::id> g_SingletonHolder{};
std::atomic<PyApplication *> g_Singleton{nullptr};
std::atomic<int> g_LiveSlicers{0};

// g_SingletonLock, taken with the interpreter lock held by the caller: the
// holder passes its output and warnings to Python, so a thread that waits
// for it lets the interpreter lock go meanwhile; the holder's own callbacks
// that ask for it again (an Application made or disposed of by the output
// of the start-up or the disposal) are refused as a call made while another
// works.
class SingletonHold
{
public:
  explicit SingletonHold(const char *operation) : m_Lock(g_SingletonLock, std::defer_lock)
  {
    if (g_SingletonHolder.load() == std::this_thread::get_id()) {
      PyBindings::PyNativeWork::refuseAsRunning(operation);
    }
    if (!m_Lock.try_lock()) {
      PyBindings::PyUnlocked unlocked;
      m_Lock.lock();
    }
    g_SingletonHolder.store(std::this_thread::get_id());
  }
  ~SingletonHold() { g_SingletonHolder.store(std::thread::id()); }
  SingletonHold(const SingletonHold &) = delete;
  SingletonHold &operator=(const SingletonHold &) = delete;

private:
  std::unique_lock<std::mutex> m_Lock;
};

// Sits on a native stream and passes every byte on to the stream's buffer,
// keeping the text of the last line written as "[FATAL] <message>": the start-up
// and the disposal report their failures that way and nothing else.
class FatalLineRecorder : public std::streambuf
{
public:
  explicit FatalLineRecorder(std::ostream &stream) : m_Stream(stream), m_Next(stream.rdbuf(this)) {}
  ~FatalLineRecorder() override { m_Stream.rdbuf(m_Next); }
  FatalLineRecorder(const FatalLineRecorder &) = delete;
  FatalLineRecorder &operator=(const FatalLineRecorder &) = delete;

  // The message of the last fatal line, or 'fallback' when none was written.
  std::string message(const char *fallback) const { return m_Message.empty() ? fallback : m_Message; }

protected:
  int overflow(int c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    record(traits_type::to_char_type(c));
    return m_Next->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override
  {
    for (std::streamsize i = 0; i < n; ++i) {
      record(s[i]);
    }
    return m_Next->sputn(s, n);
  }
  int sync() override { return m_Next->pubsync(); }

private:
  void record(char c)
  {
    if (c != '\n') {
      m_Line.push_back(c);
      return;
    }
    static const std::string mark = "[FATAL] ";
    const size_t at = m_Line.find(mark);
    if (at != std::string::npos) {
      m_Message = m_Line.substr(at + mark.size());
    }
    m_Line.clear();
  }

  std::ostream &m_Stream;
  std::streambuf *m_Next;
  std::string m_Line;
  std::string m_Message;
};

namespace pyd = py::detail;

// What the Python objects of a disposed application point at instead: the
// Python class itself, whose address no application shares. Every module
// finds it in the registry they share. Never dereferenced. (Null would not do:
// the binding library allocates a fresh, uninitialised value for a null one.)
void *disposedMark()
{
  const pyd::type_info *info = pyd::get_type_info(typeid(PyApplication));
  return info != nullptr ? static_cast<void *>(info->type) : nullptr;
}

// Every Python object bound to 'application' forgets it: its value becomes
// the disposed mark (a binding taking it refuses it) and it leaves the
// binding library's registry of instances, which would otherwise keep a freed
// address.
void detachPythonObjects(PyApplication *application)
{
  const pyd::type_info *info = pyd::get_type_info(typeid(PyApplication));
  if (info == nullptr) {
    return;
  }
  std::vector<pyd::instance *> bound;
  pyd::with_instance_map(application, [&](pyd::instance_map &instances) {
    auto [it, end] = instances.equal_range(application);
    while (it != end) {
      pyd::value_and_holder v_h = it->second->get_value_and_holder(info, false);
      if (v_h && v_h.value_ptr() == application) {
        bound.push_back(it->second);
        it = instances.erase(it);
      } else {
        ++it;
      }
    }
  });
  for (pyd::instance *instance : bound) {
    pyd::value_and_holder v_h = instance->get_value_and_holder(info, false);
    v_h.set_instance_registered(false);
    v_h.value_ptr() = disposedMark();
  }
}

// The side in pixels of the view that is never shown. Its colour and depth
// buffers are drawn into at start-up and held by the process till it ends (4
// bytes a pixel each: 8 MB at 1024): it is kept small. A picture larger than
// the view (a thumbnail of the G-code) is drawn into a target of its own size.
// (The command line's view has the same side.)
constexpr int k_HiddenViewSide = 64;

std::string packageDataFolder()
{
  py::gil_scoped_acquire gil;
  const py::object file = py::module_::import("zizadovi").attr("__file__");
  const std::filesystem::path path(py::cast<std::string>(py::module_::import("os").attr("fsdecode")(file)));
  return (path.parent_path() / "data").string();
}

} // namespace

bool PyGLContext::isCurrent() const
{
  return eglContext != nullptr && eglGetCurrentContext() == eglContext;
}

PyView::PyView(Application *application) : View(application) {}

PyApplication::PyApplication(bool usePlugins, const std::string &assetsDir)
{
  m_AssetsDir = assetsDir;
  m_UsePlugins = usePlugins;
  // A preferences file that cannot be read or written is told by a warning
  // of the call that meets it (or of dispose), not printed as well.
  m_PreferenceFailuresToldByHost = true;
  bool started = false;
  std::string failure;
  {
    // (Inside the call's own redirection of both streams to sys.stdout.)
    PyErrorStreamTarget err(py::module_::import("sys").attr("stderr"));
    FatalLineRecorder recorder(std::cerr);
    started = Application::init(0, nullptr, "", k_HiddenViewSide, k_HiddenViewSide);
    failure = recorder.message("[Application] start-up failed");
  }
  if (!started) {
    // The base is torn down on the way out: window, view and plugins go.
    throw Cadmo::Errors::Fatal("%s", failure.c_str());
  }
  m_ServiceMode = true;
}

PyApplication::~PyApplication()
{
  m_Textures.clear();
}

PyApplication *PyApplication::getOrCreate(bool usePlugins, const std::optional<std::string> &assetsDir)
{
  const SingletonHold hold("Application");
  if (PyApplication *current = g_Singleton.load()) {
    showReleaseReport();
    return current;
  }
  std::string folder;
  if (assetsDir) {
    folder = std::filesystem::weakly_canonical(std::filesystem::absolute(*assetsDir)).string();
  } else {
    folder = packageDataFolder();
  }
  PyApplication *application = new PyApplication(usePlugins, folder);
  g_Singleton = application;
  return application;
}

void PyApplication::disposeSingleton()
{
  const SingletonHold hold("Application.dispose");
  PyApplication *application = g_Singleton.load();
  if (application == nullptr) {
    return;
  }
  showReleaseReport();
  if (g_LiveSlicers.load() > 0) {
    throw Cadmo::Errors::Fatal("[Application] a slicer is still alive");
  }
  {
    FatalLineRecorder recorder(std::cerr);
    application->dispose();
    if (!application->disposed()) {
      throw Cadmo::Errors::Fatal("%s", recorder.message("[Application] disposal refused").c_str());
    }
  }
  g_Singleton = nullptr;
  detachPythonObjects(application);
  const std::vector<std::string> failures = application->takePreferenceWriteFailures();
  delete application;
  // A preferences file that could not be written is the caller's to know.
  for (const std::string &failure : failures) {
    PyBindings::warnPython(failure);
  }
}

void PyApplication::showReleaseReport()
{
  PyApplication *application = g_Singleton.load();
  if (application == nullptr) {
    return;
  }
  const std::string report = application->takeReleaseReport();
  if (report.empty()) {
    return;
  }
  py::gil_scoped_acquire gil;
  PyBindings::writeToPythonStderr(report);
}

void PyApplication::warnPreferenceFailures()
{
  PyApplication *application = g_Singleton.load();
  if (application == nullptr || application->getEnvironment().isNull()) {
    return;
  }
  for (const std::string &failure : application->getEnvironment()->takeWriteFailures()) {
    PyBindings::warnPython(failure);
  }
}

void PyApplication::slicerMade() { ++g_LiveSlicers; }

void PyApplication::slicerGone() { --g_LiveSlicers; }

std::string PyApplication::currentAssetsDir()
{
  PyApplication *application = g_Singleton.load();
  return application != nullptr ? application->getAssetsDir() : std::string();
}

bool PyApplication::exists()
{
  return g_Singleton.load() != nullptr;
}

Application::ViewPtr PyApplication::createView(int, int)
{
  return ViewPtr(new PyView(this));
}

void PyApplication::createWindow(int &width, int &height)
{
  const std::string title = std::string("ZiZadovi ") + e_Version;
  // Never shown: the window only carries the context.
  SimpleUI::requestWindow(false);
  SimpleUI::init(static_cast<unsigned>(width), static_cast<unsigned>(height), title.c_str(), 0, 0, true, false,
                 false);
  m_WindowOpen = true;
  auto context = std::make_shared<PyGLContext>();
  context->eglContext = eglGetCurrentContext();
  m_GLContext = std::move(context);

  GLint major = 0, minor = 0, profile = 0, flags = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
  auto text = [](bool value) { return value ? "true" : "false"; };
  py::gil_scoped_acquire gil;
  using PyBindings::printLineToPython;
  printLineToPython("OpenGL version: " + std::to_string(major) + "." + std::to_string(minor));
  printLineToPython(std::string("Core profile: ") + text(profile & GL_CONTEXT_CORE_PROFILE_BIT));
  printLineToPython(std::string("Forward compatibility: ") + text(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT));
}

void PyApplication::destroyWindow()
{
  // Reached only once the disposal was accepted: a refused one keeps them.
  m_Textures.clear();
  m_GLContext.reset();
  Application::destroyWindow();
}

void PyApplication::registerServices() {}

namespace PyBindings {

PyApplication &liveApplication(PyApplication *application)
{
  if (application == nullptr) {
    // None, where a binding let it through. Not a reference-cast error: the
    // binding library takes that one for a failed overload (TypeError).
    throw py::cast_error("Unable to cast None to an Application");
  }
  if (static_cast<void *>(application) == disposedMark()) {
    throw Cadmo::Errors::Fatal("[Application] application was disposed");
  }
  return *application;
}

} // namespace PyBindings
