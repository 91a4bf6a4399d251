// FilamentSlicerProcessor: saving the finished layers through the built-in
// G-code writer or a machine-code plugin, part after part or, in service
// mode, all at once.
#include "FilamentSlicerProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "Cadmo/System/Console.h"
#include "Cadmo/System/FileRewrite.h"
#include "Cadmo/System/Interrupt.h"
#include "FilamentSlicer.h"
#include "GCode/GCode.h"
#include "LayerSet.h"
#include "Localization.h"
#include "PrintBed.h"
#include "SlicingPlan.h"
#include "StartCodeAreas.h"
#include "ToolpathProcessor.h"

namespace Console = Cadmo::System::Console;
using Cadmo::Errors::Fatal;

namespace {

// A layer list that holds no print path (only travels, or nothing): the
// part left nothing the nozzle can draw.
bool nothingToPrint(const std::vector<Layer::Ptr> &layers)
{
  for (const Layer::Ptr &layer : layers) {
    for (const Path::Ptr &path : layer->m_Paths) {
      if (!path.isNull() && (path->m_Type & PathType::e_Travel) == 0) {
        return false;
      }
    }
  }
  return true;
}

// What a path is, for the bed check's messages.
const char *bedPathKind(int32_t type)
{
  // The footprint made with the supports marks their brim so.
  if ((type & PathType::e_Brim) != 0 && (type & PathType::e_Support) != 0) {
    return "supports' brim";
  }
  const std::pair<int32_t, const char *> kinds[] = {
      {PathType::e_Brim, "brim"},       {PathType::e_Shield, "shield (skirt)"}, {PathType::e_Tower, "tower"},
      {PathType::e_Raft, "raft"},       {PathType::e_Support, "support"},       {PathType::e_Travel, "travel move"}};
  for (const auto &[flag, name] : kinds) {
    if ((type & flag) != 0) {
      return name;
    }
  }
  return "part";
}

} // namespace

bool FilamentSlicerProcessor::serviceMode() const
{
  const ApplicationServiceHost *application = slicerService().application();
  return application != nullptr && application->serviceMode();
}

bool FilamentSlicerProcessor::scriptIoAndOsAllowed() const
{
  const ApplicationServiceHost *application = slicerService().application();
  return application != nullptr && application->scriptIoAndOsAllowed();
}

std::string FilamentSlicerProcessor::outputFileProblem() const
{
  if (m_OutputFile.empty() || slicerService().output_machine_code != 0) {
    return std::string();
  }
  std::string folder;
  if (Cadmo::System::File::checkRewritable(m_OutputFile.string(), folder)) {
    return std::string();
  }
  const int cause = errno;
  return "cannot write '" + m_OutputFile.filename().string() + "' into the folder '" + folder + "' (" +
         std::strerror(cause) + ")";
}

std::string FilamentSlicerProcessor::outputFailure(const std::string &problem)
{
  const std::string text = translate("Failed to use output format");
  return problem.empty() ? text : text + ": " + problem;
}

void FilamentSlicerProcessor::save()
{
  if (m_OutputFile.empty()) {
    return;
  }
  FilamentSlicer &s = slicerService();
  const int32_t first = s.save_layer_subset ? s.first_layer_saved : 0;
  const int32_t count = s.save_layer_subset ? s.number_layers_saved : -1;
  const std::string file = m_OutputFile.string();
  const float offsetX = m_PrintCenter[0] - s.bed_part_offset_x_mm;
  const float offsetY = m_PrintCenter[1] - s.bed_part_offset_y_mm;
  const int32_t format = s.output_machine_code;
  tellSafetyChecksOff();
  std::string beyond;
  bool offBed = false;
  try {
    beyond = bedProblem(offsetX, offsetY, offBed);
  } catch (const Fatal &error) {
    fail(error.message(), true);
    m_Current = e_Idle;
    m_Done = true;
    return;
  }
  if (!beyond.empty() && !beyondBed(beyond, offBed)) {
    m_Current = e_Idle;
    m_Done = true;
    return;
  }
  // G-code of no print path: the slices held nothing wider than the nozzle.
  const bool empty = format == 0 && nothingToPrint(m_Layers);
  bool opened = false;
  std::string problem;
  if (format >= 1) {
    m_MachineCodeWriter.reset();
    if (size_t(format) <= s.m_MachineCodePlugins.size() && s.m_MachineCodePlugins[size_t(format - 1)] != nullptr) {
      LayerSet *layers = new LayerSet(&m_Layers, offsetX, offsetY, s.bed_size_x_mm, s.bed_size_y_mm, s.xy_mm_per_int);
      m_MachineCodeWriter.reset(s.m_MachineCodePlugins[size_t(format - 1)]->createWriter(layers, &s, m_Brushes));
      opened = m_MachineCodeWriter && m_MachineCodeWriter->open(file);
    }
  } else if (format == 0 && !empty && !(problem = outputFileProblem()).empty()) {
    // The file cannot be made: no writer is started, the cause is told.
    failPrinted(outputFailure(problem));
  } else if (format == 0 && !empty) {
    // The thumbnails: the application's view draws the run's tree (its own
    // scene when the layers came without one); empty without a view.
    GCode::t_Thumbnail large, small;
    const ApplicationServiceHost *application = s.application();
    if (s.export_gcode_thumbnails && application != nullptr) {
      large = application->viewScreenshot(400, 300, m_Tree);
      small = application->viewScreenshot(32, 32, m_Tree);
    }
    m_GCodeWriter = Cadmo::Memory::Pointer::AutoPtr<GCode>(
        new GCode(m_Layers, &s, v2f(offsetX, offsetY), v2f(m_ProcessingBox.mins[0], m_ProcessingBox.mins[1]),
                  std::set<int>(m_Brushes.begin(), m_Brushes.end()), uint64_t(std::max(first, 0)), count,
                  scriptIoAndOsAllowed(), small, large));
    m_GCodeWriter->setThreads(m_Threads);
    m_GCodeWriter->setFailureToldByCaller(s.runFailuresToldByCaller());
    opened = m_GCodeWriter->begin(file);
  }
  if (!opened && problem.empty() && !m_GCodeWriter.isNull() && !m_GCodeWriter->failure().empty()) {
    // The writer printed why it could not begin (a callback's failure): that
    // is the run's error.
    fail(m_GCodeWriter->failure(), false);
    m_ErrorPrinted = !s.runFailuresToldByCaller();
  } else if (!opened && problem.empty()) {
    m_HasError = true;
    const std::string nothing = m_ThinWallsRefusal.empty()
                                    ? translate("Nothing to print: the part is smaller than the nozzle")
                                    : m_ThinWallsRefusal;
    m_ErrorMessage = empty ? nothing : outputFailure("");
    if (empty && s.runWarningsToldByCaller()) {
      // The caller warns of it and returns it as the run's error, as of a
      // print beyond the bed: told once.
      addWarning(nothing);
    }
  }
  if (!serviceMode()) {
    // The step driver writes the rest (also for a run saved from rest).
    if (opened) {
      m_Current = e_Writing;
    }
    return;
  }
  // The user's interrupt (or the host's reason to stop) stops the writing
  // between two parts; the output keeps its earlier contents (the final
  // rename is the commit point).
  while (opened && writeOnce()) {
    if (Cadmo::System::Interrupt::stopRequested()) {
      m_GCodeWriter = Cadmo::Memory::Pointer::AutoPtr<GCode>();
      m_MachineCodeWriter.reset();
      m_HasError = true;
      m_ErrorMessage = translate("interrupted");
      break;
    }
  }
  m_Current = e_Idle;
  m_Done = true;
}

bool FilamentSlicerProcessor::flowLaysPlastic()
{
  const std::string cause = m_ToolpathProcessor->zeroFlowRefusal(*m_ToolpathState);
  if (cause.empty()) {
    return true;
  }
  if (m_OutputFile.empty()) {
    // Processing in stages: the call raises it.
    throw Fatal("%s", cause.c_str());
  }
  // Returned as the run's error and, where the caller tells warnings, told
  // by it once, as a part with nothing to print is.
  m_HasError = true;
  m_ErrorMessage = cause;
  if (slicerService().runWarningsToldByCaller()) {
    addWarning(cause);
  }
  m_ToolpathProcessor->printTimings(m_ToolpathState);
  m_ToolpathProcessor = Cadmo::Memory::Pointer::AutoPtr<ToolpathProcessor>();
  m_Current = e_Idle;
  m_Done = true;
  return false;
}

bool FilamentSlicerProcessor::footprintOnBed()
{
  // Processing in stages leaves the check to the saving.
  if (m_OutputFile.empty() || m_ToolpathProcessor.isNull() || m_ToolpathState == nullptr) {
    return true;
  }
  const FilamentSlicer &s = slicerService();
  std::string cause = m_ToolpathProcessor->m_TowerNoRoom;
  bool offBed = false;
  const std::vector<Path::Ptr> &footprint = m_ToolpathProcessor->m_Footprint;
  if (cause.empty() && !footprint.empty() && m_SlicingPlan != nullptr && m_SlicingPlan->numSlices() > 0) {
    float centre[2];
    PrintBed::printCentre(m_ToolpathProcessor->m_ContourBox, s.xy_mm_per_int, centre);
    const SlicingPlan::Slice first = m_SlicingPlan->m_Slices.front();
    Layer::Ptr layer(new Layer(0, first.second, first.first, first.first, false));
    for (const Path::Ptr &path : footprint) {
      layer->pushPath(path);
    }
    cause = bedProblem({layer}, centre[0] - s.bed_part_offset_x_mm, centre[1] - s.bed_part_offset_y_mm, offBed);
  }
  if (cause.empty() || beyondBed(cause, offBed)) {
    return true;
  }
  m_ToolpathProcessor->printTimings(m_ToolpathState);
  m_ToolpathProcessor = Cadmo::Memory::Pointer::AutoPtr<ToolpathProcessor>();
  m_Current = e_Idle;
  m_Done = true;
  return false;
}

std::string FilamentSlicerProcessor::bedProblem(float offsetX, float offsetY, bool &offBed) const
{
  offBed = false;
  if (!m_TowerNoRoom.empty()) {
    return m_TowerNoRoom;
  }
  return bedProblem(m_Layers, offsetX, offsetY, offBed);
}

std::string FilamentSlicerProcessor::bedProblem(const std::vector<Layer::Ptr> &layers, float offsetX,
                                                float offsetY, bool &offBed) const
{
  const FilamentSlicer &s = slicerService();
  const std::vector<StartCodeArea> areas = parseStartCodeAreas(s.bed_start_code_areas);
  const double unit = s.xy_mm_per_int;
  const double width = s.bed_size_x_mm;
  const double depth = s.bed_size_y_mm;
  const double front = std::max(double(s.bed_start_code_front_mm), 0.0);
  // Half a grid unit of slack for the rounding of the placement.
  const double slack = unit;
  // The plastic furthest off the bed (a line's edge: its centre plus half its
  // width; a printed one before a travel's, which has no width: a travel
  // leaves the bed only to reach a path off it), or, on the first layer,
  // into the front strip, and the first bead reaching an area.
  double worst[2] = {0.0, 0.0}, worstStrip = 0.0;
  std::string off[2], strip, area;
  double highestArea = -HUGE_VAL;
  for (const StartCodeArea &a : areas) {
    highestArea = std::max(highestArea, a.z);
  }
  bool first = true;
  for (const Layer::Ptr &layer : layers) {
    const bool firstLayer = first && !layer->m_Paths.empty();
    first = first && layer->m_Paths.empty();
    const double bottom = layer->m_PrintHeight - layer->m_Thickness;
    const bool checkAreas = firstLayer || bottom < highestArea;
    // Made only for a message: the check runs over every vertex of the print.
    const auto where = [&]() {
      return firstLayer ? std::string("The first layer's ") : "Layer " + std::to_string(layer->m_Index) + "'s ";
    };
    for (const Path::Ptr &path : layer->m_Paths) {
      const char *kind = bedPathKind(path->m_Type);
      const bool travel = (path->m_Type & PathType::e_Travel) != 0;
      const int tool = std::clamp(path->getTool(), 0, int(MetricsFDM::e_NumExtruders) - 1);
      const double margin = std::max(double(s.nozzle_diameter_mm[tool]), 0.0) / 2.0;
      const bool perVertexFlow = path->m_Flow.size() == path->m_Outline.size();
      double px = 0.0, py = 0.0;
      for (size_t i = 0; i < path->m_Outline.size(); ++i) {
        const v2i &p = path->m_Outline[i];
        const double x = double(p[0]) * unit - offsetX + width / 2.0;
        const double y = double(p[1]) * unit - offsetY + depth / 2.0;
        // The line's width follows its flow, as the G-code lays it.
        double flow = double(path->m_FlowMultiplier) * (perVertexFlow ? double(path->m_Flow[i]) : 1.0);
        if (!(flow >= 0.0)) {
          flow = 1.0;
        }
        const double half = travel ? 0.0 : margin * flow;
        const double excess[4] = {half - x, x + half - width, half - y, y + half - depth};
        static const char *const edges[4] = {"left edge (x 0)", "right edge (x ", "front edge (y 0)",
                                             "back edge (y "};
        const bool onBed = excess[0] <= slack && excess[1] <= slack && excess[2] <= slack && excess[3] <= slack;
        for (int e = 0; e < 4 && !onBed; ++e) {
          double &most = worst[travel ? 1 : 0];
          if (!(excess[e] <= slack) && !(excess[e] <= most)) {
            most = std::isfinite(excess[e]) ? excess[e] : HUGE_VAL;
            off[travel ? 1 : 0] = std::string("The ") + kind + " reaches " + millimetresText(most) +
                                  " mm beyond the bed's " + edges[e] +
                                  (e == 1 ? millimetresText(width) + " mm)." : e == 3 ? millimetresText(depth) + " mm)." : ".");
          }
        }
        if (firstLayer && y - half < front - slack && front - (y - half) > worstStrip) {
          worstStrip = front - (y - half);
          strip = where() + kind + " reaches " + millimetresText(worstStrip) +
                  " mm into the start code's strip along the front edge (bed_start_code_front_mm = " +
                  millimetresText(front) + " mm).";
        }
        const double ax = i == 0 ? x : px, ay = i == 0 ? y : py;
        px = x;
        py = y;
        if (checkAreas && !travel && area.empty() && (i > 0 || path->m_Outline.size() == 1)) {
          for (const StartCodeArea &a : areas) {
            if ((firstLayer || bottom < a.z) && a.reachedBy(ax, ay, x, y, margin)) {
              area = where() + kind + " reaches the start code's area " + a.describe() + ".";
              break;
            }
          }
        }
      }
    }
  }
  offBed = !off[0].empty() || !off[1].empty();
  return !off[0].empty() ? off[0] : !off[1].empty() ? off[1] : !strip.empty() ? strip : area;
}

bool FilamentSlicerProcessor::writeOnce()
{
  try {
    if (m_MachineCodeWriter) {
      return m_MachineCodeWriter->step();
    }
    return m_GCodeWriter->step();
  } catch (const Fatal &error) {
    // The G-code writer has printed its failure; a plugin's is printed here.
    fail(error.message(), !!m_MachineCodeWriter);
    m_ErrorPrinted = !slicerService().runFailuresToldByCaller();
    return false;
  }
}

void FilamentSlicerProcessor::writeStep()
{
  if (!m_MachineCodeWriter && m_GCodeWriter.isNull()) {
    m_Current = e_Idle;
    return;
  }
  if (writeOnce()) {
    return;
  }
  m_Current = e_Idle;
  m_Done = true;
  if (!m_MachineCodeWriter && !m_GCodeWriter.isNull()) {
    const GCode &g = *m_GCodeWriter;
    m_UsedExtruders.assign(g.m_Extruders.begin(), g.m_Extruders.end());
    m_PrintTime = g.m_Time;
    m_FilamentLengths = g.m_FilamentLength;
  }
}

float FilamentSlicerProcessor::writingProgress() const
{
  if (m_MachineCodeWriter) {
    return m_MachineCodeWriter->progress();
  }
  if (!m_GCodeWriter.isNull()) {
    const int n = int(m_Layers.size());
    // One layer: written as soon as it is started.
    return n <= 1 ? 1.0f : std::max(0.0f, float(m_GCodeWriter->m_WritingLayer) / float(n - 1));
  }
  return 1.0f;
}
