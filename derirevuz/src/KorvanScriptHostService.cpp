// The service-mode functions of the application's scripts: clear_brush,
// load_settings, set_service and run_service. With them a script run without
// an interface builds its brushes, loads a printer's settings file into the
// FDM slicer, chooses the service and runs it to an output file, as often as
// it likes. Everything runs on the script's thread.
#include "KorvanScriptHost.h"

#include "Application.h"
#include "ApplicationService.h"
#include "ApplicationServiceProcessor.h"
#include "CSGTree_script.h"
#include "Environment.h"
#include "FilamentSlicer.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Interrupt.h"
#include "LuaLimits.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <cmath>
#include <iostream>
#include <string>

using Cadmo::Errors::Fatal;

namespace {

Application &applicationOf(lua_State *L)
{
  Application *application = ScriptHost::runningScript(L).host()->application();
  if (application == nullptr) {
    throw Fatal("[script] the script host has no application");
  }
  return *application;
}

// Empties the brush's list of emitted shapes (made when absent): the scene
// built afterwards holds that brush over an empty union.
void lua_clear_brush(lua_State *L, double brush)
{
  // As emit: the scene admits brushes 0 to 255 only.
  if (!(brush >= 0.0 && brush <= 255.0 && brush == std::floor(brush))) {
    throw Fatal("[clear_brush] brush id is currently limited to the range 0-255");
  }
  ScriptHost::runningScript(L).clearBrush(int32_t(brush));
}

// Selects the printer the settings file names (the printer in use when it
// names none), then loads the file as the custom profile of the FDM slicer:
// all or nothing. Its notices (values clamped, choices not offered) are
// printed by the script.
void lua_load_settings(lua_State *L, const std::string &path)
{
  if (!Cadmo::System::File::exists(path)) {
    throw Fatal("[load_settings] file '%s' not found", path.c_str());
  }
  // A FIFO or a device would hold the reading until something writes to it.
  if (const std::string kind = nonRegularFileKind(path); !kind.empty()) {
    throw Fatal("[load_settings] '%s' is %s, not a regular file: it is not read", path.c_str(), kind.c_str());
  }
  // An unsupported file changes nothing.
  const size_t dot = path.find_last_of('.');
  const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (extension != "xml" && extension != "lua") {
    throw Fatal("[load_settings] Extension '%s' not supported.", extension.c_str());
  }
  Application::ServicePtr service = applicationOf(L).getService("FilamentSlicer");
  auto *fdm = dynamic_cast<FilamentSlicer *>(&*service);
  if (fdm == nullptr) {
    throw Fatal("[load_settings] the service 'FilamentSlicer' is not the FDM slicer");
  }
  // A file that does not read changes nothing: its reader's message is the
  // script's error.
  try {
    fdm->loadPrinterSettingsFile(path);
  } catch (const Fatal &e) {
    throw Fatal("[load_settings] %s", e.message());
  }
  for (const std::string &warning : fdm->takeLoadWarnings()) {
    lua_print(L, warning + "\n");
  }
  fdm->printerChosen();
  std::cout << "[load_settings] printer settings loaded from '" << path << "'" << std::endl;
}

void lua_set_service(lua_State *L, const std::string &name)
{
  if (!applicationOf(L).setCurrentService(name)) {
    throw Fatal("[set_service] service '%s' does not exist", name.c_str());
  }
  std::cout << "[set_service] service changed to '" << name << "'" << std::endl;
}

// Runs the selected service over the brushes emitted so far into 'path', to
// the end; a failed run is the script's error.
void lua_run_service(lua_State *L, const std::string &path)
{
  Application &application = applicationOf(L);
  const std::string name = application.currentService();
  if (name.empty()) {
    throw Fatal("[run_service] no service selected");
  }
  Application::ServicePtr service = application.getService(name);
  const Script &script = ScriptHost::runningScript(L);
  // The service's run is not the script's time; the user's interrupt stops it
  // (also while its output waits for a pipe's reader or for the reader to
  // read), up to the output's final rename: a run that wrote its output
  // succeeds, and the interrupt then stops the script.
  const LuaRunClockPause servicesTime;
  // A failed run is the script's error, which tells it: the run does not
  // print it as well.
  const FilamentSlicer::CallerTells told(dynamic_cast<FilamentSlicer *>(&*service), true, false);
  ApplicationService::ProcessorPtr run = service->launch(script.buildScene(), path);
  while (!run->hasError() && !run->isDone() && !Cadmo::System::Interrupt::requested()) {
    run->step();
  }
  if (Cadmo::System::Interrupt::requested() && (run->hasError() || !run->isDone())) {
    throw Fatal("[run_service] interrupted");
  }
  if (run->hasError()) {
    throw Fatal("[run_service] %s", run->errorMessage().c_str());
  }
  std::cout << "[run_service] output from service '" << name << "' in file '" << path << "'" << std::endl;
}

} // namespace

void KorvanScriptHost::bindServiceApi(lua_State *L)
{
  using namespace luabind;
  module(L)[(def("clear_brush", &lua_clear_brush), def("load_settings", &lua_load_settings),
             def("set_service", &lua_set_service), def("run_service", &lua_run_service))];
}
