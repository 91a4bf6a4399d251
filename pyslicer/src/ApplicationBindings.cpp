#include "ApplicationBindings.h"

#include "PyApplication.h"
#include "PyInterpreterExit.h"
#include "PyNativeWork.h"
#include "PyStdoutRedirect.h"
#include "SlicerDocstrings.h"

#include "CommandLineApplication.h"

#include "Cadmo/Errors/Fatal.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace PyBindings {

void registerApplication(py::module_ &m)
{
  // The holder never deletes: only dispose() ends the application.
  py::class_<PyApplication, std::unique_ptr<PyApplication, py::nodelete>>(
      m, "Application", Doc::Application)
      .def(py::init([](bool usePlugins, const std::optional<std::filesystem::path> &rootAssetDir) {
             // The one there is may be had at any time; a new one opens a
             // window and a context.
             std::optional<PyNativeWork::Change> change;
             if (!PyApplication::exists()) {
               change.emplace("Application");
             }
             std::optional<std::string> folder;
             if (rootAssetDir) {
               folder = rootAssetDir->string();
             }
             PyApplication *application = PyApplication::getOrCreate(usePlugins, folder);
             // What the start-up could not do with the preferences file.
             PyApplication::warnPreferenceFailures();
             return application;
           }),
           py::arg("use_plugins") = false, py::arg("root_asset_dir") = py::none(),
           py::call_guard<PyStdoutRedirect>(), Doc::ApplicationInit)
      .def_static(
          "dispose",
          [] {
            PyNativeWork::Change change("Application.dispose");
            PyApplication::disposeSingleton();
          },
          py::call_guard<PyStdoutRedirect>(), Doc::ApplicationDispose)
      .def_static("get_assets_dir", &PyApplication::currentAssetsDir, Doc::ApplicationAssetsDir);
}

void registerCommandLine(py::module_ &m)
{
  m.def(
      "_run_command_line",
      [](const std::vector<std::string> &args) {
        // One window and context per process: the command line opens its own.
        if (PyApplication::exists()) {
          throw Cadmo::Errors::Fatal("[_run_command_line] an Application is running: dispose of it first");
        }
        // The command line makes its own window and context on this thread.
        PyNativeWork work("_run_command_line", false);
        py::module_ sys = py::module_::import("sys");
        int status = 0;
        {
          PyOutputScope out(sys.attr("stdout"));
          PyErrorStreamTarget err(sys.attr("stderr"));
          PyUnlocked unlocked;
          status = runCommandLine(args);
        }
        // A Ctrl-C that stopped the script reaches Python as it would have
        // without native code running: through Python's own SIGINT handler
        // (KeyboardInterrupt by default).
        if (work.interrupted()) {
          work.raiseInterrupt();
        }
        return status;
      },
      py::arg("args"));
}

} // namespace PyBindings
