// CommandLineApplication: the host of the application for a command line
// ("python -m zizadovi"): a headless window, the filament slicer as its one
// service, a plain View. runCommandLine starts it with the arguments, loads the
// script the command line names, disposes of it and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "Application.h"

class CommandLineApplication : public Application
{
public:
  // 'assetsDir' empty: the package's data folder.
  explicit CommandLineApplication(const std::string &assetsDir = std::string());

  ViewPtr createView(int width, int height) override;
  // Registers "FilamentSlicer".
  void registerServices() override;

  // Keeps the parser for commandLineParsed.
  void addCommandLineArguments(TCLAP::CmdLine &parser) override;
  // With a scene required: refuses a command line that names no scene script
  // (the usage, status 2; service mode has its own message) or names a mesh
  // file ("[FATAL] ...", status 1), before anything starts.
  void commandLineParsed() override;
  // The command line must name a Lua scene (runCommandLine); off by default,
  // for hosts that start the application for other work.
  void setSceneRequired(bool required) { m_SceneRequired = required; }

private:
  TCLAP::CmdLine *m_Parser = nullptr;
  bool m_SceneRequired = false;
};

// The program name the command line reports in its usage texts.
inline constexpr const char *CommandLineProgramName = "python -m zizadovi";

// Starts the application with 'arguments' (without the program name), loads
// the script named by the command line (when one is named) and disposes of it.
// 0 on success; 1 when start-up or the script failed; the command line's own
// status for help, version, parse errors, the service-mode checks and its
// refusals (2 without a scene, 1 for a mesh file or a limit it cannot hold). While it
// runs, SIGINT stops the running script with "interrupted"; the request stays
// recorded (Cadmo::System::Interrupt::requested) for the caller.
// 'assetsDir' empty: the package's data folder.
int runCommandLine(const std::vector<std::string> &arguments, const std::string &assetsDir = std::string(),
                   int width = 64, int height = 64);
