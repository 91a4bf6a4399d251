// The G-code writer's file: its assembly (header, build comment, settings,
// body, footer), the totals, and what is left behind when writing fails.
#include <memory>
#include <regex>

#include "Cadmo/ArrayHelpers/ArrayHelpers.h"
#include "Cadmo/Image/ImageFormat.h"

#include "GCodeTestSupport.h"

using namespace gcode_test;

namespace {

// Adds to the common fixture the smallest print that has something to extrude. Tests that use it
// unchanged vary the profile, the settings or the output path, so their failures do not depend on
// the geometry.
class GCodeFileTest : public GCodeTest
{
protected:
  // One layer 0-0.2 mm with one open 10 mm perimeter.
  void onePerimeter()
  {
    const Layer::Ptr layer = addLayer(0.0, 0.2);
    addPath(layer, {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f)}, PathType::e_Perimeter);
  }
};

// Follows one simple print from begin to the finished file, then checks the file's order, the
// single extruding move, the totals on the output stream and the notes on the error stream.
TEST_F(GCodeFileTest, OnePerimeterMakesTheWholeFile)
{
  onePerimeter();
  const WriterRun run = writePrint();
  ASSERT_TRUE(run.begun) << run.err;
  ASSERT_FALSE(run.failed) << run.error;
  ASSERT_TRUE(run.exists);
  // The body is collected in a file of its own while the print is written; after success only the
  // output itself may remain.
  EXPECT_EQ(leftBesideOutput(), std::vector<std::string>{});

  ASSERT_GE(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], "header()");
  EXPECT_EQ(run.lines[1], "set_feedrate(7200)");
  // The build comment carries a date and time. The day takes two places, and the first may be a
  // blank, as in "Jan  5 2024".
  EXPECT_TRUE(std::regex_match(run.lines[2],
                               std::regex(R"(comment\(<Korvan [A-Z][a-z]{2} [ 1-3]\d \d{4} \d\d:\d\d:\d\d>\))")))
      << run.lines[2];
  // Settings comments follow directly, then the body, then the footer.
  const int settings = run.find("comment(");
  // The first comment of the file is the build comment at index 2, so no settings comment comes
  // before it.
  EXPECT_EQ(settings, 2);
  EXPECT_NE(run.lines[3].find(" : \t"), std::string::npos) << run.lines[3];
  EXPECT_EQ(run.lines.back(), "footer()");
  const int firstLayer = run.find("layer_start(");
  ASSERT_GT(firstLayer, 3);
  // Each comment between the build comment and the first layer has to be a setting, recognised by
  // the separator between its name and its value. Lines of other callbacks in this stretch are
  // passed over.
  for (int i = 3; i < firstLayer; ++i) {
    if (startsWith(run.lines[i], "comment(")) {
      EXPECT_NE(run.lines[i].find(" : \t"), std::string::npos) << run.lines[i];
    }
  }
  EXPECT_EQ(run.lines[size_t(firstLayer)], "layer_start(0.2)");

  const std::vector<std::string> moves = run.matching("move_xyze(");
  ASSERT_EQ(moves.size(), 1u);
  const std::vector<double> a = arguments(moves[0]);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_NEAR(a[0], 30.0, 1e-4);
  EXPECT_NEAR(a[1], 20.0, 1e-4);
  EXPECT_NEAR(a[2], 0.2, 1e-6);
  // The move extrudes 0.8 mm^3, the volume printed in the totals. Divided by the 2.40528 mm^2
  // cross-section of a 1.75 mm filament, this gives 0.332601 mm. The total below is the same
  // length in metres.
  EXPECT_NEAR(a[3], 0.332601, 1e-6);

  EXPECT_NE(run.out.find("Total filament length: 0.000332601 meters.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Total material volume: 0.8 mm^3.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Estimated print time : 0 min. 0 sec."), std::string::npos) << run.out;
  // The list of lengths by extruder is left out when only one extruder prints;
  // TwoExtrudersListTheirLengths covers the other case.
  EXPECT_EQ(run.out.find("    extruder "), std::string::npos);
  EXPECT_NE(run.err.find("Extruder list: 0 \n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("object uses 1 extruder(s)"), std::string::npos);
  EXPECT_NE(run.err.find("writing gcode ... <Logger>"), std::string::npos);
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_EQ(run.err.find("rror"), std::string::npos) << run.err;
}

// A travel path extrudes nothing, so a print made of travel alone is refused by begin, and neither
// the output nor a working file remains.
TEST_F(GCodeFileTest, TravelOnlyWritesNothing)
{
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Travel);
  const WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("Nothing to save: no print paths found."), std::string::npos);
  EXPECT_FALSE(run.exists);
  EXPECT_EQ(leftBesideOutput(), std::vector<std::string>{});
}

TEST_F(GCodeFileTest, FailedRetractKeepsTheEarlierFile)
{
  onePerimeter();
  { std::ofstream(m_Out) << "earlier\n"; }
  // The replacement returns nothing, while the writer needs the number that retract returns.
  setPrinter(loggingPrinter("function retract(extruder, e) end\n"));
  const WriterRun run = writePrint();
  // With a single extruder begin does not call retract, so the failure comes during the steps,
  // when writing is already under way.
  ASSERT_TRUE(run.begun) << run.err;
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.error, "[GCode] printer profile lua function 'retract' did not return a number!");
  EXPECT_NE(run.err.find("GCode production failed: [GCode] printer profile lua function 'retract' did not "
                         "return a number!"),
            std::string::npos)
      << run.err;
  // The output path still holds the earlier text: a failed print must not replace or truncate it.
  EXPECT_EQ(run.lines, std::vector<std::string>{"earlier"});
  EXPECT_EQ(leftBesideOutput(), std::vector<std::string>{});
  // The Lua state and the output stream are static, shared between writers, so a failed writer has
  // to reset both before another one is made.
  EXPECT_EQ(GCode::s_LuaState, nullptr);
  EXPECT_EQ(GCode::s_Output, nullptr);
}

TEST_F(GCodeFileTest, CallbackRemovedByTheProfileStopsTheWriting)
{
  onePerimeter();
  // The callback still exists when begin runs and vanishes at the first layer_start. The failure
  // therefore has to be found at the call itself, not by a check made once at the start.
  setPrinter(loggingPrinter("function layer_start(z) move_xyz = nil end\n"));
  const WriterRun run = writePrint();
  ASSERT_TRUE(run.begun) << run.err;
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.error, "[GCode] printer profile lua function 'move_xyz' does not exist!");
  EXPECT_FALSE(run.exists);
}

// A Lua error in any callback is printed with its message and fails the
// save; the earlier file stays and nothing is left beside it.
TEST_F(GCodeFileTest, CallbackErrorsAreReportedWithTheirMessage)
{
  onePerimeter();
  // Indexing a nil value makes Lua itself raise the error, whereas the loop below raises errors
  // through error().
  setPrinter(loggingPrinter("function extruder_start() local t = nil; return t.x end\n"));
  WriterRun run = writePrint();
  EXPECT_TRUE(run.failed);
  EXPECT_NE(run.err.find("[GCode] error in function 'extruder_start' on file 'printer.lua': "), std::string::npos)
      << run.err;
  EXPECT_NE(run.error.find("attempt to index"), std::string::npos) << run.error;
  EXPECT_FALSE(run.exists);

  // Begin succeeds with each of these broken, as the loop asserts, so their errors surface in the
  // steps. select_extruder is called by begin and has its own test below.
  const std::vector<std::pair<std::string, std::string>> callbacks = {
      {"header", "()"},      {"footer", "()"},        {"layer_start", "(z)"},      {"layer_stop", "()"},
      {"progress", "(p)"},   {"comment", "(text)"},   {"move_xyze", "(x, y, z, e)"},
      {"set_feedrate", "(f)"}, {"extruder_stop", "()"}, {"move_xyz", "(x, y, z)"}};
  for (const auto &[name, arguments] : callbacks) {
    { std::ofstream(m_Out) << "earlier\n"; }
    // The function is defined after the logging one of the same name and takes its place. The
    // other callbacks go on logging.
    setPrinter(loggingPrinter("function " + name + arguments + "\n  error('boom in " + name + "')\nend\n"));
    run = writePrint();
    ASSERT_TRUE(run.begun) << name << run.err;
    EXPECT_TRUE(run.failed) << name;
    EXPECT_NE(run.error.find("[GCode] error in function '" + name + "' on file 'printer.lua': "),
              std::string::npos)
        << run.error;
    // Lua's error() puts the script's name and line in front of the message, as in
    // "printer.lua:12: boom in header". The line number depends on the length of the logging
    // script, so only the parts around it are checked.
    EXPECT_NE(run.error.find("printer.lua:"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find(": boom in " + name), std::string::npos) << run.error;
    EXPECT_EQ(run.lines, std::vector<std::string>{"earlier"}) << name;
    EXPECT_EQ(leftBesideOutput(), std::vector<std::string>{}) << name;
    // Checked in each round, because the next round makes a new writer in the same process.
    EXPECT_EQ(GCode::s_LuaState, nullptr);
    EXPECT_EQ(GCode::s_Output, nullptr);
  }
}

// A callback failing while the writer begins: the begin fails, keeps the
// callback's name, file, line and message, and prints it once.
TEST_F(GCodeFileTest, CallbackErrorsAtTheBeginAreKept)
{
  onePerimeter();
  // Begin selects the extruder, so an error here stops the print before its first step.
  setPrinter(loggingPrinter("function select_extruder(extruder)\n  error('boom in select_extruder')\nend\n"));
  const WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  // A reverse search limited to position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(run.error.rfind("[GCode] error in function 'select_extruder' on file 'printer.lua': ", 0), 0u)
      << run.error;
  EXPECT_NE(run.error.find("printer.lua:"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(": boom in select_extruder"), std::string::npos) << run.error;
  EXPECT_EQ(timesIn(run.err, "boom in select_extruder"), 1u) << run.err;
  EXPECT_FALSE(run.exists);
  EXPECT_EQ(GCode::s_LuaState, nullptr);
}

TEST_F(GCodeFileTest, BrokenPrinterScriptFailsTheBegin)
{
  onePerimeter();
  // A syntax error: the script cannot be compiled, so none of its callbacks is ever defined.
  setPrinter("function header( end\n");
  WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("[[LUA]exit] "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("GCode production failed:  "), std::string::npos);
  EXPECT_FALSE(run.exists);
  EXPECT_EQ(leftBesideOutput(), std::vector<std::string>{});

  // A printer.lua that runs away is stopped.
  setPrinter(loggingPrinter("while true do end\n"));
  // The loop stands at the top level of the script and runs while the script is loaded. Without
  // the limit on its running time, begin would not return and the test would hang.
  run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("script runs too long"), std::string::npos) << run.err;
}

TEST_F(GCodeFileTest, MissingPrinterScriptFailsAtTheFirstCallback)
{
  onePerimeter();
  // The missing script is only noted while the printer loads. The writer goes on until it needs
  // its first callback, select_extruder, and begin fails there.
  std::filesystem::remove(std::filesystem::path(printerFolder()) / "printer.lua");
  const WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("Cannot find 'printer.lua' file for profile Logger"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("[GCode] printer profile lua function 'select_extruder' does not exist!"),
            std::string::npos)
      << run.err;
}

TEST_F(GCodeFileTest, NoPrinterStateFailsTheBegin)
{
  onePerimeter();
  // This script raises an error as it loads, and the writer then gets no Lua state for the printer
  // at all. That is a different failure from an absent printer.lua, where a state exists but has
  // no callbacks.
  m_Scratch.write("Logger/features.lua", "error('broken features')\n");
  const WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("GCode production failed:  [GCode] the scripts of printer profile 'Logger' could not be "
                         "loaded"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(run.exists);
  EXPECT_EQ(GCode::s_LuaState, nullptr);
}

TEST_F(GCodeFileTest, NoTimeGivesNoShares)
{
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  // Both ends of the path are the same point, so it has vertices but takes no time. The shares
  // divide by the total time and have to come out as 0% when that total is zero.
  addPath(layer, {v2f(0.0f, 0.0f), v2f(0.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_NE(run.out.find("Estimated print time : 0 min. 0 sec.     (0% travel, 0% prime/retract )\n"),
            std::string::npos)
      << run.out;
}

TEST_F(GCodeFileTest, UnwritableOutputFailsTheBegin)
{
  onePerimeter();
  // The folder in this path does not exist, so the file cannot be created. The message has to
  // carry the system's reason along with the writer's own text.
  const WriterRun run = writePrint((m_Scratch.folder() / "missing" / "out.gcode").string());
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(No such file or directory)"), std::string::npos) << run.err;
  EXPECT_EQ(GCode::s_LuaState, nullptr);
}

TEST_F(GCodeFileTest, FaultsOfThePrintRaiseFatal)
{
  onePerimeter();
  {
    printer_test::CapturedStreams quiet;
    const std::unique_ptr<GCode> writer = makeWriter();
    // Only one writer may exist at a time: while the first is alive, making a second throws. The
    // block ends the first writer before the next print needs one.
    EXPECT_THROW(makeWriter(), Cadmo::Errors::Fatal);
  }
  // A tool outside 0 to 63.
  addPath(m_Layers[0], {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Infill, 64);
  // The highest extruder number accepted is 63. Begin checks the numbers of the paths, so the
  // print is refused before any step.
  WriterRun run = writePrint();
  EXPECT_FALSE(run.begun);
  EXPECT_NE(run.err.find("extruder 64, outside 0 to 63"), std::string::npos) << run.err;

  // A path without vertices.
  m_Layers[0]->getPaths().pop_back();
  m_Layers[0]->pushPath(Path::Ptr(new Path(std::vector<v2i>{}, PathType::e_Infill, 0, -1, false)));
  run = writePrint();
  // Begin does not look at the vertices, so this fault is raised only when the steps come to the
  // path.
  ASSERT_TRUE(run.begun) << run.err;
  EXPECT_TRUE(run.failed);
  EXPECT_NE(run.error.find("has no vertices"), std::string::npos) << run.error;
}

TEST_F(GCodeFileTest, LayerRangeStartsAtItsOwnThickness)
{
  for (int i = 0; i < 3; ++i) {
    const Layer::Ptr layer = addLayer(0.2 * i, 0.2 * (i + 1));
    addPath(layer, {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f)}, PathType::e_Perimeter);
  }
  // The replacement also logs the global layer_id, which becomes the second argument read below.
  setPrinter(loggingPrinter("function layer_start(z) log('layer_start', z, layer_id) end\n"));
  // Only layer 1 of the three is written, the one from 0.2 to 0.4 mm.
  const WriterRun run = writePrint("", false, 1, 1);
  ASSERT_FALSE(run.failed) << run.error;
  const std::vector<std::string> starts = run.matching("layer_start(");
  ASSERT_EQ(starts.size(), 1u);
  const std::vector<double> a = arguments(starts[0]);
  // The height is 0.2 and not 0.4: it is counted from the bottom of the first layer written, so a
  // range prints from the bed up.
  EXPECT_NEAR(a[0], 0.2, 1e-9);
  EXPECT_EQ(a[1], 1.0);
  // The progress also starts from 0 for the range, and reports it once.
  EXPECT_EQ(run.matching("progress(0)").size(), 1u);
}

TEST_F(GCodeFileTest, TwoExtrudersListTheirLengths)
{
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter, 0);
  addPath(layer, {v2f(10.0f, 0.0f), v2f(20.0f, 0.0f)}, PathType::e_Perimeter, 1);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  // Both paths are 10 mm long with the same cross-section, so each extruder uses the length that
  // the single perimeter uses in the first test.
  EXPECT_NE(run.out.find("    extruder 0: 0.000332601 meters.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    extruder 1: 0.000332601 meters.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Extruder list: 0 1 \n"), std::string::npos);
}

TEST_F(GCodeFileTest, ThumbnailsComeBeforeTheSettings)
{
  onePerimeter();
  // The two images differ in size and in grey value, so that a swapped order or mixed data shows
  // up in the checks below.
  GCode::t_Thumbnail small(new Cadmo::Image::ImageRGB(4, 4, 200));
  GCode::t_Thumbnail large(new Cadmo::Image::ImageRGB(8, 6, 30));
  const WriterRun run = writePrint("", false, 0, -1, small, large);
  ASSERT_FALSE(run.failed) << run.error;
  // comment(<text>) lines from the build comment on, with their text.
  std::vector<std::string> comments;
  // Index 2 is the build comment, after header() and the feedrate. The substring drops the 8
  // characters of "comment(" and the closing parenthesis, 9 in all.
  for (size_t i = 2; i < run.lines.size() && startsWith(run.lines[i], "comment("); ++i) {
    comments.push_back(run.lines[i].substr(8, run.lines[i].size() - 9));
  }
  const std::regex begin(R"(thumbnail begin (\d+)x(\d+) (\d+))");
  // Starts at 1 to pass over the build comment; from here on, the index moves through both
  // thumbnails and ends at the first setting.
  size_t at = 1;
  for (const auto &[w, h] : {std::pair<int, int>{4, 4}, std::pair<int, int>{8, 6}}) {
    SCOPED_TRACE(w);
    std::smatch m;
    ASSERT_LT(at, comments.size());
    ASSERT_TRUE(std::regex_match(comments[at], m, begin)) << comments[at];
    EXPECT_EQ(std::stoi(m[1]), w);
    EXPECT_EQ(std::stoi(m[2]), h);
    // The third number of the begin line is the count of base64 characters, not the size of the
    // decoded image.
    const size_t length = size_t(std::stoul(m[3]));
    std::string text;
    for (++at; at < comments.size() && comments[at] != "thumbnail end"; ++at) {
      EXPECT_LE(comments[at].size(), 76u);
      // When more text follows, this line has to be full; only the last may be shorter. A text of
      // 100 characters is split into 76 and 24.
      if (text.size() + comments[at].size() < length) {
        EXPECT_EQ(comments[at].size(), 76u);
      }
      text += comments[at];
    }
    ASSERT_LT(at, comments.size());
    ++at;
    EXPECT_EQ(text.size(), length);
    // The buffer is first given the size computed from the text, then cut to the number of bytes
    // that the decoder really wrote.
    std::vector<unsigned char> png(ArrayHelpers::base64_decodedSize(text.c_str()));
    png.resize(ArrayHelpers::base64_decodeRaw(text.c_str(), png.data(), png.size()));
    const std::string file = (m_Scratch.folder() / "thumbnail.png").string();
    // The loader takes a file name, so the decoded bytes go through a file in the scratch folder.
    // Binary mode keeps them unchanged.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    const std::unique_ptr<Cadmo::Image::Image> image(Cadmo::Image::loadImage(file.c_str()));
    EXPECT_EQ(int(image->w()), w);
    EXPECT_EQ(int(image->h()), h);
    // PNG is lossless, so the first byte of the evenly grey image has to return exactly.
    EXPECT_EQ(static_cast<const unsigned char *>(image->raw())[0], w == 4 ? 200 : 30);
  }
  // Then the settings.
  ASSERT_LT(at, comments.size());
  EXPECT_NE(comments[at].find(" : \t"), std::string::npos) << comments[at];
}

// A per-layer temperature beyond its range that did not pass the settings'
// gate (the gate clamps what a script or a file gives) is clamped when the
// writer reads back the settings in force; beyond that, the writer's own
// bound on the temperatures it gives printer.lua refuses it.
TEST_F(GCodeFileTest, APerLayerTemperatureBeyondItsRangeNeverReachesThePrinter)
{
  onePerimeter();
  const EnumerableSettings::NfoPtr temperature = m_Metrics->findSettingData("extruder_temp_degree_c_0");
  ASSERT_FALSE(temperature.isNull());
  // The keys are written straight into the setting, which bypasses the clamping at its gate. The
  // second one, 1000 degrees at 0.1 mm, lies inside the only layer, 0 to 0.2 mm.
  temperature->key_values = {{0.0, 210.0}, {0.1, 1000.0}};
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const std::vector<std::string> set = run.matching("set_extruder_temperature(0,");
  // Without this check the loop below would pass when no temperature was sent.
  ASSERT_FALSE(set.empty());
  for (const std::string &line : set) {
    EXPECT_LE(arguments(line)[1], 600.0) << line;
  }
  EXPECT_NE(run.err.find("setting 'extruder_temp_degree_c_0': the per-layer value at 0.1 mm, 1000 is above the "
                         "maximum 600, which is used"),
            std::string::npos)
      << run.err;

  printer_test::CapturedStreams quiet;
  const std::unique_ptr<GCode> writer = makeWriter();
  try {
    // The writer's own bound is called directly, since the clamping shown above keeps such a value
    // from reaching it in a print. The arguments are those of the callback: extruder 0 and 1000
    // degrees.
    writer->checkCallbackNumbers("set_extruder_temperature", {0.0, 1000.0});
    // Reached only when the call does not throw.
    ADD_FAILURE() << "not refused";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_STREQ(e.message(), "[GCode] function 'set_extruder_temperature' of printer.lua would be given the "
                              "temperature 1000, outside 0 to 600 (setting 'extruder_temp_degree_c_0')");
  }
}

// What the writer copies into a line of the G-code from elsewhere than its
// scripts holds no byte that would end the line: the output file's name and
// the printer's name (the profile may write them), and the values listed in
// the settings comments (a choice may be named after a folder). Each is
// refused, and no file is written.
TEST_F(GCodeFileTest, TextsThatWouldEndALineOfTheGCodeAreRefused)
{
  onePerimeter();
  WriterRun run = writePrint((m_Scratch.folder() / "out\rM104 S300.gcode").string());
  EXPECT_FALSE(run.begun);
  // The byte is counted from 0: "out" takes bytes 0 to 2, so the \r is byte 3. The message shows
  // it as an escape, which keeps the message itself on one line, and gives the name without its
  // extension.
  EXPECT_EQ(run.error, "[GCode] the output file's name holds a control character (a \\r at byte 3), which would end "
                       "a line of the G-code: 'out\\rM104 S300': no G-code is written")
      << run.err;
  EXPECT_FALSE(run.exists);
  EXPECT_EQ(GCode::s_LuaState, nullptr);

  const EnumerableSettings::NfoPtr choice = m_Metrics->findSettingData("infill_type_0");
  ASSERT_FALSE(choice.isNull());
  // The new choice is added at the end of the list, and the setting, which stores the index of its
  // choice, is then pointed at it.
  choice->selections.push_back("flat\rM104 S300");
  *static_cast<int32_t *>(choice->rawptr) = int32_t(choice->selections.size() - 1);
  run = writePrint();
  // Begin does not refuse this one: the values are checked when the settings comments are written,
  // which happens during the steps.
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.error, "[GCode] the value of setting 'infill_type_0' holds a control character (a \\r at byte 4), "
                       "which would end a line of the G-code: 'flat\\rM104 S300': no G-code is written with it");
  EXPECT_FALSE(run.exists);
}

TEST(GCodePrinterNames, APrinterNameThatWouldEndALineOfTheGCodeIsRefused)
{
  printer_test::PrinterScratch scratch("gcode_names");
  // The line feed is part of the printer's name, while its script is the ordinary logging one, so
  // the name is the only thing that can be refused.
  scratch.addPrinter("Evil\nM104 S300", "", loggingPrinter());
  std::unique_ptr<MetricsFDM> metrics;
  {
    printer_test::CapturedStreams quiet;
    metrics = scratch.makeMetrics();
    metrics->selectPrinter("Evil\nM104 S300");
  }
  // There is no fixture here, so the layer and its path are built by hand, with vertices in the
  // integer units of the paths instead of millimetres.
  std::vector<Layer::Ptr> layers{Layer::Ptr(new Layer(0, 0.2, 0.0, 0.0, false))};
  const std::vector<v2i> line{v2i(0, 0), v2i(1000, 0)};
  layers[0]->pushPath(Path::Ptr(new Path(line, PathType::e_Perimeter, 0, -1, false)));
  const std::string out = (scratch.folder() / "out.gcode").string();
  printer_test::CapturedStreams quiet;
  GCode writer(layers, metrics.get(), v2f(0.0f), v2f(0.0f), std::set<int>{0}, 0, -1, false, {}, {});
  // The name is already known when the writing starts, so it is refused in begin and no output
  // file appears.
  EXPECT_FALSE(writer.begin(out));
  EXPECT_EQ(writer.failure(), "[GCode] the printer's name holds a control character (a \\n at byte 4), which would "
                              "end a line of the G-code: 'Evil\\nM104 S300': no G-code is written");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Every shipped printer writes the one-perimeter print without an error line.
TEST(GCodeShippedPrinters, WriteThePrintCleanly)
{
  for (const std::string name : {"Generic", "GenericDual", "Ultimaker2"}) {
    SCOPED_TRACE(name);
    fdm_test::ScratchHome home("gcode_shipped");
    // The profiles run from a copy in the scratch home, so nothing the test does there can change
    // the shipped folder.
    std::filesystem::copy(printer_test::shippedAssets() / "korvan-printers",
                          std::filesystem::path(home.assetFolder()) / "korvan-printers",
                          std::filesystem::copy_options::recursive);
    std::unique_ptr<MetricsFDM> metrics;
    std::vector<Layer::Ptr> layers;
    WriterRun run;
    {
      printer_test::CapturedStreams streams(true);
      metrics = std::make_unique<MetricsFDM>("en", "korvan_settings.txt", "test", home.assetFolder());
      metrics->selectPrinter(name);
      Layer::Ptr layer(new Layer(0, 0.2, 0.0, 0.0, false));
      const float s = metrics->xy_mm_per_int;
      // Path vertices are integers, so millimetres are divided by the size of one unit: 20 mm
      // becomes 20 / s units, cut to a whole number.
      layer->pushPath(Path::Ptr(new Path(std::vector<v2i>{v2i(int(20 / s), int(20 / s)), v2i(int(30 / s), int(20 / s))},
                                         PathType::e_Perimeter, 0, -1, false)));
      layers.push_back(layer);
      const std::string out = (home.folder() / "out.gcode").string();
      {
        // The writer lives in a block of its own, so it is destroyed before the output file is
        // read.
        GCode writer(layers, metrics.get(), v2f(0.0f), v2f(0.0f), {0}, 0, -1, false, {}, {});
        run.begun = writer.begin(out);
        if (run.begun) {
          try {
            // A step returns true while work remains, and an error in a callback leaves it as an
            // exception, which is noted here and checked after the block.
            while (writer.step()) {
            }
          } catch (const Cadmo::Errors::Fatal &e) {
            run.failed = true;
          }
        }
      }
      run.err = streams.err();
      std::ifstream in(out);
      run.exists = in.is_open();
      std::stringstream text;
      text << in.rdbuf();
      // The whole text is kept as a single entry, since the check at the end only searches it.
      run.lines = {text.str()};
    }
    EXPECT_TRUE(run.begun);
    EXPECT_FALSE(run.failed);
    EXPECT_TRUE(run.exists);
    // What the writer printed (loading the printer prints its own notes).
    const size_t writing = run.err.find("writing gcode ... <" + name + ">");
    ASSERT_NE(writing, std::string::npos) << run.err;
    const std::string written = run.err.substr(writing);
    EXPECT_EQ(written.find("rror"), std::string::npos) << written;
    // Leaving off the first letter matches both "Cannot" and "cannot".
    EXPECT_EQ(written.find("annot"), std::string::npos) << written;
    // These profiles write real G-code instead of logging their calls, so at least one G1 move has
    // to be in the file.
    EXPECT_NE(run.lines[0].find("G1"), std::string::npos);
  }
}

} // namespace
