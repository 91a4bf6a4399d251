// FilamentSlicerProcessor: saving the finished layers through the built-in
// G-code writer or a machine-code plugin, part after part or, in service
// mode, all at once.
#include "FilamentSlicerProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "Cadmo/System/Console.h"
#include "Cadmo/System/FileRewrite.h"
#include "Cadmo/System/Interrupt.h"
#include "FilamentSlicer.h"
#include "GCode/GCode.h"
#include "LayerSet.h"
#include "Localization.h"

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
  if (movesLeaveBed(offsetX, offsetY) && !beyondBed()) {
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
    failOutput(problem);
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
    opened = m_GCodeWriter->begin(file);
  }
  if (!opened && problem.empty()) {
    m_HasError = true;
    m_ErrorMessage = empty ? translate("Nothing to print: the part is smaller than the nozzle") : outputFailure("");
  }
  if (!serviceMode()) {
    // The step driver writes the rest (also for a run saved from rest).
    if (opened) {
      m_Current = e_Writing;
    }
    return;
  }
  // The user's interrupt stops the writing between two parts; the output
  // keeps its earlier contents (the final rename is the commit point).
  while (opened && writeOnce()) {
    if (Cadmo::System::Interrupt::requested()) {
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

bool FilamentSlicerProcessor::movesLeaveBed(float offsetX, float offsetY) const
{
  const FilamentSlicer &s = slicerService();
  const float unit = s.xy_mm_per_int;
  const float width = s.bed_size_x_mm;
  const float depth = s.bed_size_y_mm;
  // Half a grid unit of slack for the rounding of the placement.
  const float slack = unit;
  // The first layer with paths also keeps out of the strip the start code
  // draws on (a purge line along the front edge).
  bool first = true;
  for (const Layer::Ptr &layer : m_Layers) {
    const float front = first && !layer->m_Paths.empty() ? std::max(s.bed_start_code_front_mm, 0.0f) : 0.0f;
    first = first && layer->m_Paths.empty();
    for (const Path::Ptr &path : layer->m_Paths) {
      for (const v2i &p : path->m_Outline) {
        const float x = float(p[0]) * unit - offsetX + width / 2.0f;
        const float y = float(p[1]) * unit - offsetY + depth / 2.0f;
        if (!(x >= -slack && x <= width + slack && y >= front - slack && y <= depth + slack)) {
          return true;
        }
      }
    }
  }
  return false;
}

bool FilamentSlicerProcessor::writeOnce()
{
  try {
    if (m_MachineCodeWriter) {
      return m_MachineCodeWriter->step();
    }
    return m_GCodeWriter->step();
  } catch (const Fatal &error) {
    m_HasError = true;
    m_ErrorMessage = translate(error.message());
    std::cerr << Console::red << m_ErrorMessage << Console::gray << std::endl;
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
