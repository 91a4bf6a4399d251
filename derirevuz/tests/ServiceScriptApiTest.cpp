// The service-mode functions of the application's scripts (clear_brush,
// load_settings, set_service, run_service), run by a started application
// (64 x 64 headless window, the repository's printers) in a child process.
// The scripts' standard output is read with their error stream.
#include "AppTestHost.h"

#include "CSGTree_script.h"
#include "FoldedSheet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <iostream>

using namespace app_test;

namespace {

// Starts the host (service mode or not) in 'folder' and loads 'script' from
// there; 'check' then looks at the host and the script. 'before' runs once
// the services exist.
glTest::ChildResult runScript(const std::filesystem::path &folder, const std::string &script, bool serviceMode,
                              const std::function<void(TestHost &, Script &)> &check = {},
                              const std::function<void(TestHost &)> &before = {})
{
  writeFile(folder / "s.lua", script);
  return glTest::runInChild([&] {
    ::dup2(2, 1);
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    Application::setReleaseCheckFunction([] { return false; });
    TestHost host;
    host.m_ServiceMode = serviceMode;
    host.m_BeforeRenderer = before;
    CHILD_CHECK(host.start());
    CHILD_CHECK(host.serviceMode() == serviceMode);
    Application::TreePtr node = host.load("s.lua");
    auto *scriptNode = dynamic_cast<CSGTree_script *>(node.raw());
    CHILD_CHECK(scriptNode != nullptr);
    if (check) {
      check(host, scriptNode->script());
    }
    std::cout.flush();
  });
}

FilamentSlicer &slicerOf(TestHost &host)
{
  auto *slicer = dynamic_cast<FilamentSlicer *>(host.getService("FilamentSlicer").raw());
  CHILD_CHECK(slicer != nullptr);
  return *slicer;
}

// Prints what each call raised ("ok" when nothing).
const char *const ErrorPrinter = "function try(f, ...) local ok, e = pcall(f, ...) print(ok and 'ok' or e) end\n";

// Runs a service-mode script that selects the slicer, runs 'scene' (Lua
// lines) and tries run_service('out.gcode') in a scratch home named 'home':
// the run must fail and write no file. Returns the script's error stream.
std::string failedRun(const char *home, const std::string &scene)
{
  test_support::ScratchHome scratch(home);
  const std::string script =
      std::string(ErrorPrinter) + "set_service('FilamentSlicer')\n" + scene + "try(run_service, 'out.gcode')\n";
  const std::filesystem::path folder = scratch.folder();
  glTest::ChildResult result = runScript(folder, script, true);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors.find("[run_service] output from service"), std::string::npos) << result.errors;
  EXPECT_FALSE(std::filesystem::exists(folder / "out.gcode"));
  return result.errors;
}

// Runs 'scene' (emitting lines) and run_service('out.gcode') in a scratch home
// named 'home': the output is written and the run warns once of a mesh it
// leaves out because it encloses no volume. Returns what the run wrote to
// the error stream.
std::string leftOutRun(const char *home, const std::string &scene)
{
  test_support::ScratchHome scratch(home);
  const std::string script =
      std::string(ErrorPrinter) + "set_service('FilamentSlicer')\n" + scene + "try(run_service, 'out.gcode')\n";
  glTest::ChildResult result = runScript(scratch.folder(), script, true);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[run_service] output from service 'FilamentSlicer' in file 'out.gcode'"),
            std::string::npos)
      << result.errors;
  const std::string told = "' encloses no volume (its pieces are loose triangles, open sheets or closed pieces too "
                           "thin or too small to print, which lay nothing): it is left out of the print.";
  const size_t at = result.errors.find(told);
  EXPECT_NE(at, std::string::npos) << result.errors;
  EXPECT_EQ(result.errors.find(told, at + 1), std::string::npos) << result.errors;
  return result.errors;
}

} // namespace

TEST(ServiceScriptApi, TheFunctionsExistInServiceModeOnly)
{
  test_support::ScratchHome home("service_names");
  const std::string script =
      "print(type(set_service) .. type(load_settings) .. type(clear_brush) .. type(run_service))\n";
  glTest::ChildResult plain = runScript(home.folder(), script, false);
  ASSERT_EQ(plain.status, 0) << plain.errors;
  EXPECT_NE(plain.errors.find("[lua] nilnilnilnil"), std::string::npos) << plain.errors;
  glTest::ChildResult service = runScript(home.folder(), script, true);
  ASSERT_EQ(service.status, 0) << service.errors;
  EXPECT_NE(service.errors.find("[lua] functionfunctionfunctionfunction"), std::string::npos) << service.errors;
}

TEST(ServiceScriptApi, ServiceSelectionAndBrushRangeErrors)
{
  test_support::ScratchHome home("service_errors");
  const std::string script = std::string(ErrorPrinter) +
                             "try(run_service, 'a.gcode')\n"
                             "try(set_service, 'Nope')\n"
                             "try(set_service, 'FilamentSlicer')\n"
                             "try(set_service, 'Nope')\n"
                             "try(clear_brush, 256)\n"
                             "try(clear_brush, -1)\n"
                             "try(clear_brush, 1.5)\n"
                             "try(clear_brush, 7)\n"
                             "emit(cube(v(1, 1, 1, 0)), 3)\n";
  glTest::ChildResult result = runScript(home.folder(), script, true, [](TestHost &host, Script &s) {
    CHILD_CHECK(!s.hasErrors());
    // The failed selection kept the earlier one.
    CHILD_CHECK(host.currentService() == "FilamentSlicer");
    // Clearing a brush never emitted leaves it in the scene, empty.
    CHILD_CHECK(s.emittedShapes().count(7) == 1 && s.emittedShapes().at(7).empty());
    CHILD_CHECK(s.emittedShapes().at(3).size() == 1);
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string range = "[lua] [clear_brush] brush id is currently limited to the range 0-255\n";
  const std::string expected = "[lua] [run_service] no service selected\n"
                               "[lua] [set_service] service 'Nope' does not exist\n"
                               "[set_service] service changed to 'FilamentSlicer'\n"
                               "[lua] ok\n"
                               "[lua] [set_service] service 'Nope' does not exist\n" +
                               range + range + range + "[lua] ok\n";
  EXPECT_NE(result.errors.find(expected), std::string::npos) << result.errors;
}

TEST(ServiceScriptApi, LoadSettingsSelectsThePrinterAndLoadsTheFileAsTheCustomProfile)
{
  test_support::ScratchHome home("load_settings");
  writeFile(home.folder() / "g.lua", "printer = \"Generic\"\nprint_speed_mm_per_sec = 37\n");
  writeFile(home.folder() / "g.xml",
            "<settings>\n  <printer value=\"Generic\"/>\n  <print_speed_mm_per_sec value=\"41\"/>\n</settings>\n");
  writeFile(home.folder() / "s.XML", "<settings>\n  <printer value=\"Generic\"/>\n</settings>\n");
  struct Case
  {
    std::string file;
    float speed;
  };
  for (const Case &c : {Case{"g.lua", 37.0f}, Case{"g.xml", 41.0f}}) {
    SCOPED_TRACE(c.file);
    const std::string script = std::string(ErrorPrinter) + "try(load_settings, 'nope.lua')\n" +
                               "try(load_settings, 's.XML')\n" + "print('after XML')\n" +
                               "load_settings('" + c.file + "')\n" + "emit(cube(v(1, 1, 1, 0)), 0)\n";
    const float speed = c.speed;
    glTest::ChildResult result = runScript(home.folder(), script, true, [speed](TestHost &host, Script &s) {
      CHILD_CHECK(!s.hasErrors());
      FilamentSlicer &fdm = slicerOf(host);
      CHILD_CHECK(fdm.currentPrinterName() == "Generic");
      CHILD_CHECK(fdm.m_SelectedProfile == int32_t(fdm.m_Profiles.size()));
      CHILD_CHECK(!fdm.m_Profiles.empty());
      CHILD_CHECK(fdm.print_speed_mm_per_sec == speed);
    }, [](TestHost &host) {
      // The printer before the script: another one, its first profile.
      slicerOf(host).selectPrinter("Ultimaker2");
      slicerOf(host).m_SelectedProfile = 0;
    });
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("[lua] [load_settings] file 'nope.lua' not found\n"
                                 "[lua] [load_settings] Extension 'XML' not supported.\n"),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("[load_settings] printer settings loaded from '" + c.file + "'"), std::string::npos)
        << result.errors;
    // Each message once: the file is read three times (its printer, the
    // check, the load) without a word of its own.
    for (const char *said : {"Reading settings file", "[settings] file '", "could not read"}) {
      EXPECT_EQ(result.errors.find(said), std::string::npos) << said << "\n" << result.errors;
    }
    const std::string loaded = "printer settings loaded from '" + c.file + "'";
    EXPECT_EQ(result.errors.find(loaded), result.errors.rfind(loaded)) << result.errors;
  }
}

// A settings file that does not read is the script's error, naming the line
// and the cause once; nothing is said before it.
TEST(ServiceScriptApi, AnXmlSettingsFileThatDoesNotReadIsOneErrorWithItsCause)
{
  test_support::ScratchHome home("load_settings_broken");
  writeFile(home.folder() / "b.xml", "<printer value=\"Generic\"/>\n<!-- <print_speed_mm_per_sec value=\"41\"/>\n");
  glTest::ChildResult result = runScript(
      home.folder(), "load_settings('b.xml')\n", true,
      [](TestHost &, Script &s) {
        CHILD_CHECK(s.hasErrors());
        CHILD_CHECK(s.errorMessage().find("[load_settings] [settings] b.xml: line 2: a comment never closed") !=
                    std::string::npos);
      },
      [](TestHost &host) { slicerOf(host).selectPrinter("Ultimaker2"); });
  ASSERT_EQ(result.status, 0) << result.errors;
  for (const char *said : {"Reading settings file", "[settings] file '", "Warning: could not read"}) {
    EXPECT_EQ(result.errors.find(said), std::string::npos) << said << "\n" << result.errors;
  }
}

TEST(ServiceScriptApi, AnUnsupportedSettingsFileChangesNothing)
{
  test_support::ScratchHome home("load_settings_xml");
  writeFile(home.folder() / "s.XML", "<settings>\n  <printer value=\"Generic\"/>\n</settings>\n");
  glTest::ChildResult result = runScript(
      home.folder(), "load_settings('s.XML')\n", true,
      [](TestHost &host, Script &s) {
        CHILD_CHECK(s.hasErrors());
        CHILD_CHECK(s.errorMessage().find("[load_settings] Extension 'XML' not supported.") != std::string::npos);
        FilamentSlicer &fdm = slicerOf(host);
        CHILD_CHECK(fdm.currentPrinterName() == "Ultimaker2");
        CHILD_CHECK(fdm.m_SelectedProfile == 0);
      },
      [](TestHost &host) {
        slicerOf(host).selectPrinter("Ultimaker2");
        slicerOf(host).m_SelectedProfile = 0;
      });
  ASSERT_EQ(result.status, 0) << result.errors;
}

TEST(ServiceScriptApi, AnImplicitThatDoesNotCompileFailsTheRunWithItsLine)
{
  const std::string errors =
      failedRun("run_service_implicit",
                "local code = 'float distance(vec3 p){\\n  return length(p) - 4.0 + undefined_thing;\\n}\\n'\n"
                "local s = implicit(v(-5, -5, -5, 0), v(5, 5, 5, 0), code, 0.1, false)\n"
                "emit(s, 0)\n");
  const size_t at = errors.find("[lua] [implicit] GLSL error from implicit referenced in line 4:\n");
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_NE(errors.find("(2)", at), std::string::npos) << errors;
  EXPECT_NE(errors.find("undefined_thing", at), std::string::npos) << errors;
}

TEST(ServiceScriptApi, TwoRunsOfTwoScenesAndAFailedRun)
{
  test_support::ScratchHome home("run_service");
  const std::string script = std::string(ErrorPrinter) +
                             "set_service('FilamentSlicer')\n"
                             "emit(cube(v(10, 10, 10, 0)), 0)\n"
                             "run_service('a.gcode')\n"
                             "clear_brush(0)\n"
                             "emit(cube(v(5, 5, 5, 0)), 0)\n"
                             "run_service('b.gcode')\n"
                             "clear_brush(0)\n"
                             "try(run_service, 'c.gcode')\n";
  const std::filesystem::path folder = home.folder();
  glTest::ChildResult result = runScript(folder, script, true, [](TestHost &host, Script &s) {
    CHILD_CHECK(!s.hasErrors());
    CHILD_CHECK(host.currentService() == "FilamentSlicer");
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string out = "[run_service] output from service 'FilamentSlicer' in file '";
  EXPECT_NE(result.errors.find(out + "a.gcode'"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(out + "b.gcode'"), std::string::npos) << result.errors;
  // The emptied brush alone: the run's failure, an empty scene, is the
  // script's error.
  EXPECT_EQ(result.errors.find(out + "c.gcode'"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("[lua] [run_service] Nothing to slice!\n"), std::string::npos) << result.errors;

  auto layers = [](const std::string &text) {
    size_t n = 0;
    for (size_t at = text.find("; layer "); at != std::string::npos; at = text.find("; layer ", at + 1)) {
      ++n;
    }
    return n;
  };
  const size_t a = layers(readFile(folder / "a.gcode"));
  const size_t b = layers(readFile(folder / "b.gcode"));
  EXPECT_GT(a, 0u);
  EXPECT_GT(b, 0u);
  EXPECT_GT(a, b);
}

TEST(ServiceScriptApi, ARunOfAMeshThatEnclosesNoVolumeFailsNamingIt)
{
  // Two loose triangles crossing: the run's error, as of any print that lays
  // nothing.
  const std::string errors =
      failedRun("run_service_no_volume",
                "emit(polyhedron({v(0, 0, 0, 0), v(10, 0, 0, 0), v(5, 0, 10, 0), v(5, -5, 5, 0), v(5, 5, 5, 0),"
                " v(5, 0, -2, 0)}, {v(0, 1, 2, 0), v(3, 4, 5, 0)}), 0)\n");
  EXPECT_NE(errors.find("[lua] [run_service] Nothing to print: the mesh '"), std::string::npos) << errors;
  EXPECT_NE(errors.find("' encloses no volume (its pieces are loose triangles, open sheets"), std::string::npos)
      << errors;
}

TEST(ServiceScriptApi, AMeshThatEnclosesNoVolumeBesideACubeIsLeftOutWithAWarning)
{
  // Two loose triangles crossing beside a cube: the cube prints, and the run
  // warns once of the mesh it leaves out.
  const std::string errors =
      leftOutRun("run_service_no_volume_beside",
                 "emit(cube(v(5, 5, 5, 0)), 0)\n"
                 "emit(polyhedron({v(20, 0, 0, 0), v(30, 0, 0, 0), v(25, 0, 10, 0), v(25, -5, 5, 0),"
                 " v(25, 5, 5, 0), v(25, 0, -2, 0)}, {v(0, 1, 2, 0), v(3, 4, 5, 0)}), 0)\n");
  EXPECT_NE(errors.find("WARNING: the mesh '"), std::string::npos) << errors;
}

TEST(ServiceScriptApi, ASheetFoldedOverIsRefusedOnceAndOneTakenFromACubeIsTold)
{
  // A 40 x 40 x 2 plate of which only the bottom, the top and one side are
  // left, the open sides of the bottom and the top written in 150 pieces
  // each (fanned from their middles): a sheet folded over whose rim has too
  // many corners to be capped. The run fails with the refusal naming it,
  // told once, with no notice of holes closed and no restart on the discrete
  // slicer. Taken from a cube, the cube prints and the run warns once of the
  // mesh left out.
  const test_support::FoldedSheet sheet = test_support::foldedSheet(40.0f, 2.0f, 150);
  std::string fold = "polyhedron({";
  for (const std::array<float, 3> &p : sheet.positions) {
    fold += "v(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", 0), ";
  }
  fold += "}, {";
  for (const std::array<unsigned, 3> &t : sheet.triangles) {
    fold += "v(" + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " + std::to_string(t[2]) + ", 0), ";
  }
  fold += "})";
  const std::string errors = failedRun("run_service_folded", "emit(" + fold + ", 0)\n");
  const std::string refusal = "[lua] [run_service] Nothing to print: the mesh '";
  EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Nothing to print", errors.find("Nothing to print") + 1), std::string::npos) << errors;
  for (const char *text : {"is not closed", "All slices are empty", "Restarting", "discrete slicer", "Choose the"}) {
    EXPECT_EQ(errors.find(text), std::string::npos) << text << ": " << errors;
  }

  const std::string taken =
      leftOutRun("run_service_folded_taken", "emit(difference({cube(v(10, 10, 10, 0)), " + fold + "}), 0)\n");
  EXPECT_EQ(taken.find("is not closed"), std::string::npos) << taken;
}

TEST(ServiceScriptApi, AMalformedSettingsFileRaisesAndChangesNothing)
{
  test_support::ScratchHome home("load_settings_malformed");
  struct Case
  {
    const char *file;
    std::string text;
    const char *message; // in the Lua error, after "[load_settings] [settings] " (files run without libraries)
  };
  const Case cases[] = {
      {"bad.xml", "<printer value=\"Generic\"/>\n<print_speed_mm_per_sec value=\"41\">\n</settings>\n",
       "bad.xml: line 3, column"},
      {"empty.xml", "", "empty.xml: Error document empty."},
      {"binary.xml", std::string("\0\x01\xff\xfe\x89PNG", 8), "binary.xml: line 1: a NUL byte"},
      {"bomb.xml",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE b [\n <!ENTITY a \"aaaaaaaaaa\">\n <!ENTITY b \"&a;&a;&a;&a;&a;\">\n]>\n"
       "<printer value=\"Generic\"/>\n<print_speed_mm_per_sec value=\"&b;\"/>\n",
       "bomb.xml: entity declarations are not supported"},
      {"syntax.lua", "printer = \"Generic\"\nprint_speed_mm_per_sec = = 41\n", "syntax.lua:2:"},
      {"error.lua", "printer = \"Generic\"\nerror('broken settings')\n", "error.lua:2: attempt to call global 'error'"},
      {"endless.lua", "printer = \"Generic\"\nwhile true do end\n", "endless.lua:2: settings script runs too long"},
      {"sandbox.lua", "printer = \"Generic\"\nos.execute('true')\n", "sandbox.lua:2: attempt to index global 'os'"},
      {"memory.lua", "printer = \"Generic\"\nlocal s = 'x'\nwhile true do s = s .. s end\n",
       "memory.lua: not enough memory"},
  };
  std::string script = ErrorPrinter;
  for (const Case &c : cases) {
    writeFile(home.folder() / c.file, c.text);
    script += "try(load_settings, '" + std::string(c.file) + "')\n";
  }
  script += "emit(cube(v(1, 1, 1, 0)), 0)\n";
  const std::filesystem::path before = home.folder() / "before.lua";
  const std::filesystem::path after = home.folder() / "after.lua";
  glTest::ChildResult result = runScript(
      home.folder(), script, true,
      [after](TestHost &host, Script &s) {
        CHILD_CHECK(!s.hasErrors());
        FilamentSlicer &fdm = slicerOf(host);
        CHILD_CHECK(fdm.currentPrinterName() == "Ultimaker2");
        CHILD_CHECK(fdm.m_SelectedProfile == 0);
        CHILD_CHECK(fdm.print_speed_mm_per_sec == 33.0f);
        CHILD_CHECK(fdm.EnumerableSettings::saveSettings(after.c_str(), "v"));
      },
      [before](TestHost &host) {
        FilamentSlicer &fdm = slicerOf(host);
        fdm.selectPrinter("Ultimaker2");
        fdm.m_SelectedProfile = 0;
        fdm.print_speed_mm_per_sec = 33.0f;
        CHILD_CHECK(fdm.EnumerableSettings::saveSettings(before.c_str(), "v"));
      });
  ASSERT_EQ(result.status, 0) << result.errors;
  for (const Case &c : cases) {
    EXPECT_NE(result.errors.find(std::string("[lua] [load_settings] [settings] ") + c.message), std::string::npos)
        << c.file << "\n"
        << result.errors;
  }
  EXPECT_EQ(result.errors.find("printer settings loaded from"), std::string::npos) << result.errors;
  // Every setting as it was (the files differ in their time line only).
  const auto settingsOf = [](const std::filesystem::path &file) {
    std::string text = readFile(file);
    const size_t time = text.find("-- Generated on");
    return time == std::string::npos ? text : text.erase(time, text.find('\n', time) - time);
  };
  EXPECT_EQ(settingsOf(after), settingsOf(before));
}
