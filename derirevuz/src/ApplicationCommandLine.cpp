// Application::parseCommandLine: the environment, the command line (TCLAP), the
// script host, the preferences, the window, the services, the interface
// descriptions and texts.
#include "Application.h"

#include "KorvanScriptHost.h"
#include "ApplicationService.h"

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include "glimt/glimt.h"
#include <tclap/CmdLine.h>

#include <cctype>
#include <iostream>
#include <optional>

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;

namespace {

// An argument that looks like an option (a "-" and more, before "--") and is
// none of the parser's is refused by its own name. The parser would take it
// as the scene's name, and then name the scene as the argument it cannot
// place.
void refuseUnknownOptions(TCLAP::CmdLine &parser, const std::vector<std::string> &arguments)
{
  for (size_t k = 1; k < arguments.size(); ++k) {
    const std::string &argument = arguments[k];
    if (argument == "--" || argument == "--ignore_rest") {
      return;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      continue;
    }
    const TCLAP::Arg *matched = nullptr;
    for (const TCLAP::Arg *arg : parser.getArgList()) {
      if (dynamic_cast<const TCLAP::UnlabeledValueArg<std::string> *>(arg) == nullptr && arg->argMatches(argument)) {
        matched = arg;
        break;
      }
    }
    if (matched == nullptr) {
      throw TCLAP::CmdLineParseException("Couldn't find match for argument",
                                         Cadmo::CppHelpers::escapedControls(argument));
    }
    // Its value is not an option, whatever it begins with.
    if (matched->isValueRequired()) {
      ++k;
    }
  }
}

} // namespace

void Application::parseCommandLine(int argc, const char *const *argv, int width, int height)
{
  m_Environment = EnvironmentPtr(new Environment(this, m_PreferencesFile));
  m_Environment->setFailuresToldByCaller(m_PreferenceFailuresToldByHost);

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
    // Read as texts: an empty value is refused, not taken as the default.
    TCLAP::ValueArg<std::string> timeLimit(
        "", "time_limit", "Longest time the lua script may run, in seconds (0: no limit; default 600).", false, "",
        "seconds", parser);
    TCLAP::ValueArg<std::string> memoryLimit(
        "", "memory_limit",
        "Most memory the lua script may hold, in MB (0: no limit; default a quarter of the machine's memory).", false,
        "", "MB", parser);
    try {
      try {
        std::vector<std::string> arguments(argv, argv + argc);
        // The usage that an error shows names the program, also when the
        // error comes before the parser took the name from the arguments.
        parser.getProgramName() = arguments.front();
        refuseUnknownOptions(parser, arguments);
        parser.parse(arguments);
      } catch (TCLAP::ArgException &e) {
        parser.getOutput()->failure(parser, e);
      }
    } catch (TCLAP::ExitException &e) {
      m_CommandLineExitStatus = e.getExitStatus();
      return;
    }
    commandLineParsed();
    if (m_CommandLineExitStatus) {
      return;
    }

    if (service.isSet()) {
      m_ServiceMode = true;
      if (!lua.isSet()) {
        std::cerr << red << "[FATAL] service mode requires a lua script" << std::endl << gray;
        m_CommandLineExitStatus = 1;
        return;
      }
      if (!Cadmo::System::File::exists(lua.getValue())) {
        std::cerr << red << "[FATAL] script file '" << Cadmo::CppHelpers::escapedControls(lua.getValue())
                  << "' does not exist" << std::endl
                  << gray;
        m_CommandLineExitStatus = 1;
        return;
      }
    }
    m_Environment->setScriptPath(lua.isSet() ? lua.getValue() : std::string());
    m_CommandLineIoOs = ioOs.isSet();
    m_CommandLineControlSet = control.isSet();
    m_CommandLineControl = control.isSet() ? control.getValue() : std::string();
    // A limit is 0 (none) or a value the scripts' bounds can hold: whole
    // milliseconds and whole megabytes, so that a tiny value never becomes 0.
    const auto readLimit = [this](const TCLAP::ValueArg<std::string> &arg, double smallest, double largest,
                                  const char *range) -> std::optional<double> {
      const std::string &text = arg.getValue();
      double value = 0.0;
      const char *end = Cadmo::CppHelpers::readNumber(text.c_str(), nullptr, value);
      const char *cause = nullptr;
      if (end == text.c_str() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
        cause = "not a number";
      } else if (!(value >= 0.0 && value <= largest)) {
        cause = "out of range";
      } else if (value > 0.0 && value < smallest) {
        cause = "too small to hold (0 means no limit)";
      }
      if (cause == nullptr) {
        return value;
      }
      std::cerr << red << "[FATAL] --time_limit and --memory_limit take a number from 0 on: --" << arg.getName()
                << " '" << text << "' is " << cause << "; it takes " << range << std::endl
                << gray;
      m_CommandLineExitStatus = 1;
      return std::nullopt;
    };
    if (timeLimit.isSet()) {
      const std::optional<double> seconds = readLimit(timeLimit, 0.001, 1e9, "0 or 0.001 to 1e9 seconds");
      if (!seconds) {
        return;
      }
      m_CommandLineSecondsLimit = *seconds;
    }
    if (memoryLimit.isSet()) {
      const std::optional<double> megabytes = readLimit(memoryLimit, 1.0, 1e12, "0 or 1 to 1e12 MB");
      if (!megabytes) {
        return;
      }
      m_CommandLineMemoryLimit = size_t(*megabytes * 1024.0 * 1024.0);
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
    // Stored once (the disposal writes what a run allowed), it holds for every
    // later run: each is told.
    if (v != 0) {
      m_Environment->tellNotice("[preferences] 'allow_io_os " + std::to_string(v) + "' is stored in '" +
                                m_Environment->preferencesPath() +
                                "': scripts may use Lua's io and os libraries (files anywhere, other programs)");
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
