// GCode: construction, begin, step, the assembly of the final file, the
// totals and the clean-up.
#include "GCode/GCode.h"

#include <algorithm>
#include <cfloat>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale.h>
#include <sstream>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/FileRewrite.h"

#include "MetricsFDM.h"

using Cadmo::Errors::Fatal;
namespace Console = Cadmo::System::Console;
namespace ProgressBar = Cadmo::System::ProgressBar;

// Runs the writing of a print from checked input to a finished G-code file. begin validates the
// extruders, sets up Lua, opens a body file and prepares the tools; step then writes one layer per
// call into that body. After the last layer, step closes the body, prints the totals and builds
// the final file around the body's bytes, since totals such as filament length and time are known
// only then but belong in front of it. The Lua state and the output stream are static, so the
// constructor refuses to start while another writer holds them. Errors travel as Fatal: begin
// turns one into false, while step cleans up and throws it on.
lua_State *GCode::s_LuaState = nullptr;
std::ofstream *GCode::s_Output = nullptr;
std::string GCode::s_ProfilePath;
bool GCode::s_Active = false;

namespace {

// Numbers are written by the "C" rules for the scope of one call (the writer
// runs across calls of its host, which may change the locale in between).
class NumericCLocale
{
public:
  // Builds a locale that copies the global one except for its numeric part, and installs it with
  // uselocale, which affects the calling thread alone. If either allocation fails, the object does
  // nothing and the current locale stays in force.
  NumericCLocale()
  {
    locale_t base = duplocale(LC_GLOBAL_LOCALE);
    m_Locale = base == locale_t(0) ? locale_t(0) : newlocale(LC_NUMERIC_MASK, "C", base);
    // newlocale takes over base when it succeeds, so base is freed here only after a failure.
    if (m_Locale == locale_t(0) && base != locale_t(0)) {
      freelocale(base);
    }
    m_Previous = m_Locale == locale_t(0) ? locale_t(0) : uselocale(m_Locale);
  }
  // The previous locale goes back before the own one is freed, because a locale still in use by
  // the thread must not be released.
  ~NumericCLocale()
  {
    if (m_Locale != locale_t(0)) {
      uselocale(m_Previous);
      freelocale(m_Locale);
    }
  }
  // A copy would free the same locale object a second time.
  NumericCLocale(const NumericCLocale &) = delete;
  NumericCLocale &operator=(const NumericCLocale &) = delete;

private:
  locale_t m_Locale;
  locale_t m_Previous = locale_t(0);
};

} // namespace

// Checks its input, fixes the range of layers to write and the height that counts as zero, and
// looks up the settings used later. The layer list is held by reference and the metrics by
// pointer, so both must outlive the writer; even the destructor may use the metrics to close the
// Lua state.
GCode::GCode(const std::vector<Layer::Ptr> &layers, MetricsFDM *metrics, const v2f &partOffset,
             const v2f &gridOrigin, const std::set<int> &brushes, uint64_t firstLayer, int layerCount, bool allowIO,
             const t_Thumbnail &smallThumbnail, const t_Thumbnail &largeThumbnail)
    : m_Metrics(metrics), m_Brushes(brushes), m_GridOrigin(gridOrigin), m_PartOffset(partOffset), m_Layers(layers),
      m_AllowIO(allowIO), m_SmallThumbnail(smallThumbnail), m_LargeThumbnail(largeThumbnail)
{
  if (s_Active || s_LuaState != nullptr || s_Output != nullptr) {
    throw Fatal("[GCode] another G-code writer is active");
  }
  if (metrics == nullptr || layers.empty()) {
    throw Fatal("[GCode] nothing to write: no settings or no layers");
  }
  for (const Layer::Ptr &layer : layers) {
    if (layer.isNull()) {
      throw Fatal("[GCode] the layer list holds an empty entry");
    }
  }
  // The checks above come before this flag is set, because a constructor that throws gets no
  // destructor call to clear it again.
  s_Active = true;

  const char *ctype = std::setlocale(LC_CTYPE, nullptr);
  // Copied into a string at once, since the next setlocale call may overwrite the text the pointer
  // leads to.
  m_SavedLocale = ctype != nullptr ? ctype : "C";
  std::setlocale(LC_CTYPE, "");

  const uint64_t last = uint64_t(layers.size() - 1);
  // A first layer past the end is pulled back to the last one, so the range holds at least one
  // layer.
  m_FirstLayer = std::min(firstLayer, last);
  m_LastLayer = last;
  // A positive count shortens the range, for example first layer 5 and count 3 end at layer 7 (5 +
  // 3 - 1). A count reaching past the end, or a negative one, keeps the last layer of the list; a
  // count of 0 writes the first layer alone.
  if (layerCount >= 0 && m_FirstLayer + uint64_t(layerCount) - 1 < last && layerCount > 0) {
    m_LastLayer = m_FirstLayer + uint64_t(layerCount) - 1;
  } else if (layerCount == 0) {
    m_LastLayer = m_FirstLayer;
  }

  const Layer &first = *m_Layers[m_FirstLayer];
  // Heights in the file are measured from the bottom of the first written layer. If that layer has
  // height 2.2 and thickness 0.2, the base is 2.0 and its moves start at 0.2, so a print begun
  // partway up still starts on the bed.
  m_ZBase = first.height() - first.thickness();
  if (m_Metrics->curved_slicing && !first.m_Paths.empty()) {
    // Under curved slicing the bottom is the lowest offset point of a printing path. DBL_MAX marks
    // that no such point was found, and the flat base from above then stays.
    double lowest = DBL_MAX;
    for (const Path::Ptr &path : first.m_Paths) {
      if ((path->m_Type & PathType::e_Travel) != 0) {
        continue;
      }
      for (double offset : path->m_ZOffset) {
        lowest = std::min(lowest, first.height() + offset - first.thickness());
      }
    }
    if (lowest != DBL_MAX) {
      m_ZBase = lowest;
    }
  }
  // The same expression as the layer's height in step, to the last bit.
  m_ZFloor = m_Metrics->curved_slicing ? 0.0 : std::max(first.height() - m_ZBase, 0.0);
  // The box starts inverted, with its minimum above its maximum, which marks it as empty.
  m_BoxMin = v2f(FLT_MAX);
  m_BoxMax = v2f(-FLT_MAX);
  m_CurrentPos = v2f(FLT_MAX);
  m_GridOrigin = gridOrigin;
  m_PartOffset = partOffset;

  m_PrintSpeed = m_Metrics->findSettingData("print_speed_mm_per_sec");
  m_PerimeterSpeed = m_Metrics->findSettingData("perimeter_print_speed_mm_per_sec");
  m_CoverSpeed = m_Metrics->findSettingData("cover_print_speed_mm_per_sec");
  m_SupportSpeed = m_Metrics->findSettingData("support_print_speed_mm_per_sec");
  m_FirstLayerSpeed = m_Metrics->findSettingData("first_layer_print_speed_mm_per_sec");
  m_FanSpeedSetting = m_Metrics->findSettingData("fan_speed_percent");
  m_MinLayerTime = m_Metrics->findSettingData("min_layer_time_sec");
  m_MixingField = m_Metrics->findSettingData("micro_mixing_field");
}

// close comes first because it still needs the metrics and the static state; s_Active is cleared
// last, so a new writer can start only once this one has let go of everything.
GCode::~GCode()
{
  close();
  std::setlocale(LC_CTYPE, m_SavedLocale.c_str());
  m_SmallThumbnail = t_Thumbnail();
  m_LargeThumbnail = t_Thumbnail();
  s_Active = false;
}

// Closes the stream and reports a failed write as Fatal. Closing flushes what is still buffered,
// so an error such as a full disk may show up only here. The stream is deleted and the pointer
// cleared before the throw, so a later close finds nothing left to do.
void GCode::closeOutput()
{
  if (s_Output == nullptr) {
    return;
  }
  s_Output->close();
  const bool failed = s_Output->fail();
  delete s_Output;
  s_Output = nullptr;
  if (failed) {
    throw Fatal("[GCode] the output file could not be written");
  }
}

void GCode::closeLua()
{
  if (s_LuaState != nullptr) {
    // These references and cached names belong to the Lua state about to be closed and would be
    // meaningless in the next one, so they are dropped first.
    m_VertexTable = LUA_NOREF;
    m_VertexPath = nullptr;
    forgetNames();
    m_Metrics->closeFeaturesLuaState(s_LuaState);
    s_LuaState = nullptr;
  }
}

// Unlike closeOutput, this ignores a failed stream, because it runs during clean-up and from the
// destructor, where a throw would hide the first error or end the program. It may be called
// repeatedly: what is already closed is skipped.
void GCode::close()
{
  m_WritingLayer = -1;
  if (s_Output != nullptr) {
    s_Output->close();
    delete s_Output;
    s_Output = nullptr;
  }
  closeLua();
  m_Body.remove();
}

// Chooses where the body waits: beside the file the output name resolves to, or in the temporary
// folder when the target is a device or a pipe, which has no useful folder beside it.
void GCode::makeBodyFile(const std::string &output)
{
  const Cadmo::System::File::RewriteTarget target = Cadmo::System::File::rewriteTarget(output);
  if (!target.failed && target.special) {
    // A device or a pipe: the body waits in the temporary folder.
    const std::string folder = Cadmo::System::File::temporaryFolder();
    if (!m_Body.make(folder, "korvan-gcode-")) {
      throw Fatal("[GCode] cannot open a body file for '%s' in the temporary folder '%s' (%s)", output.c_str(),
                  folder.c_str(), std::strerror(errno));
    }
  } else if (target.failed || !m_Body.makeBeside(target.path, "_body")) {
    throw Fatal("[GCode] cannot open a body file beside '%s' for writing (%s)", output.c_str(),
                std::strerror(errno));
  }
}

// The static stream is set only once the file is open, so a failure leaves s_Output null. An
// earlier stream must have been closed first, which is why step closes the body before the final
// file is assembled.
void GCode::openOutput(const std::string &path)
{
  if (s_Output != nullptr) {
    throw Fatal("[GCode] an output file is already open");
  }
  auto *out = new std::ofstream(path, std::ios::out | std::ios::trunc);
  if (!out->is_open()) {
    delete out;
    throw Fatal("[GCode] cannot open '%s' for writing", path.c_str());
  }
  s_Output = out;
}

// Converts grid units to millimetres, removes the part offset and moves the result to the bed's
// centre. With 0.01 mm per unit, an offset of 50 and a bed 200 mm wide, x = 5000 gives 50 - 50 +
// 100 = 100, the middle of the bed.
v2f GCode::toMachineXY(const v2i &p) const
{
  const float s = m_Metrics->xy_mm_per_int;
  return v2f(float(p[0]) * s - m_PartOffset[0] + m_Metrics->bed_size_x_mm / 2.0f,
             float(p[1]) * s - m_PartOffset[1] + m_Metrics->bed_size_y_mm / 2.0f);
}

// Sums the segments between neighbouring points in machine millimetres. An outline of no points or
// one point has length 0.
double GCode::pathLength(const Path &path) const
{
  const std::vector<v2i> &outline = path.m_Outline;
  double length = 0.0;
  for (size_t k = 1; k < outline.size(); ++k) {
    const v2f a = toMachineXY(outline[k - 1]);
    const v2f b = toMachineXY(outline[k]);
    length += std::hypot(double(b[0] - a[0]), double(b[1] - a[1]));
  }
  return length;
}

// Uses the stored lengths when they belong to the asked layer, and measures the path afresh
// otherwise, so a caller may ask about another layer too.
double GCode::layerPathLength(int layer, size_t index) const
{
  if (layer == m_LengthsLayer && index < m_LayerLengths.size()) {
    return m_LayerLengths[index];
  }
  return pathLength(*m_Layers[size_t(layer)]->m_Paths[index]);
}

// Collects the extruders of the printing paths in ascending order, without repeats, over the whole
// layer list and not just the range to write. The range check matters to later code, which uses
// these numbers as indices into vectors of MAX_EXTRUDERS elements. Travel paths are passed over,
// so their tool numbers are not checked here.
void GCode::listExtruders()
{
  std::set<int> tools;
  for (const Layer::Ptr &layer : m_Layers) {
    for (const Path::Ptr &path : layer->m_Paths) {
      if (path.isNull()) {
        throw Fatal("[GCode] a layer holds an empty path entry");
      }
      if ((path->m_Type & PathType::e_Travel) != 0) {
        continue;
      }
      const int t = path->m_Tool;
      if (t < 0 || t >= MAX_EXTRUDERS) {
        throw Fatal("[GCode] a print path uses extruder %d, outside 0 to %d", t, MAX_EXTRUDERS - 1);
      }
      tools.insert(t);
    }
  }
  m_Extruders.assign(tools.begin(), tools.end());
  std::cerr << "Extruder list: ";
  for (int e : m_Extruders) {
    std::cerr << e << " ";
  }
  std::cerr << "\n";
}

// Resets the state of an earlier writing, then opens things in the order they depend on each
// other: the Lua state, the body file, the stream into it and the layer globals. A Fatal on the
// way is kept in m_Failure, and close undoes what was already opened.
bool GCode::begin(const std::string &fileName)
{
  if (m_WritingLayer >= 0 || s_LuaState != nullptr || s_Output != nullptr) {
    std::cerr << Console::red << "GCode production failed:  the writer is already writing" << Console::gray
              << std::endl;
    return false;
  }
  NumericCLocale numeric;
  m_SpiralState = 0;
  m_FileName = fileName;
  m_Failure.clear();
  m_Body.remove();
  try {
    listExtruders();
    if (m_Extruders.empty()) {
      std::cerr << Console::red << "Nothing to save: no print paths found." << std::endl << Console::gray;
      close();
      return false;
    }
    std::cerr << "object uses " << Console::green << m_Extruders.size() << " extruder(s)\n" << Console::gray;

    // Sized for the highest possible extruder rather than the number in use, so a tool number can
    // index these vectors directly.
    m_Retracted.assign(MAX_EXTRUDERS, false);
    m_E.assign(MAX_EXTRUDERS, 0.0);
    m_FilamentLength.assign(MAX_EXTRUDERS, 0.0);
    m_EDampener.assign(MAX_EXTRUDERS, 0.0f);
    m_MixingRatios.assign(MAX_EXTRUDERS, Path::t_Ratios(1.0f));
    m_Time = m_TravelTime = m_PrimeRetractTime = m_LayerStartTime = 0.0f;
    m_ReheatQueue = {};

    m_TemperatureSettings.clear();
    // Marks the stored path lengths as belonging to no layer, so lengths of an earlier writing are
    // not used again.
    m_LengthsLayer = -1;
    m_PerLayerSettings.clear();
    for (const auto &[name, nfo] : m_Metrics->settingsMap()) {
      if ((nfo->flags & EnumerableSettings::e_CanBePerLayer) != 0 && !nfo->key_values.empty() &&
          (nfo->type == EnumerableSettings::e_Float || nfo->type == EnumerableSettings::e_Int ||
           nfo->type == EnumerableSettings::e_Bool)) {
        m_PerLayerSettings.push_back(nfo);
      }
    }

    std::cerr << "writing gcode ... <" << m_Metrics->currentPrinterName() << ">\n";
    setupLua(fileName);
    makeBodyFile(fileName);
    openOutput(bodyFileName());
    setLayerGlobals(0);

    // Finds the tool of the first path in the range that names one, which must be the active
    // extruder when the first layer starts.
    int firstUsed = -1;
    for (uint64_t l = m_FirstLayer; l <= m_LastLayer && firstUsed < 0; ++l) {
      for (const Path::Ptr &path : m_Layers[l]->m_Paths) {
        if (path->m_Tool >= 0) {
          firstUsed = path->m_Tool;
          break;
        }
      }
    }
    if (firstUsed < 0 || firstUsed >= MAX_EXTRUDERS) {
      throw Fatal("[GCode] the layers to write use no extruder");
    }
    // The other extruders are selected one after another, retracted and set to a temperature that
    // suits the time until their first use. Both later calls act on m_CurrentTool, so the
    // selection has to come first, and the first used extruder is selected last to remain active.
    for (int e : m_Extruders) {
      if (e == firstUsed) {
        continue;
      }
      callSelectExtruder(e);
      callRetract();
      callSetExtruderTemperature(0, 0);
    }
    callSelectExtruder(firstUsed);

    ProgressBar::start(int64_t(m_LastLayer - m_FirstLayer + 1));
    // Set last, because a value of 0 or more is what lets step work; after a failed begin, step
    // simply returns false.
    m_WritingLayer = int(m_FirstLayer);
    return true;
  } catch (const Fatal &e) {
    m_Failure = e.message();
    if (!m_FailureToldByCaller) {
      std::cerr << Console::red << "GCode production failed:  " << m_Failure << Console::gray << std::endl;
    }
    close();
    return false;
  }
}

void GCode::writeLayer(int layer)
{
  layerStart(layer);
  writeLayerPaths(layer);
  layerStop(layer);
}

// Besides its own flag, a layer must lie above the first written one to count as spiral.
bool GCode::spiralLayer(int layer) const
{
  return m_Layers[size_t(layer)]->isSpiral() && uint64_t(layer) > m_FirstLayer;
}

// Writes one layer and, after the last, completes the file. It returns true while layers remain;
// once it has returned false or thrown, further calls return false without doing anything.
bool GCode::step()
{
  if (m_WritingLayer < 0) {
    return false;
  }
  NumericCLocale numeric;
  try {
    ProgressBar::progress();
    const int l = m_WritingLayer;
    const Layer &layer = *m_Layers[size_t(l)];
    m_CurrentZ = layer.height() - m_ZBase;
    // Written as a negated comparison so that a height that is not a number is refused as well.
    if (!(m_CurrentZ > 0.0) && !m_Metrics->curved_slicing) {
      throw Fatal("[GCode] layer %d lies at or below the bottom of the print", l);
    }
    // A spiral's last layer is written climbing, then flat with its flow
    // fading out (the plastic its climb left out), a spiral of one layer too.
    const bool nextSpiral = size_t(l) + 1 < m_Layers.size() && spiralLayer(l + 1);
    if (!spiralLayer(l)) {
      m_SpiralState = 0;
    } else {
      // The states are 0 flat, 1 start, 2 middle and 3 end. For layers 0 to 3, all flagged spiral
      // and written from 0, layer 0 is flat, layer 1 has state 1, layer 2 has state 2, and layer 3
      // is written with state 2 and again with state 3. A spiral of one layer goes through 1 and
      // then 3.
      m_SpiralState = m_SpiralState == 0 ? 1 : 2;
      if (!nextSpiral) {
        writeLayer(l);
        m_SpiralState = 3;
      }
    }
    writeLayer(l);

    if (getProfileFunction("progress", false)) {
      // Whole-number percent of the layers finished before this one: four layers report 0, 25, 50
      // and 75. The callback is optional, and nothing is pushed when it is missing.
      lua_pushnumber(s_LuaState, lua_Number(int64_t(l - int(m_FirstLayer)) * 100 /
                                            int64_t(m_LastLayer - m_FirstLayer + 1)));
      callProtected("progress", 1, 0);
    }
    // Checked after each layer, so a full disk stops the writing early instead of at the end.
    if (s_Output->fail()) {
      throw Fatal("[GCode] the body file '%s' could not be written", bodyFileName().c_str());
    }

    if (uint64_t(l) < m_LastLayer) {
      m_WritingLayer = l + 1;
      return true;
    }

    m_WritingLayer = -1;
    ProgressBar::end();
    std::cerr << "\n";
    // The order matters: closing flushes the body so it can be read back and frees the stream for
    // the final file, and the Lua state must stay open until the header and footer callbacks have
    // run.
    closeOutput();
    printTotals();
    assembleFinalFile();
    std::cerr << Console::gray << "\n";
    closeLua();
    return false;
  } catch (const Fatal &e) {
    if (!m_FailureToldByCaller) {
      std::cerr << Console::red << "GCode production failed: " << e.message() << "\n" << Console::gray;
      std::cerr.flush();
    }
    close();
    // Rethrows the caught exception itself, after close has released the files and the Lua state.
    throw;
  }
}

void GCode::printTotals() const
{
  double total = 0.0, volume = 0.0;
  for (int e : m_Extruders) {
    total += m_FilamentLength[size_t(e)];
    const double d = m_Metrics->filament_diameter_mm[e];
    // Length times the filament's cross-section: 1000 mm at a diameter of 1.75 mm is about 2405
    // mm^3.
    volume += m_FilamentLength[size_t(e)] * M_PI * d * d / 4.0;
  }
  std::cout << "Total filament length: " << total / 1000.0 << " meters.\n";
  if (m_Extruders.size() >= 2) {
    for (int e : m_Extruders) {
      std::cout << "    extruder " << e << ": " << m_FilamentLength[size_t(e)] / 1000.0 << " meters.\n";
    }
  }
  std::cout << "Total material volume: " << volume << " mm^3.\n";
  // No time at all (nothing but zero-length moves) gives shares of 0.
  const float travelShare = m_Time > 0.0f ? m_TravelTime * 100.0f / m_Time : 0.0f;
  const float primeShare = m_Time > 0.0f ? m_PrimeRetractTime * 100.0f / m_Time : 0.0f;
  // Whole minutes and the remaining seconds: 3725 s prints as 62 min. 5 sec.
  std::cout << "Estimated print time : " << int(m_Time / 60.0f) << " min. " << (int(m_Time) % 60) << " sec.  "
            << "   (" << travelShare << "% travel, " << primeShare << "% prime/retract )\n";
  std::cout.flush();
}

void GCode::header()
{
  callNumbers("header", {});
  // Speeds are held in mm/s and feedrates sent in mm/min, so 150 becomes 9000.
  callNumbers("set_feedrate", {double(m_Metrics->travel_speed_mm_per_sec) * 60.0});
}

void GCode::assembleFinalFile()
{
  // The file is rewritten whole: assembled in a temporary beside the file the
  // name leads to and renamed over it, or written straight into a device or
  // a pipe. A failure leaves the earlier file as it was.
  const bool written = Cadmo::System::File::rewrite(m_FileName, [this](const std::string &writePath) {
    // Failures in here are thrown as Fatal, so the function given to rewrite has no false to
    // return.
    writeFinalFile(writePath);
    return true;
  });
  if (!written) {
    throw Fatal("[GCode] cannot write '%s' (%s)", m_FileName.c_str(), std::strerror(errno));
  }
}

// Writes the parts in file order: header, comments, thumbnails, settings, body and footer. The
// totals become Lua globals before the header callback runs, so the profile can print them at the
// top.
void GCode::writeFinalFile(const std::string &path)
{
  lua_State *L = s_LuaState;
  openOutput(path);
  // The globals still hold the values of the last written layer; the header gets those of layer 0
  // instead.
  setLayerGlobals(0);
  lua_pushstring(L, "filament_tot_length_mm");
  // The table is indexed from 0 by extruder number. Lua's array part begins at 1, so the one extra
  // hash slot takes index 0.
  lua_createtable(L, MAX_EXTRUDERS, 1);
  for (int e = 0; e < MAX_EXTRUDERS; ++e) {
    lua_pushnumber(L, m_FilamentLength[size_t(e)]);
    lua_rawseti(L, -2, e);
  }
  lua_rawset(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, "time_sec");
  lua_pushnumber(L, std::round(double(m_Time)));
  lua_rawset(L, LUA_GLOBALSINDEX);

  header();
  callText("comment", std::string("<Korvan ") + __DATE__ + " " + __TIME__ + ">");
  writeThumbnail(m_SmallThumbnail);
  writeThumbnail(m_LargeThumbnail);

  {
    std::ostringstream settings;
    m_Metrics->writeSettingsAsText(m_Brushes, std::set<int>(m_Extruders.begin(), m_Extruders.end()), settings);
    std::istringstream lines(settings.str());
    std::string line;
    // The settings text is split because each line has to pass through the comment callback by
    // itself.
    while (std::getline(lines, line)) {
      callText("comment", line);
    }
  }

  {
    s_Output->flush();
    std::ifstream body(bodyFileName(), std::ios::in | std::ios::binary);
    if (!body.is_open()) {
      throw Fatal("[GCode] cannot read back the body file '%s'", bodyFileName().c_str());
    }
    std::vector<char> block(size_t(1) << 20);
    // The last read usually comes up short and sets the stream's end and fail flags, yet its bytes
    // still count, so they are written before the loop tests the stream. A body of 2.5 MiB takes
    // three reads, the last giving 0.5 MiB.
    while (body) {
      body.read(block.data(), std::streamsize(block.size()));
      const std::streamsize n = body.gcount();
      if (n > 0) {
        s_Output->write(block.data(), n);
      }
    }
    // Reaching the end also sets the fail flag of the body stream, so only bad tells a real read
    // error there.
    if (body.bad() || s_Output->fail()) {
      throw Fatal("[GCode] the body could not be copied into '%s'", m_FileName.c_str());
    }
  }
  m_Body.remove();

  // The footer sees the settings of the last layer in the list.
  setLayerGlobals(int(m_Layers.size()) - 1);
  callNumbers("footer", {});
  closeOutput();
}
