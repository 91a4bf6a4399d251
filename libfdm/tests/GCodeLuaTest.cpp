// The printer profile's Lua environment: host functions, globals, the io/os
// permission and its restrictions, numbers in the "C" form whatever the
// locale, and a balanced Lua stack.
#include <clocale>

#include "GCodeTestSupport.h"

using namespace gcode_test;

namespace {

class GCodeLuaTest : public GCodeTest
{
protected:
  void SetUp() override
  {
    GCodeTest::SetUp();
    const Layer::Ptr layer = addLayer(0.0, 0.2);
    addPath(layer, {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f)}, PathType::e_Perimeter);
  }
  // The header's line "env(...)" of a printer whose header outputs 'expression'.
  std::string headerLine(const std::string &expression, bool allowIO = false, const std::string &file = "")
  {
    setPrinter(loggingPrinter("function header() output('env(' .. " + expression + " .. ')') end\n"));
    const WriterRun run = writePrint(file, allowIO);
    EXPECT_FALSE(run.failed) << run.error;
    const std::vector<std::string> found = run.matching("env(");
    return found.empty() ? run.err : found[0];
  }
};

TEST_F(GCodeLuaTest, NumberFormatsAndFileName)
{
  std::filesystem::create_directories(m_Scratch.folder() / "d");
  EXPECT_EQ(headerLine("f(1) .. ' ' .. ff(0.5) .. ' ' .. fff(-2) .. ' ' .. filename", false,
                       (m_Scratch.folder() / "d" / "part.final.gcode").string()),
            "env(1.000 0.500000 -2.000000000 part.final)");
  EXPECT_EQ(headerLine("slicer_name .. ' ' .. printer_name .. ' ' .. number_of_extruders .. ' ' .. "
                       "number_of_layers .. ' ' .. extruders[0] .. ' ' .. f(extent_x) .. ' ' .. f(min_corner_x) .. ' ' .. "
                       "time_sec .. ' ' .. tostring(Path ~= nil)"),
            "env(Korvan Logger 1 1 0 10.000 20.000 1 true)");
}

TEST_F(GCodeLuaTest, NumberFormatsWriteWhatPrintfWrites)
{
  // f, ff and fff against string.format (the C library's printf): halves,
  // values that are not exact in binary, negative zero, the largest numbers.
  // The differing values are listed.
  const std::string expression =
      "(function() local bad = '' "
      "for _, x in ipairs({0.0005, 0.0015, 0.0025, 2.5e-10, -0.0, 1e-7, 0.1 + 0.2, 123456.7895, -99.9995, "
      "2^53 + 1, 1e300, -1.7976931348623157e308}) do "
      "if f(x) ~= string.format('%.3f', x) or ff(x) ~= string.format('%.6f', x) "
      "or fff(x) ~= string.format('%.9f', x) then bad = bad .. ' ' .. string.format('%.17g', x) end end "
      "return 'bad:' .. bad end)()";
  EXPECT_EQ(headerLine(expression), "env(bad:)");
  // Infinities and not-a-number are no number a printer reads: the callback
  // fails, and with it the writing.
  for (const char *x : {"1/0", "-1/0", "0/0"}) {
    for (const char *format : {"f", "ff", "fff"}) {
      setPrinter(loggingPrinter(std::string("function header() output(") + format + "(" + x + ")) end\n"));
      const WriterRun run = writePrint();
      EXPECT_TRUE(run.failed) << format << "(" << x << ")";
      EXPECT_NE(run.error.find("[GCode] error in function 'header' on file 'printer.lua': "), std::string::npos)
          << run.error;
      EXPECT_NE(run.error.find(": not a finite number"), std::string::npos) << run.error;
    }
  }
}

TEST_F(GCodeLuaTest, NumberFormatsWriteWhatPrintfWritesForNumbersThatComeBack)
{
  // f keeps the texts of the numbers it wrote last: numbers written again,
  // and more numbers than it keeps (each pass of 20,000 numbers pushes out
  // those of the last one), with the negative zero beside zero, give
  // printf's texts every time.
  const std::string expression =
      "(function() local bad, n = '', 0 "
      "for pass = 1, 2 do for i = 0, 20000 do "
      "local x = (i * 7919 % 20011) * 0.0137 - 125 "
      "if i % 5 == 0 then x = -x end "
      "for _, y in ipairs({x, 0.0, -0.0, x}) do n = n + 1 "
      "if f(y) ~= string.format('%.3f', y) then bad = bad .. ' ' .. string.format('%.17g', y) end end "
      "end end "
      "return 'bad:' .. bad .. ' ' .. n end)()";
  EXPECT_EQ(headerLine(expression), "env(bad: 160008)");
}

TEST_F(GCodeLuaTest, NumbersIgnoreTheLocale)
{
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no German locale";
  }
  const std::string line = headerLine("f(1.5) .. ' ' .. tostring(0.25) .. ' ' .. string.format('%g', 0.75)");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(line, "env(1.500 0.25 0.75)");
}

TEST_F(GCodeLuaTest, IoAndOsOnlyWithThePermission)
{
  EXPECT_EQ(headerLine("tostring(os) .. ' ' .. tostring(io) .. ' ' .. tostring(package.loadlib) .. ' ' .. "
                       "tostring(loadstring(string.dump(function() end)))"),
            "env(nil nil nil nil)");
  const std::string allowed = headerLine("type(os) .. ' ' .. type(io) .. ' ' .. type(package.loadlib)", true);
  EXPECT_EQ(allowed, "env(table table function)");
}

TEST_F(GCodeLuaTest, FileReadsOnlyInsideThePrinterFolder)
{
  m_Scratch.write("Logger/parts/start.txt", "G28 ; home");
  EXPECT_EQ(headerLine("file('parts/start.txt')"), "env(G28 ; home)");

  setPrinter(loggingPrinter("function header() output(file('x.txt')) end\n"));
  WriterRun run = writePrint();
  EXPECT_TRUE(run.failed);
  EXPECT_NE(run.error.find("[GCode::file] Cannot find file '" + printerFolder() + "/x.txt'"), std::string::npos)
      << run.error;

  for (const std::string name : {"../Logger/printer.lua", "/etc/hostname", "parts/../../x"}) {
    setPrinter(loggingPrinter("function header() output(file('" + name + "')) end\n"));
    run = writePrint();
    EXPECT_TRUE(run.failed) << name;
    EXPECT_NE(run.error.find("[GCode::file] Refused file name '" + name + "'"), std::string::npos) << run.error;
  }
}

// Lua's own error() stops the writing like any other Lua error, with the
// file and line of the call.
TEST_F(GCodeLuaTest, ErrorStopsTheWriting)
{
  setPrinter(loggingPrinter("function header() error('careful') output('after') end\n"));
  const WriterRun run = writePrint();
  EXPECT_TRUE(run.failed);
  EXPECT_NE(run.error.find("[GCode] error in function 'header' on file 'printer.lua': "), std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find("printer.lua:"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(": careful"), std::string::npos) << run.error;
  EXPECT_FALSE(run.exists);
}

// Results, error values and skipped callbacks leave nothing on the stack.
TEST_F(GCodeLuaTest, StackStaysBalanced)
{
  for (int i = 1; i < 4; ++i) {
    const Layer::Ptr layer = addLayer(0.2 * i, 0.2 * (i + 1));
    addPath(layer, {v2f(20.0f, 20.0f), v2f(30.0f, 20.0f), v2f(30.0f, 30.0f)}, PathType::e_Perimeter);
    addPath(layer, {v2f(40.0f, 40.0f), v2f(50.0f, 40.0f)}, PathType::e_Infill);
  }
  setPrinter(loggingPrinter("function move_xyze(x, y, z, e) return 1, 2, 3 end\n"
                            "function retract(t, e) return e, 'more', 'values' end\n"
                            "wait = 5\n"));
  m_Metrics->enable_min_layer_time = false;
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  ASSERT_EQ(m_StackDepths.size(), 3u);
  for (int depth : m_StackDepths) {
    EXPECT_EQ(depth, 0);
  }
}

} // namespace
