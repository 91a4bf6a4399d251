// Application: the one object of a process that ties the system together: the
// environment with the user's preferences, the Lua script host, the window with
// its OpenGL context, the view, the plugin loader, the registered services, the
// interface texts and descriptions, and the scene root. Its services reach it
// as their ApplicationServiceHost. A host derives from it, makes one
// instance, sets m_UsePlugins and m_AssetsDir, calls init once, and disposes
// of it by destroying it. Sizes in pixels, times in milliseconds.
#pragma once

#include "ProgramVersion.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "Cadmo/Image/Image.h"
#include "Cadmo/Memory/Pointer.h"
#include "DHAutoPtr.h"
#include "Environment.h"
#include "Localization.h"
#include "ApplicationServiceHost.h"

class ApplicationService;
class CSGTree;
class DynamicLinker;
class RemoteFile;
class ScriptHost;
class View;
namespace TCLAP {
class CmdLine;
}

// The steps of the description loader (the values 0 to 11).
enum class RemoteTooltipsState : int
{
  e_Queuing = 0,
  e_Connect = 1,
  e_WaitConnect = 2,
  e_Handshake = 3,
  e_WaitHandshake = 4,
  e_Send = 5,
  e_WaitSend = 6,
  e_Read = 7,
  e_WaitRead = 8,
  e_Close = 9,
  e_Setting = 10,
  e_Done = 11
};

class Application : public ApplicationServiceHost
{
public:
  using EnvironmentPtr = Cadmo::Memory::Pointer::AutoPtr<Environment>;
  using ScriptHostPtr = Cadmo::Memory::Pointer::AutoPtr<ScriptHost>;
  using ViewPtr = Cadmo::Memory::Pointer::AutoPtr<View>;
  using ServicePtr = Cadmo::Memory::Pointer::AutoPtr<ApplicationService>;
  using ServiceMap = std::map<std::string, ServicePtr>;
  using RemoteFilePtr = Cadmo::Memory::Pointer::AutoPtr<RemoteFile>;
  using TreePtr = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;
  using ImagePtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Image::Image_generic<uint8_t, 3>>;
  // (width, height) -> a picture of the scene, RGB, rows top first.
  // (width, height, scene): the scene drawn in place of the view's own when
  // it is set.
  using ScreenshotFunction = std::function<ImagePtr(unsigned width, unsigned height, const TreePtr &scene)>;

  // The shared state of the release check: the one thing its thread touches,
  // so the application may go while the check still runs.
  struct ReleaseCheck
  {
    std::atomic<bool> newVersionAvailable{false};
    std::atomic<bool> finished{false};
    // What the check reported, written before 'finished' and shown once by
    // the host on its own thread (takeReleaseReport): the thread never
    // writes to a stream the host may redirect meanwhile.
    std::string report;
    std::atomic<bool> reportTaken{false};
  };

  Application();
  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  // ---- virtual operations, in this order ----
  virtual ScriptHostPtr createScriptHost();
  virtual ViewPtr createView(int width, int height) = 0;
  // Called with the parser before the built-in arguments are added.
  virtual void addCommandLineArguments(TCLAP::CmdLine &parser);
  virtual void commandLineParsed();
  // Opens the window and its OpenGL context (titled "Korvan").
  virtual void createWindow(int &width, int &height);
  virtual void destroyWindow();
  ~Application() override;
  // The whole start-up; false when it failed (reported as "[FATAL] ...").
  virtual bool init(int argc, const char *const *argv, const std::string &rendererName, int width, int height);
  virtual void initViewAndPlugins(const std::string &rendererName, int width, int height);
  // Inserts the host's services into m_Services.
  virtual void registerServices() = 0;
  virtual void registerPlugins();
  virtual void openDescriptions(bool local);
  // One step of the description loader; true when everything is loaded.
  virtual bool updateDescriptions();
  virtual void pluginsLoaded();
  virtual bool isNewVersionAvailable();
  virtual void parseCommandLine(int argc, const char *const *argv, int width, int height);
  virtual void dispose();
  virtual void updateTime();
  // A script file becomes a script node that runs at once, a mesh file a mesh
  // node under a handle named after the file; empty when nothing was loaded.
  virtual TreePtr load(const std::string &fileName, bool *meshLoaded = nullptr);
  // The extension by which load chooses: the text after the last ".", in lower
  // case (a name without "." is its own extension).
  static std::string loadExtension(const std::string &fileName);

  // ---- ApplicationServiceHost: what the services use of the application ----
  std::string getPreferencesFileName() const override { return m_PreferencesFile; }
  std::string getAssetsDir() const override { return m_AssetsDir; }
  EnvironmentPtr getEnvironment() const override { return m_Environment; }
  TreePtr sceneRoot() const override;
  std::string sceneFileName() const override { return m_FileName; }
  bool serviceMode() const override { return m_ServiceMode; }
  // The io and os permission of the script host (false without one).
  bool scriptIoAndOsAllowed() const override;
  // The view's picture of a scene (View::screenshot, drawn into the window's
  // framebuffer), as for the thumbnails of an output file: 'scene' (the tree
  // a run prints) when set, else the view's own. Empty without a view or
  // when the view cannot draw. Needs the window's context.
  ImagePtr viewScreenshot(unsigned width, unsigned height, const TreePtr &scene) const override
  {
    return m_ViewScreenshot ? m_ViewScreenshot(width, height, scene) : ImagePtr();
  }
  int viewWidth() const override;
  // The current renderer reports an implicit shape that failed to compile.
  bool sceneHasErrors() const override;
  // The view when it is the interactive one (a ViewUI).
  std::unique_ptr<InteractiveView> interactiveView() const override;
  // The plugin loader's plugins.
  const KorvanInterface::PluginMap *plugins() const override;

  // ---- non-virtual operations ----
  ScriptHostPtr getScriptHost() const;
  ServicePtr getService(const std::string &name) const;
  std::regex settingIndexRegex() const { return m_SettingIndexRegex; }
  // Makes 'name' the current service; false (and no change) when no service
  // of that name is registered.
  bool setCurrentService(const std::string &name);
  const std::string &currentService() const { return m_CurrentService; }
  std::vector<std::string> serviceNames() const;

  ViewPtr getView() const;
  ImagePtr viewScreenshot(unsigned width, unsigned height) const;
  DynamicLinker *dynamicLinker() const { return m_DynamicLinker; }
  Localization &localization() { return m_Localization; }
  const ServiceMap &services() const { return m_Services; }
  RemoteTooltipsState remoteFileState() const { return m_RemoteFileState; }
  const RemoteFilePtr &remoteFile() const { return m_RemoteFile; }
  // True once a dispose ran to its end (a refused one can be retried).
  bool disposed() const { return m_Disposed; }
  // The failed writes of the preferences (by the application's disposal, the
  // services' ends, ...) since the last call, with their causes.
  std::vector<std::string> takePreferenceWriteFailures();
  // The exit status the command line asked for (help, version, parse errors,
  // the service-mode checks); none when the command line let start-up go on.
  std::optional<int> commandLineExitStatus() const { return m_CommandLineExitStatus; }
  // The shared state of the release check (the thread holds another reference).
  std::shared_ptr<ReleaseCheck> releaseCheck() const { return m_ReleaseCheck; }

  // The hooks of the distance-field evaluator's shared OpenGL context: made at
  // the end of start-up, released by dispose. By default the GPU CSG engine's
  // initDistanceFieldContext and shutdownDistanceFieldContext with the scene
  // language's engine and the slicer's field computations installed between
  // them; tests may replace them.
  static void setDistanceFieldContextHooks(std::function<void()> create, std::function<void()> release);
  // The release check run by init's thread (Updater::check by default, which
  // fetches nothing and reports nothing without a web host); the first form
  // writes its report to the stream given.
  static void setReleaseCheckFunction(std::function<bool(std::ostream &report)> check);
  static void setReleaseCheckFunction(std::function<bool()> check);
  // The release check's report once the check finished, the first time it is
  // asked for; "" before, after, and in service mode (no notice there).
  std::string takeReleaseReport();
  // Waits until the release check finished or 'milliseconds' passed; true
  // when it finished.
  bool waitForReleaseCheck(int milliseconds) const;

  // Preference keys and the command line's texts.
  static constexpr const char *e_Version = k_ProgramVersion;

  EnvironmentPtr m_Environment;
  DynamicLinker *m_DynamicLinker = nullptr;
  ScriptHostPtr m_ScriptHost;
  bool m_UsePlugins = false;
  bool m_ServiceMode = false;
  bool m_RestrictedFunctionality = false;
  bool m_SyncTooltips = true;
  std::string m_CurrentService;
  std::string m_AssetsDir;
  int32_t m_MinOrder = 0;
  ViewPtr m_View;
  // Installed by the constructor (the current view's screenshot); tests may
  // replace it.
  ScreenshotFunction m_ViewScreenshot;
  ServiceMap m_Services;
  Localization m_Localization;
  std::string m_PreferencesFile = Environment::DefaultPreferencesFileName;
  std::regex m_SettingIndexRegex{"^([[:alpha:]_]+)_([[:digit:]]+)$", std::regex::ECMAScript};
  RemoteTooltipsState m_RemoteFileState = RemoteTooltipsState::e_Done;
  RemoteFilePtr m_RemoteFile;
  TreePtr m_Root;
  // The file the host names its output after (empty: the script's name).
  std::string m_FileName;
  int64_t m_Time = 0;
  int64_t m_LastReloadTime = 0;

protected:
  // One pass of the description loader over every service: queues the files
  // ('setting' false) or writes their texts ('setting' true).
  void descriptionPass(bool setting);
  // Reads an integer preference; a value without a leading integer is
  // reported (naming the key and the file) and leaves 'value' unchanged.
  void readIntPreference(const char *key, const std::function<void(int)> &apply);
  // Makes the distance-field evaluator's shared context (through its hook).
  void openDistanceFieldContext();

  std::shared_ptr<ReleaseCheck> m_ReleaseCheck = std::make_shared<ReleaseCheck>();
  // The release check started in service mode: its report is not shown.
  bool m_ReleaseCheckQuiet = false;
  bool m_Disposed = false;
  std::vector<std::string> m_PreferenceWriteFailures;
  // Set by a host that tells the user of the preferences file it cannot use
  // (Python warns): the environment keeps such notices without printing them.
  bool m_PreferenceFailuresToldByHost = false;
  bool m_WindowOpen = false;
  bool m_DistanceFieldContextOpen = false;
  std::optional<int> m_CommandLineExitStatus;
  // Command-line values kept for the script host until it exists.
  bool m_CommandLineIoOs = false;
  std::string m_CommandLineControl;
  bool m_CommandLineControlSet = false;
  // The scripts' bounds (--time_limit in seconds, --memory_limit in bytes).
  std::optional<double> m_CommandLineSecondsLimit;
  std::optional<size_t> m_CommandLineMemoryLimit;
};
