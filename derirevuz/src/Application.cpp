/*
 * Runs the application's life from start to shutdown. Start-up reads the command line, creates the
 * view, loads the plugins and then launches a release check on a detached thread, which reports
 * back through a small shared state. The distance-field context is opened separately, through
 * hooks that the whole process shares. Disposal first checks that no caller still holds the view,
 * a service or the scene; then it releases GPU resources, saves the preferences and closes the
 * window. The destructor disposes too, and drops what is left even if disposal was refused.
 */
#include "Application.h"

#include "ApplicationEnvironment.h"
#include "ApplicationService.h"
#include "CSGTree.h"
#include "DensityFieldComputations.h"
#include "DistanceFieldContext.h"
#include "DynamicLinker.h"
#include "KorvanScriptHost.h"
#include "LuaApplicationApi.h"
#include "SceneFieldEngine.h"
#include "SceneLanguageEngine.h"
#include "RemoteFile.h"
#include "Updater.h"
#include "View.h"
#include "tessellation/TessellationCache.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/ThreadSignals.h"
#include "Cadmo/System/Time.h"

#include "glimt/glimt.h"
#include <imgui.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;
using Cadmo::System::Console::white;
using Cadmo::System::Console::yellow;

namespace {

// Either function may be empty; the callers test each one before calling it.
struct DistanceFieldHooks
{
  std::function<void()> create;
  std::function<void()> release;
};

// The pair is built on first use and returned by reference, so a replacement applies to every
// Application in the process.
DistanceFieldHooks &distanceFieldHooks()
{
  // The GPU CSG engine's distance-field context (the flood programs) with
  // what it serves: the scene language's meshers and fields, the slicer's
  // field computations; made once the OpenGL context exists.
  static DistanceFieldHooks hooks{[] {
                                    initDistanceFieldContext();
                                    installSceneLanguageEngine();
                                    installDensityFieldComputations();
                                  },
                                  [] {
                                    // Teardown mirrors create in reverse, so the users of the
                                    // context are removed before the context itself.
                                    removeDensityFieldComputations();
                                    removeSceneLanguageEngine();
                                    shutdownDistanceFieldContext();
                                  }};
  return hooks;
}

// Shared by the process like the hooks above. The stored function may be empty, which init treats
// as no newer version.
std::function<bool(std::ostream &)> &releaseCheckFunction()
{
  static std::function<bool(std::ostream &)> check = [](std::ostream &report) {
    // No web host: nothing to ask, nothing to say.
    if (Updater::webHost().empty()) {
      return false;
    }
    return Updater::check(Updater::e_TimeoutMilliseconds, report);
  };
  return check;
}

} // namespace

Application::Application()
{
  // The scene language's synthesize hands its colours to the field form of
  // set_setting_value.
  using FromTexture = void (*)(lua_State *, const std::string &, const lua_Texture3d *, const lua_Vector &,
                               const lua_Vector &);
  setSettingFieldFunction(static_cast<FromTexture>(&lua_set_setting_value_field));
  // The view is looked up at each call, because init creates it after this constructor and dispose
  // drops it again; without one the result is a null image. The lambda holds a bare this, so it
  // must not outlive the application.
  m_ViewScreenshot = [this](unsigned width, unsigned height, const TreePtr &scene) {
    return m_View.isNull() ? ImagePtr() : m_View->screenshot(width, height, scene);
  };
}

Application::ImagePtr Application::viewScreenshot(unsigned width, unsigned height) const
{
  return viewScreenshot(width, height, TreePtr());
}

// Replace the hooks before the context is opened. Otherwise dispose would pair the new release
// with the old create.
void Application::setDistanceFieldContextHooks(std::function<void()> create, std::function<void()> release)
{
  distanceFieldHooks() = {std::move(create), std::move(release)};
}

void Application::setReleaseCheckFunction(std::function<bool(std::ostream &)> check)
{
  releaseCheckFunction() = std::move(check);
}

void Application::setReleaseCheckFunction(std::function<bool()> check)
{
  // An empty function is passed on as empty. A lambda wrapped round it would count as set and
  // throw std::bad_function_call when run.
  if (!check) {
    releaseCheckFunction() = nullptr;
    return;
  }
  // This form has no text to give, so the stream is left untouched and the report stays empty.
  releaseCheckFunction() = [check = std::move(check)](std::ostream &) { return check(); };
}

std::string Application::takeReleaseReport()
{
  if (m_ReleaseCheckQuiet) {
    return std::string();
  }
  // The order matters: finished is tested first, so a call made too early does not mark the report
  // as taken. The exchange then lets exactly one caller through, even if two ask at once.
  if (!m_ReleaseCheck->finished.load() || m_ReleaseCheck->reportTaken.exchange(true)) {
    return std::string();
  }
  return m_ReleaseCheck->report;
}

// Polls every 5 ms. The flag is tested before the deadline, so a wait of 0 returns the present
// state without sleeping, and a longer wait may overrun by about one sleep.
bool Application::waitForReleaseCheck(int milliseconds) const
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!m_ReleaseCheck->finished.load()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Application::ScriptHostPtr Application::createScriptHost()
{
  return ScriptHostPtr(new KorvanScriptHost(this, m_ServiceMode));
}

void Application::addCommandLineArguments(TCLAP::CmdLine &) {}

void Application::commandLineParsed() {}

void Application::createWindow(int &width, int &height)
{
  SimpleUI::init(static_cast<unsigned>(width), static_cast<unsigned>(height), "Korvan", 0, 0, false, false, false);
  m_WindowOpen = true;
}

void Application::destroyWindow()
{
  // The flag lets dispose call this when no window was opened, and makes a second call do nothing.
  if (m_WindowOpen) {
    SimpleUI::shutdown();
    m_WindowOpen = false;
  }
}

bool Application::init(int argc, const char *const *argv, const std::string &rendererName, int width, int height)
{
  // Numbers are read and written the "C" way; the character type stays the
  // host's (Python's).
  // (Making a named C++ locale global sets every C category: put the host's
  // back, then set the numeric one.)
  const char *hostLocale = std::setlocale(LC_ALL, nullptr);
  // The text is copied because later setlocale calls may overwrite the storage that the pointer
  // refers to.
  const std::string saved = hostLocale != nullptr ? hostLocale : "C";
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, saved.c_str());
  // A host locale with a decimal comma would otherwise make C functions print 0.2 as 0,2 and stop
  // reading 0.2 at the point.
  std::setlocale(LC_NUMERIC, "C");

  std::cerr << white << "( Korvan '" << Updater::buildTimestamp() << "')" << std::endl << gray;
  std::cerr << white << "Korvan is highly experimental software.   =====>>> USE AT YOUR OWN RISK <<<====="
            << std::endl;
  std::cerr << red
            << "We strongly recommend that you visually check the produced G-code, and that you\n"
               "supervise the printing process to avoid any damage to the printing nozzle due  \n"
               "to improper z-levels or improper positioning of the printing mechanism."
            << std::endl
            << gray << std::endl;

  try {
    parseCommandLine(argc, argv, width, height);
    // A set exit status ends the start before any view exists. Callers get false here as for a
    // fatal error, so they need the status to tell the two apart.
    if (m_CommandLineExitStatus) {
      return false;
    }
    initViewAndPlugins(rendererName, width, height);
    registerPlugins();

    // The thread shares only the small state holding the flag.
    std::shared_ptr<ReleaseCheck> state = m_ReleaseCheck;
    // The function is copied on this thread, so replacing it later does not touch a check that is
    // already running.
    std::function<bool(std::ostream &)> check = releaseCheckFunction();
    // The service mode of the command line shows no notice.
    m_ReleaseCheckQuiet = m_ServiceMode;
    const bool quiet = m_ReleaseCheckQuiet;
    const Cadmo::System::ThreadSignals worker;
    std::thread([state, check, quiet] {
      bool newer = false;
      std::ostringstream report;
      try {
        newer = check ? check(report) : false;
      } catch (...) {
        // An exception that left the thread's function would end the process through
        // std::terminate, so a failed check counts as no newer version.
        newer = false;
      }
      if (!quiet) {
        state->report = report.str();
      }
      state->newVersionAvailable = newer;
      // Set last: readers look at finished before they read the report, so everything else must be
      // written by then.
      state->finished = true;
    }).detach();
  } catch (const Cadmo::Errors::Fatal &e) {
    std::cerr << red << "[FATAL] " << e.message() << std::endl << gray;
    return false;
  }
  return true;
}

// A preference that yields no value leaves apply uncalled, so the present setting stays.
void Application::readIntPreference(const char *key, const std::function<void(int)> &apply)
{
  // A flag: any whole number of 32 bits (not 0 is on).
  if (const std::optional<double> value = m_Environment->readNumberPreference(key, INT32_MIN, INT32_MAX, true)) {
    apply(int(*value));
  }
}

void Application::initViewAndPlugins(const std::string &rendererName, int width, int height)
{
  m_View = createView(width, height);

  auto *environment = new IApplicationEnvironment();
  environment->m_Localization = &m_Localization;
  environment->m_ScriptHost = m_ScriptHost.raw();
  // ImGui keeps its current context in a global variable, of which a dynamic library may have its
  // own copy, so plugins are handed the pointer. It is read after createView, when a context made
  // there is already current.
  environment->m_Context = ImGui::GetCurrentContext();

  DynamicLinker *linker = new DynamicLinker(getAppDataFolder(), environment);
  delete m_DynamicLinker;
  // The new linker is complete before the old one is deleted, so a throwing constructor leaves the
  // member pointing at a live object.
  m_DynamicLinker = linker;
  m_DynamicLinker->loadPlugins(m_UsePlugins);
  pluginsLoaded();

  // createView may give no view; the renderer name and the size are then unused here.
  if (!m_View.isNull()) {
    m_View->selectRenderer(rendererName);
    m_View->resize(static_cast<unsigned>(width), static_cast<unsigned>(height));
    m_View->resetView();
  }
}

void Application::pluginsLoaded() {}

// Only the first successful call runs create. The flag is set even when there is no create hook,
// and dispose then still runs a release hook if one is set. If create throws, the flag stays false
// and a later call tries again.
void Application::openDistanceFieldContext()
{
  if (!m_DistanceFieldContextOpen && distanceFieldHooks().create) {
    distanceFieldHooks().create();
  }
  m_DistanceFieldContextOpen = true;
}

// False also while the check is still running; waitForReleaseCheck tells the two cases apart.
bool Application::isNewVersionAvailable() { return m_ReleaseCheck->newVersionAvailable.load(); }

void Application::updateTime() { m_Time = static_cast<int64_t>(Cadmo::System::Time::milliseconds()); }

Application::ScriptHostPtr Application::getScriptHost() const { return m_ScriptHost; }

Application::ViewPtr Application::getView() const { return m_View; }

Application::ServicePtr Application::getService(const std::string &name) const
{
  // A lookup with find does not add an entry for an unknown name, as the index operator of a
  // standard map would.
  auto it = m_Services.find(name);
  return it == m_Services.end() ? ServicePtr() : it->second;
}

bool Application::setCurrentService(const std::string &name)
{
  // An unknown name is refused and the current service stays as it was.
  if (m_Services.find(name) == m_Services.end()) {
    return false;
  }
  m_CurrentService = name;
  return true;
}

std::vector<std::string> Application::serviceNames() const
{
  std::vector<std::string> names;
  for (const auto &[name, service] : m_Services) {
    names.push_back(name);
  }
  return names;
}

// May be called again: after a success it returns at once, and after a refusal the caller can drop
// its references and retry.
void Application::dispose()
{
  if (m_Disposed) {
    return;
  }
  try {
    // Checked first: a refused disposal leaves everything in place.
    if (!m_View.isNull() && m_View.refCount() > 1) {
      // The member itself accounts for one reference, so a caller that still keeps the result of
      // getView brings the count to 2 and is refused.
      throw Cadmo::Errors::Fatal("OpenGL resources not properly disposed of by caller");
    }
    // The loop binds by reference; a copy of each entry would add a reference of its own and make
    // every service look held.
    for (const auto &[name, service] : m_Services) {
      if (service.refCount() > 1) {
        throw Cadmo::Errors::Fatal("Service resources not properly disposed of by caller");
      }
    }
    if (!m_Root.isNull() && m_Root.refCount() > 1) {
      throw Cadmo::Errors::Fatal("Scene resources not properly disposed of by caller");
    }

    // GPU objects are freed while the view and window still exist, since deleting them needs a
    // current OpenGL context.
    if (m_DistanceFieldContextOpen) {
      if (distanceFieldHooks().release) {
        distanceFieldHooks().release();
      }
      m_DistanceFieldContextOpen = false;
    }
    CSGTreeTessellation::clearCaches();

    if (!m_Environment.isNull() && !m_ScriptHost.isNull()) {
      std::vector<std::pair<std::string, std::string>> lines = {
          {"selected_language", m_Localization.currentLanguage()},
          {"allow_io_os", m_ScriptHost->allowIoAndOs() ? "1" : "0"},
          {"use_plugins", m_UsePlugins ? "1" : "0"},
          {"sync_tooltips", m_SyncTooltips ? "1" : "0"},
      };
      std::vector<std::string> dropped;
      // Only the restricted state is written. Otherwise the key is removed, so that an earlier 1
      // does not survive in the file.
      if (m_RestrictedFunctionality) {
        lines.push_back({"restricted_functionality", "1"});
      } else {
        dropped.push_back("restricted_functionality");
      }
      // Only the application's own keys change: the printer, profile and
      // material that services wrote (also before this disposal) stay.
      m_Environment->updatePreferences(lines, dropped);
    }

    m_View = ViewPtr();
    m_Services.clear();
    m_Root = TreePtr();
    // (The services wrote theirs as they went.)
    m_PreferenceWriteFailures = takePreferenceWriteFailures();
    // Dropped only after its write failures have moved into the member, where callers can still
    // collect them after disposal.
    m_Environment = EnvironmentPtr();
    destroyWindow();
    m_Disposed = true;
  } catch (const Cadmo::Errors::Fatal &e) {
    // The error stops here, so the destructor can call dispose without a fatal error escaping. The
    // disposed flag stays false.
    std::cerr << red << "[FATAL] " << e.message() << std::endl << gray;
  }
}

Application::~Application()
{
  dispose();
  m_Root = TreePtr();
  m_RemoteFile = RemoteFilePtr();
  m_Services.clear();
  m_View = ViewPtr();
  m_ScriptHost = ScriptHostPtr();
  // The linker goes after the scene, services, view and script host, so any of them that came from
  // a plugin are released first.
  delete m_DynamicLinker;
  m_DynamicLinker = nullptr;
  m_Environment = EnvironmentPtr();
  // The global pointer is cleared only if it refers to this object's member, which is about to
  // vanish; one set by another owner stays.
  if (globalLocalization() == &m_Localization) {
    setGlobalLocalization(nullptr);
  }
}

// Returns the kept failures first, then those still in the environment, and leaves the member
// empty. Because of that, dispose can assign the result back to the member without losing or
// doubling entries.
std::vector<std::string> Application::takePreferenceWriteFailures()
{
  std::vector<std::string> failures;
  failures.swap(m_PreferenceWriteFailures);
  if (!m_Environment.isNull()) {
    for (std::string &failure : m_Environment->takeWriteFailures()) {
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}
