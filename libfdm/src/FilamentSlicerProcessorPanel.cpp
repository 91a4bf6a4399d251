// FilamentSlicerProcessor: the run panel shown after a run has finished: the
// deposition preview and the choice of previewer, slicing time, print time and
// filament, warnings, "Save" and "Close". The writing advances one step a frame.
#include "FilamentSlicerProcessor.h"

#include <cstdio>
#include <iostream>
#include <numeric>

#include <imgui.h>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/GLHelpers/StyleColors.h"
#include "Cadmo/System/File.h"
#include "Environment.h"
#include "FileDialogs.h"
#include "FilamentSlicer.h"
#include "GCode/GCode.h"
#include "Localization.h"
#include "glimt/glimt.h"

using Styles = Cadmo::GLHelpers::StyleColors;
namespace File = Cadmo::System::File;

namespace {

// Turns a finished run into a window drawn once per frame, and carries the user's choice to save
// or close back into the run's state. drawPanel first advances a write in progress, then draws
// from the members that step may have changed. Pressing Save goes through savePressed, which
// settles the extension, the proposed path and the filter in turn before handing over to save().
// The state in m_Current, together with the error flag, decides whether a close button or a
// progress bar appears. closePanel empties m_Layers, and that emptiness is what makes later
// drawPanel calls return false.
bool previewerName(void *data, int index, const char **text)
{
  const auto *list = static_cast<const std::vector<
      std::pair<std::string, std::unique_ptr<KorvanInterface::IPathPreviewer>>> *>(data);
  if (index < 0 || size_t(index) >= list->size()) {
    return false;
  }
  *text = (*list)[size_t(index)].first.c_str();
  return true;
}

} // namespace

std::string FilamentSlicerProcessor::unknownText() { return "(" + translate("available after saving") + ")"; }

std::string FilamentSlicerProcessor::slicingTimeText(int64_t ms)
{
  // Each remainder feeds the next smaller unit: 3725004 ms gives 1 h, 2 m, 5 s and 4 ms, so "1h 2m
  // 5s 4ms".
  const int64_t h = ms / 3600000, m = (ms % 3600000) / 60000, s = (ms % 60000) / 1000, rest = ms % 1000;
  std::string text;
  if (h != 0) {
    text += std::to_string(h) + "h ";
  }
  if (m != 0) {
    text += std::to_string(m) + "m ";
  }
  // Zero seconds are still written after minutes, so 60000 ms reads "1m 0s 0ms".
  if (m != 0 || s != 0) {
    text += std::to_string(s) + "s ";
  }
  return text + std::to_string(rest) + "ms";
}

std::string FilamentSlicerProcessor::printTimeText(float seconds)
{
  // A negative time means it is not known yet; writeStep stores the G-code writer's time once the
  // writing ends.
  if (seconds < 0.0f) {
    return unknownText();
  }
  const int64_t total = int64_t(seconds);
  const int64_t h = total / 3600, m = (total % 3600) / 60, s = total % 60;
  std::string text;
  if (h != 0) {
    text += std::to_string(h) + "h ";
  }
  // Zero minutes stay visible between hours and seconds: 3605 s reads "1h 0m 5s".
  if (h != 0 || m != 0) {
    text += std::to_string(m) + "m ";
  }
  return text + std::to_string(s) + "s";
}

std::string FilamentSlicerProcessor::lengthText(double mm)
{
  // Fractions of a millimetre are cut off, not rounded: 1005.8 becomes 1005 and reads "1m 0cm
  // 5mm".
  const int64_t total = int64_t(mm);
  const int64_t meters = total / 1000, cm = (total % 1000) / 10, rest = total % 10;
  std::string text;
  if (meters != 0) {
    text += std::to_string(meters) + "m ";
  }
  if (meters != 0 || cm != 0) {
    text += std::to_string(cm) + "cm ";
  }
  return text + std::to_string(rest) + "mm";
}

std::string FilamentSlicerProcessor::filamentText() const
{
  if (m_FilamentLengths.empty()) {
    return unknownText();
  }
  double total = 0.0;
  for (const int32_t extruder : m_UsedExtruders) {
    // The lengths are indexed by extruder number, so a used extruder without an entry adds nothing
    // to the total.
    if (extruder >= 0 && size_t(extruder) < m_FilamentLengths.size()) {
      total += m_FilamentLengths[size_t(extruder)];
    }
  }
  return lengthText(total);
}

std::string FilamentSlicerProcessor::filamentText(int32_t extruder) const
{
  if (m_FilamentLengths.empty()) {
    return unknownText();
  }
  // An extruder outside the list reads "0mm"; the unknown text is kept for when no lengths exist
  // at all.
  return lengthText(extruder >= 0 && size_t(extruder) < m_FilamentLengths.size() ? m_FilamentLengths[size_t(extruder)]
                                                                                : 0.0);
}

bool FilamentSlicerProcessor::outputExtension(std::string &extension)
{
  const FilamentSlicer &s = slicerService();
  const int32_t format = s.output_machine_code;
  if (format == 0) {
    extension = s.extension();
    return true;
  }
  // Format 0 is the built-in G-code, so plugins count from 1: format 2 selects index 1. An empty
  // plugin slot is refused like a number past the end.
  if (format >= 1 && size_t(format) <= s.m_MachineCodePlugins.size() &&
      s.m_MachineCodePlugins[size_t(format - 1)] != nullptr) {
    extension = s.m_MachineCodePlugins[size_t(format - 1)]->extension();
    return true;
  }
  // No such output format: reported as a failed save would be.
  m_HasError = true;
  m_ErrorMessage = translate("Failed to use output format");
  std::cerr << m_ErrorMessage << std::endl;
  return false;
}

std::string FilamentSlicerProcessor::saveProposal(const std::string &extension) const
{
  const FilamentSlicer &s = slicerService();
  const ApplicationServiceHost *application = s.application();
  std::string folder = s.lastSaveFolder();
  // The folder of the last save wins; the script's own path is the fallback when nothing has been
  // saved yet.
  if (folder.empty() && application != nullptr && !application->getEnvironment().isNull()) {
    folder = application->getEnvironment()->scriptPathWithoutExtension();
  }
  std::string base;
  const std::string sceneFile = application != nullptr ? application->sceneFileName() : std::string();
  if (!sceneFile.empty()) {
    base = File::extractFileName(sceneFile);
  } else if (application != nullptr && !application->getEnvironment().isNull()) {
    base = application->getEnvironment()->scriptBaseName();
  }
  return folder + "/" + base + "." + extension;
}

std::string FilamentSlicerProcessor::saveFilter(const std::string &extension) const
{
  const FilamentSlicer &s = slicerService();
  const int32_t format = s.output_machine_code;
  // The cast turns a negative format into a huge number, so it takes this branch as well.
  if (format == 0 || size_t(format) > s.m_MachineCodePlugins.size()) {
    // Ended by an empty text too: the dialog reads the list up to it.
    return std::string("G-Code (*.gcode)") + '\0';
  }
  // The slot is used without a null check: savePressed calls this after outputExtension has
  // accepted the same format.
  const std::string name = s.m_MachineCodePlugins[size_t(format - 1)]->name();
  std::string filter = name + " (*." + extension + ")";
  // The zero bytes are appended as single characters because they separate the label from its
  // pattern, and a C string literal would end at the first one.
  filter += '\0';
  filter += "*." + extension;
  filter += '\0';
  return filter;
}

bool FilamentSlicerProcessor::savePressed(FileDialogs *dialogs)
{
  std::string extension;
  if (!outputExtension(extension)) {
    return false;
  }
  const std::string proposal = saveProposal(extension);
  std::string chosen;
  // A plugin whose extension is "DIR" writes into a folder, so a folder is chosen instead of a
  // file name.
  if (extension == "DIR") {
    if (dialogs != nullptr) {
      chosen = dialogs->chooseFolder(File::extractPath(proposal));
    }
  } else if (dialogs != nullptr) {
    const std::string filter = saveFilter(extension);
    chosen = dialogs->save(proposal, filter.c_str());
  }
  // Without dialogs or a choice the run's state is untouched, and Save can be pressed again.
  if (chosen.empty()) {
    return false;
  }
  slicerService().setLastSaveFolder(extension == "DIR" ? chosen : File::extractPath(chosen));
  m_OutputFile = chosen;
  // Must be set before save(), which moves to e_Idle when the bed check refuses the print. If the
  // output cannot be opened outside service mode, save() leaves this state and sets the error, and
  // drawPanel then offers Close.
  m_Current = e_Writing;
  save();
  return true;
}

void FilamentSlicerProcessor::closePanel()
{
  // The plugin writer goes before the layers, since save() gave it a LayerSet holding a pointer to
  // m_Layers.
  m_MachineCodeWriter.reset();
  for (Layer::Ptr &layer : m_Layers) {
    layer = Layer::Ptr();
  }
  m_Layers.clear();
  m_PanelLayer = Cadmo::Memory::Pointer::AutoPtr<Layer>();
  m_PanelLayers.clear();
  m_PanelValues.clear();
}

bool FilamentSlicerProcessor::drawPanel()
{
  Styles::push("main");
  Styles::push("runningService");
  CADMO_ASSERT(m_Done);
  // Stepping before drawing lets the frame that finishes the file already show its print time and
  // filament. After an error no further step is taken.
  if (m_Current == e_Writing && !hasError()) {
    writeStep();
  }
  // Leaves before the window is begun, so just the two styles need popping.
  if (m_Layers.empty()) {
    Styles::pop();
    Styles::pop();
    return false;
  }
  const float font = ImGui::GetFontSize();
  const ApplicationServiceHost *application = slicerService().application();
  const float viewWidth = application != nullptr ? float(application->viewWidth()) : 0.0f;
  // A zero size makes the window fit its contents again on each frame, while the position is set
  // once and the user can move it afterwards.
  ImGui::SetNextWindowSize(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(viewWidth / 3.0f, 5.0f * font), ImGuiCond_Once, ImVec2(0.5f, 0.0f));
  ImGui::Begin(translate("Paths preview").c_str(), nullptr, ImGuiWindowFlags_NoBringToFrontOnFocus);
  SimpleUI::showCursor(true);

  if (m_PathPreviewers.size() >= 2) {
    ImGui::Separator();
    int current = m_CurrentPreviewer;
    // The combo edits a copy, and the member changes after the range check alone.
    if (ImGui::Combo(translate("Preview method").c_str(), &current, previewerName, &m_PathPreviewers,
                     int(m_PathPreviewers.size())) &&
        current >= 0 && size_t(current) < m_PathPreviewers.size()) {
      m_CurrentPreviewer = current;
    }
    ImGui::Separator();
  }

  // The preview needs the interactive host's view; without one the window
  // shows the rest (a throw here would leave the interface frame unbalanced).
  const std::unique_ptr<InteractiveView> interactive = FilamentSlicer::interactiveViewOf(application);
  if (interactive && m_CurrentPreviewer >= 0 && size_t(m_CurrentPreviewer) < m_PathPreviewers.size() &&
      m_PathPreviewers[size_t(m_CurrentPreviewer)].second) {
    KorvanInterface::IPathPreviewer &previewer = *m_PathPreviewers[size_t(m_CurrentPreviewer)].second;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    previewer.resize(Cadmo::Math::v2i(viewport[0], viewport[1]), Cadmo::Math::v2i(viewport[2], viewport[3]));
    previewer.render(interactive->projectionMatrix(), interactive->viewMatrix(), interactive->buttonDown(),
                     interactive->modelDrag());
    previewer.drawUI();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // ImGui counts y from the top and OpenGL from the bottom: with a viewport 600 high, mouse y
    // 100 becomes 500.
    const int px = int(mouse.x), py = viewport[3] - int(mouse.y);
    // A mouse over any ImGui window belongs to the interface, so nothing behind it is picked.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow) && px >= viewport[0] &&
        px < viewport[0] + viewport[2] && py >= viewport[1] && py < viewport[1] + viewport[3]) {
      previewer.pick(Cadmo::Math::v2i(px - viewport[0], py - viewport[1]));
    }
  }

  ImGui::Separator();
  if (ImGui::CollapsingHeader(translate("Time & Material Information").c_str(),
                              m_UsedExtruders.size() == 1 ? ImGuiTreeNodeFlags_DefaultOpen : 0)) {
    ImGui::Indent();
    ImGui::Text("%s", (translate("Slicing time") + ": " + slicingTimeText(m_SlicingTime)).c_str());
    ImGui::Text("%s", (translate("Print time") + ": " + printTimeText(m_PrintTime)).c_str());
    ImGui::Text("%s", (translate("Filament length") + ": " + filamentText()).c_str());
    ImGui::Indent();
    // With a single extruder the total above already says it all.
    if (m_UsedExtruders.size() >= 2) {
      for (const int32_t extruder : m_UsedExtruders) {
        ImGui::Text("%s", (translate("Extruder") + " " + std::to_string(extruder) + ": " + filamentText(extruder)).c_str());
      }
    }
    ImGui::Unindent();
    ImGui::Unindent();
  }
  ImGui::Separator();
  if (!m_Warnings.empty()) {
    if (ImGui::CollapsingHeader(translate("Warning").c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::TextWrapped("%s", m_Warnings.c_str());
    }
    ImGui::Separator();
  }

  // savePressed fills m_OutputFile, so the button disappears once a file has been chosen.
  if (m_OutputFile.empty()) {
    CADMO_ASSERT(m_Current == e_Step::e_DelayingSaving);
    if (ImGui::Button(translate("Save").c_str())) {
      savePressed(interactive ? interactive->fileDialogs() : nullptr);
    }
    ImGui::SameLine();
  }

  bool open = true;
  if (hasError()) {
    // A failed output: its message, and the run can only be closed.
    ImGui::TextWrapped("%s", errorMessage().c_str());
  }
  // Close is withheld while a write is running, because closePanel would take the layers away from
  // the writer.
  if (m_Current == e_Idle || m_Current == e_DelayingSaving || (m_Current == e_Writing && hasError())) {
    Styles::push("buttonErase");
    if (ImGui::Button(translate("Close").c_str())) {
      closePanel();
      open = false;
    }
    Styles::pop();
  } else if (m_Current == e_Writing) {
    float progress = 0.0f;
    // Either writer must exist here, even in the frame where Save was pressed, since save() has
    // already run by then.
    if (m_MachineCodeWriter || slicerService().output_machine_code >= 1) {
      CADMO_ASSERT(m_MachineCodeWriter != nullptr);
      progress = m_MachineCodeWriter->progress();
    } else {
      CADMO_ASSERT(!m_GCodeWriter.isNull());
      progress = writingProgress();
    }
    ImGui::ProgressBar(progress, ImVec2(-1.0f, 0.0f), translate("saving").c_str());
  }
  ImGui::End();
  Styles::pop();
  Styles::pop();
  return open;
}
