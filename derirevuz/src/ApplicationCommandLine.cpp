// Application::parseCommandLine: the environment, the command line (TCLAP), the
// script host, the preferences, the window, the services, the interface
// descriptions and texts.
#include "Application.h"

#include "KorvanScriptHost.h"
#include "ApplicationService.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include "glimt/glimt.h"
#include <tclap/CmdLine.h>

#include <iostream>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;

void Application::parseCommandLine(int argc, const char *const *argv, int width, int height)
{
  m_Environment = EnvironmentPtr(new Environment(this, m_PreferencesFile));

  if (argc != 0 && argv != nullptr) {
    // The parser reports its errors through its output object, but never ends
    // the process: a host inside Python would lose its buffered output.
    TCLAP::CmdLine parser("", ' ', e_Version, true);
    parser.setExceptionHandling(false);
    addCommandLineArguments(parser);
    TCLAP::UnlabeledValueArg<std::string> lua("lua", "Lua script to execute.", false, "box.lua", "filename", parser);
    TCLAP::SwitchArg ioOs("", "io_os", "Allow io/os libraries in lua scripts.", parser, false);
    TCLAP::SwitchArg service("s", "service", "Use service mode (no UI, service lua functions enabled).", parser,
                             false);
    TCLAP::ValueArg<std::string> control("c", "control", "Control string passed to lua script.", false, "", "string",
                                         parser);
    TCLAP::ValueArg<std::string> benchmark("b", "benchmark", "Lua files to benchmark.", false, "baseBenchmark.txt",
                                           "string", parser);
    TCLAP::ValueArg<double> timeLimit("", "time_limit",
                                      "Longest time the lua script may run, in seconds (0: no limit; default 600).",
                                      false, ScriptHost::DefaultSecondsLimit, "seconds", parser);
    TCLAP::ValueArg<double> memoryLimit(
        "", "memory_limit",
        "Most memory the lua script may hold, in MB (0: no limit; default a quarter of the machine's memory).", false,
        0.0, "MB", parser);
    try {
      try {
        std::vector<std::string> arguments(argv, argv + argc);
        parser.parse(arguments);
      } catch (TCLAP::ArgException &e) {
        parser.getOutput()->failure(parser, e);
      }
    } catch (TCLAP::ExitException &e) {
      m_CommandLineExitStatus = e.getExitStatus();
      return;
    }
    commandLineParsed();

    if (service.isSet()) {
      m_ServiceMode = true;
      if (!lua.isSet()) {
        std::cerr << red << "[FATAL] service mode requires a lua script" << std::endl << gray;
        m_CommandLineExitStatus = 1;
        return;
      }
      if (!Cadmo::System::File::exists(lua.getValue())) {
        std::cerr << red << "[FATAL] script file '" << lua.getValue() << "' does not exists" << std::endl << gray;
        m_CommandLineExitStatus = 1;
        return;
      }
    }
    m_Environment->setScriptPath(lua.isSet() ? lua.getValue() : std::string());
    m_CommandLineIoOs = ioOs.isSet();
    m_CommandLineControlSet = control.isSet();
    m_CommandLineControl = control.isSet() ? control.getValue() : std::string();
    if (timeLimit.isSet() || memoryLimit.isSet()) {
      const double seconds = timeLimit.getValue();
      const double megabytes = memoryLimit.getValue();
      if (!(seconds >= 0.0 && seconds <= 1e9) || !(megabytes >= 0.0 && megabytes <= 1e12)) {
        std::cerr << red << "[FATAL] --time_limit and --memory_limit take a number from 0 on" << std::endl << gray;
        m_CommandLineExitStatus = 1;
        return;
      }
      if (timeLimit.isSet()) {
        m_CommandLineSecondsLimit = seconds;
      }
      if (memoryLimit.isSet()) {
        m_CommandLineMemoryLimit = size_t(megabytes * 1024.0 * 1024.0);
      }
    }
  }

  m_ScriptHost = createScriptHost();
  if (!m_ScriptHost.isNull()) {
    if (m_CommandLineIoOs) {
      m_ScriptHost->setAllowIoAndOs(true);
    }
    if (m_CommandLineControlSet) {
      m_ScriptHost->setControlString(m_CommandLineControl);
    }
    if (m_CommandLineSecondsLimit) {
      m_ScriptHost->setSecondsLimit(*m_CommandLineSecondsLimit);
    }
    if (m_CommandLineMemoryLimit) {
      m_ScriptHost->setMemoryLimit(*m_CommandLineMemoryLimit);
    }
  }

  m_Localization.selectLanguage(m_Environment->readPreference("selected_language"));
  setGlobalLocalization(&m_Localization);
  readIntPreference("allow_io_os", [this](int v) {
    if (!m_ScriptHost.isNull()) {
      m_ScriptHost->setAllowIoAndOs(v != 0);
    }
  });
  readIntPreference("use_plugins", [this](int v) { m_UsePlugins = v != 0; });
  readIntPreference("sync_tooltips", [this](int v) { m_SyncTooltips = v != 0; });
  readIntPreference("restricted_functionality", [this](int v) { m_RestrictedFunctionality = v != 0; });

  createWindow(width, height);
  glEnable(GL_CULL_FACE);

  m_Services.clear();
  registerServices();

  if (!m_ServiceMode) {
    openDescriptions(true);
    while (!updateDescriptions()) {
    }
    if (m_SyncTooltips) {
      openDescriptions(false);
    }
  }

  for (const std::string &code : m_Localization.languageCodes()) {
    m_Localization.loadTranslations(code,
                                    Cadmo::System::executableRelativePath("../tooltips/" + code + "/interface.txt"));
  }

  openDistanceFieldContext();
}
