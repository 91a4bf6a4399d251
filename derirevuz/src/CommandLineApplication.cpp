/*
 * Runs the application once from a list of arguments and turns the outcome into a process exit
 * status. runCommandLine builds the argument array, starts the application, loads the script,
 * prints the release notice and disposes of everything, in that order. The class supplies the
 * hooks for the view, the services and the command line. addCommandLineArguments stores the parser
 * that commandLineParsed later searches, so it has to come first; a refusal is passed on through
 * m_CommandLineExitStatus.
 */
#include "CommandLineApplication.h"

#include "CSGTree.h"
#include "FilamentSlicer.h"
#include "Updater.h"
#include "View.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMeshFormat.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Interrupt.h"

#include <tclap/CmdLine.h>

#include <iostream>

CommandLineApplication::CommandLineApplication(const std::string &assetsDir)
{
  m_AssetsDir = assetsDir;
  if (m_AssetsDir.empty()) {
    // The package's data folder, without its final "/".
    m_AssetsDir = Cadmo::System::executableRelativePath("../");
    if (!m_AssetsDir.empty() && m_AssetsDir.back() == '/') {
      m_AssetsDir.pop_back();
    }
  }
}

// The requested size is ignored; the view is given only its owner.
Application::ViewPtr CommandLineApplication::createView(int, int) { return ViewPtr(new View(this)); }

void CommandLineApplication::registerServices()
{
  ServicePtr slicer(new FilamentSlicer(this));
  m_Services[slicer->name()] = slicer;
}

namespace {

// The parser's brief usage, as its parse errors show it.
class BriefUsage : public TCLAP::StdOutput
{
public:
  // The class exists to reach _shortUsage, which TCLAP keeps protected in StdOutput.
  void write(TCLAP::CmdLineInterface &parser, std::ostream &os)
  {
    os << "USAGE: " << std::endl;
    _shortUsage(parser, os);
    os << std::endl << "For complete USAGE and HELP type: " << std::endl
       << "   " << parser.getProgramName() << " " << TCLAP::Arg::nameStartString() << "help" << std::endl;
  }
};

// Compares the arguments' long names one by one; null when the parser has none of that name.
const TCLAP::Arg *findArgument(TCLAP::CmdLine &parser, const std::string &name)
{
  for (const TCLAP::Arg *arg : parser.getArgList()) {
    if (arg->getName() == name) {
      return arg;
    }
  }
  return nullptr;
}

} // namespace

// Only the address is kept, so the parser must live until commandLineParsed has run, which then
// forgets it.
void CommandLineApplication::addCommandLineArguments(TCLAP::CmdLine &parser) { m_Parser = &parser; }

void CommandLineApplication::commandLineParsed()
{
  if (m_Parser == nullptr || !m_SceneRequired) {
    return;
  }
  TCLAP::CmdLine &parser = *m_Parser;
  m_Parser = nullptr;
  // Null both when there is no "lua" argument and when it has another type; in either case the
  // command line is accepted without these checks.
  const auto *lua = dynamic_cast<const TCLAP::UnlabeledValueArg<std::string> *>(findArgument(parser, "lua"));
  const TCLAP::Arg *service = findArgument(parser, "service");
  if (lua == nullptr) {
    return;
  }
  if (!lua->isSet()) {
    if (service != nullptr && service->isSet()) {
      return; // service mode says so itself
    }
    BriefUsage().write(parser, std::cerr);
    m_CommandLineExitStatus = 2;
    return;
  }
  const std::string &file = lua->getValue();
  const std::string extension = loadExtension(file);
  // loadExtension lowers the case, so "part.STL" is tested as "stl" and refused if a mesh format
  // handles it. An extension nobody knows, as in "scene.txt", passes here and is reported later by
  // Application::load.
  if (extension != "lua" && Cadmo::Mesh::TriangleMeshFormatManager::instance().hasPlugin(extension.c_str())) {
    std::cerr << Cadmo::System::Console::red << "[FATAL] cannot run '" << file
              << "': it is a mesh file, not a Lua scene script (a scene reads a mesh with load)" << std::endl
              << Cadmo::System::Console::gray;
    m_CommandLineExitStatus = 1;
  }
}

int runCommandLine(const std::vector<std::string> &arguments, const std::string &assetsDir, int width, int height)
{
  // The array borrows the characters of 'arguments', which outlive it. Its first entry is the
  // program name, so two arguments give a count of three.
  std::vector<const char *> argv;
  argv.push_back(CommandLineProgramName);
  for (const std::string &argument : arguments) {
    argv.push_back(argument.c_str());
  }
  int status = 0;
  {
    // Ctrl-C stops a running script ("interrupted") instead of the process;
    // the caller sees the request afterwards (Cadmo::System::Interrupt).
    const Cadmo::System::Interrupt::Guard interruptGuard;
    // Declared after the guard and so destroyed before it: interrupts stay handled until the
    // application is gone.
    CommandLineApplication application(assetsDir);
    application.setSceneRequired(true);
    if (!application.init(static_cast<int>(argv.size()), argv.data(), "", width, height)) {
      // A refusal in commandLineParsed set its own status, such as 2 for a missing scene; a
      // failure that set none counts as 1.
      return application.commandLineExitStatus().value_or(1);
    }
    const std::string script = application.getEnvironment()->scriptPath();
    // Without a script nothing is loaded, and the status stays 0 unless disposal fails.
    if (!script.empty()) {
      try {
        Application::TreePtr node = application.load(script);
        // load answers null for an unknown extension, while a script that failed still gives a
        // node, one that has errors. Both count as failure.
        if (node.isNull() || node->hasErrors()) {
          status = 1;
        }
      } catch (const Cadmo::Errors::Fatal &e) {
        std::cerr << Cadmo::System::Console::red << "[FATAL] " << e.message() << std::endl
                  << Cadmo::System::Console::gray;
        status = 1;
      }
    }
    // The release notice, once the check (bounded by its own time-outs) has
    // answered; service mode shows none and does not wait.
    if (!application.serviceMode()) {
      application.waitForReleaseCheck(Updater::e_TimeoutMilliseconds);
      std::cerr << application.takeReleaseReport() << std::flush;
    }
    application.dispose();
    // A disposal that did not complete turns even a successful run into status 1.
    if (!application.disposed()) {
      status = 1;
    }
  }
  return status;
}
