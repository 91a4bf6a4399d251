// Helpers of the G-code writer tests: a scratch printer "Logger" whose
// printer.lua writes one line per callback ("name(arg,arg,...)") through
// output, layers and paths built by hand in machine millimetres (the part
// offset puts the machine origin at the grid origin), and a run of the writer
// with its streams and the lines of the file it wrote.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"

#include "GCode/GCode.h"
#include "PrinterTestHelpers.h"

namespace gcode_test {

// A printer.lua logging every callback with its arguments; 'extra' is
// appended (it may redefine callbacks).
inline std::string loggingPrinter(const std::string &extra = "")
{
  std::string script = R"(
function log(name, ...)
  local parts = {}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    if type(v) == 'table' then
      local items = {}
      for k = 0, 4 do if v[k] ~= nil then items[#items + 1] = string.format('%.6g', v[k]) end end
      parts[i] = '{' .. table.concat(items, ',') .. '}'
    else
      parts[i] = tostring(v)
    end
  end
  output(name .. '(' .. table.concat(parts, ',') .. ')')
end
)";
  std::vector<std::string> names = fdm_test::requiredCallbacks();
  names.insert(names.end(), {"wait", "set_and_wait_extruder_temperature", "set_mixing_ratios"});
  for (const std::string &name : names) {
    if (name == "prime" || name == "retract") {
      script += "function " + name + "(extruder, e) log('" + name + "', extruder, e) return e end\n";
    } else if (name == "layer_stop") {
      script += "function layer_stop() log('layer_stop', layer_time) end\n";
    } else {
      script += "function " + name + "(...) log('" + name + "', ...) end\n";
    }
  }
  return script + extra;
}

// Arguments of a logged line "name(a,b,c)" as numbers.
inline std::vector<double> arguments(const std::string &line)
{
  std::vector<double> values;
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) {
    return values;
  }
  std::stringstream in(line.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(in, item, ',')) {
    values.push_back(Cadmo::CppHelpers::parseNumber(item.c_str()));
  }
  return values;
}

using Cadmo::CppHelpers::startsWith;

// How often 'part' occurs in 'text' (not overlapping).
inline size_t timesIn(const std::string &text, const std::string &part)
{
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

struct WriterRun
{
  bool begun = false;
  bool failed = false; // a step threw
  std::string error;   // the message it threw, or why the begin failed
  std::string err, out;
  std::vector<std::string> lines; // of the final file
  bool exists = false;

  // Lines starting with the prefix.
  std::vector<std::string> matching(const std::string &prefix) const
  {
    std::vector<std::string> found;
    for (const std::string &line : lines) {
      if (startsWith(line, prefix)) {
        found.push_back(line);
      }
    }
    return found;
  }
  // Index of the first line starting with the prefix at or after 'from', -1 when none.
  int find(const std::string &prefix, int from = 0) const
  {
    for (size_t i = size_t(std::max(from, 0)); i < lines.size(); ++i) {
      if (startsWith(lines[i], prefix)) {
        return int(i);
      }
    }
    return -1;
  }
};

class GCodeTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_Scratch.addPrinter("Logger", "", loggingPrinter());
    {
      printer_test::CapturedStreams quiet;
      m_Metrics = m_Scratch.makeMetrics();
      m_Metrics->selectPrinter("Logger");
    }
    m_Out = (m_Scratch.folder() / "out.gcode").string();
  }

  // What the writing left beside the output (its body, its part before the
  // rename): the names in the output's folder that hold the output's name,
  // the output aside.
  std::vector<std::string> leftBesideOutput() const
  {
    const std::filesystem::path out(m_Out);
    const std::string name = out.filename().string();
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(out.parent_path())) {
      const std::string found = entry.path().filename().string();
      if (found != name && found.find(name) != std::string::npos) {
        left.push_back(found);
      }
    }
    return left;
  }

  // Replaces printer.lua.
  void setPrinter(const std::string &script) { m_Scratch.write("Logger/printer.lua", script); }
  std::string printerFolder() const
  {
    return m_Metrics->m_Printers[size_t(m_Metrics->m_CurrentPrinter)].folder;
  }

  // A layer of the print from bottom to top (mm); the first layer's bottom is
  // the print's bottom.
  Layer::Ptr addLayer(double bottom, double top, bool spiral = false)
  {
    const double firstBottom = m_Layers.empty() ? bottom : m_Layers.front()->topZ() - m_Layers.front()->thickness();
    Layer::Ptr layer(new Layer(int32_t(m_Layers.size()), top, bottom, firstBottom, spiral));
    m_Layers.push_back(layer);
    return layer;
  }
  // A path through machine points (mm).
  Path::Ptr addPath(const Layer::Ptr &layer, const std::vector<v2f> &points, int type, int tool = 0,
                    bool cyclic = false)
  {
    std::vector<v2i> outline;
    const float s = m_Metrics->xy_mm_per_int;
    for (const v2f &p : points) {
      outline.push_back(v2i(int(std::lround(p[0] / s)), int(std::lround(p[1] / s))));
    }
    Path::Ptr path(new Path(outline, type, tool, -1, cyclic));
    layer->pushPath(path);
    return path;
  }
  // The part offset that makes machine coordinates equal grid millimetres.
  v2f partOffset() const { return v2f(m_Metrics->bed_size_x_mm / 2.0f, m_Metrics->bed_size_y_mm / 2.0f); }

  std::unique_ptr<GCode> makeWriter(uint64_t first = 0, int count = -1, bool allowIO = false,
                                    const GCode::t_Thumbnail &small = {}, const GCode::t_Thumbnail &large = {})
  {
    auto writer = std::make_unique<GCode>(m_Layers, m_Metrics.get(), partOffset(), v2f(0.0f), std::set<int>{0},
                                          first, count, allowIO, small, large);
    writer->setThreads(m_WriterThreads);
    return writer;
  }

  // Writes the print to 'file' (the output by default) and reads it back.
  WriterRun writePrint(const std::string &file = "", bool allowIO = false, uint64_t first = 0, int count = -1,
            const GCode::t_Thumbnail &small = {}, const GCode::t_Thumbnail &large = {})
  {
    const std::string path = file.empty() ? m_Out : file;
    WriterRun run;
    {
      printer_test::CapturedStreams streams(true);
      {
        std::unique_ptr<GCode> writer = makeWriter(first, count, allowIO, small, large);
        run.begun = writer->begin(path);
        if (!run.begun) {
          run.error = writer->failure();
        }
        if (run.begun) {
          try {
            while (writer->step()) {
              m_StackDepths.push_back(lua_gettop(GCode::s_LuaState));
            }
          } catch (const Cadmo::Errors::Fatal &e) {
            run.failed = true;
            run.error = e.message();
          }
        }
      }
      run.err = streams.err();
      run.out = streams.out();
    }
    std::ifstream in(path);
    run.exists = in.is_open();
    std::string line;
    while (std::getline(in, line)) {
      run.lines.push_back(line);
    }
    return run;
  }

  printer_test::PrinterScratch m_Scratch{"gcode"};
  std::unique_ptr<MetricsFDM> m_Metrics;
  std::vector<Layer::Ptr> m_Layers;
  std::string m_Out;
  std::vector<int> m_StackDepths; // Lua stack depth after each step but the last
  unsigned m_WriterThreads = 0;  // the writer's threads (0: one per processor)
};

} // namespace gcode_test
