// LayerThicknessSettingOptimizer: start, per-frame controls and reset of the
// layer-height optimiser. Only the engine's atomic progress and running flag
// are read while its worker runs; results are read after clear() answered true.
#include "LayerThicknessSettingOptimizer.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <imgui.h>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "EnumerableSettings.h"
#include "Localization.h"
#include "SettingValueCheck.h"

namespace Console = Cadmo::System::Console;

LayerThicknessSettingOptimizer::LayerThicknessSettingOptimizer() = default;

LayerThicknessSettingOptimizer::~LayerThicknessSettingOptimizer()
{
  m_Parameter = NfoPtr();
  m_Scene = TreePtr();
  m_Engine = EnginePtr();
}

LayerThicknessSettingOptimizer::StartSteps LayerThicknessSettingOptimizer::startSteps(float minHeight, float maxHeight,
                                                                                      int32_t mode)
{
  StartSteps steps;
  // Rounding to the nearest step absorbs the error of float division: 0.1 mm gives 40 steps and
  // 0.3 mm gives 120, where truncating a quotient just below 40 would lose a step.
  steps.minSteps = int(std::lround(minHeight / e_HeightStep));
  steps.maxSteps = int(std::lround(maxHeight / e_HeightStep));
  // Every mode value other than e_Optimal takes the limited branch, where consecutive slices may
  // differ by one step, 0.0025 mm.
  steps.maxChange = mode == e_Optimal ? -1 : 1;
  return steps;
}

int32_t LayerThicknessSettingOptimizer::solutionIndex(int32_t current, int32_t first, int32_t last)
{
  // A negative index means that nothing has been selected yet. The division is in integers: a
  // range of 10 to 20 starts at 10 + 10 / 3 = 13.
  if (current < 0) {
    return first + (last - first) / 3;
  }
  // An earlier choice survives a new run as far as the new range allows: 25 in a range of 10 to 20
  // becomes 20.
  return std::max(first, std::min(current, last));
}

bool LayerThicknessSettingOptimizer::writeSolution(ParameterNfo &setting,
                                                   const std::vector<AdaptiveSlicingOptimizer::t_Layer> &slices)
{
  // More layers than a setting's per-layer values could not be read back.
  if (slices.empty() || slices.size() > SettingValueCheck::MaxPerLayerEntries) {
    return false;
  }
  // The old values are dropped only after the size checks have passed, so a refused solution
  // leaves the setting as it was.
  setting.key_values.clear();
  setting.key_values.reserve(slices.size());
  for (const AdaptiveSlicingOptimizer::t_Layer &slice : slices) {
    // Stored through single-precision cells: the heights the slicer reads.
    volatile float bottom = static_cast<float>(slice[2]);
    volatile float thickness = static_cast<float>(slice[1]);
    setting.key_values.emplace_back(static_cast<double>(bottom), static_cast<double>(thickness));
  }
  setting.modified = true;
  return true;
}

void LayerThicknessSettingOptimizer::clampHeights(const ParameterNfo &setting, float &minHeight, float &maxHeight)
{
  // A missing bound is replaced by the entered height of the same side. Without a lower bound, the
  // maximum therefore cannot end up below the entered minimum.
  const float lo = setting.rawptr_min != nullptr ? *static_cast<const float *>(setting.rawptr_min) : minHeight;
  const float hi = setting.rawptr_max != nullptr ? *static_cast<const float *>(setting.rawptr_max) : maxHeight;
  // std::clamp is undefined when its upper limit is below its lower one, hence the std::max. With
  // bounds of 0.3 and 0.1, both heights become 0.3.
  minHeight = std::clamp(minHeight, lo, std::max(lo, hi));
  maxHeight = std::clamp(maxHeight, lo, std::max(lo, hi));
}

void LayerThicknessSettingOptimizer::setParameter(const TreePtr &scene, NfoPtr setting)
{
  const ParameterNfo *parameter = setting.get();
  CADMO_ASSERT(parameter->type == EnumerableSettings::e_Float);
  CADMO_ASSERT(parameter->flags & EnumerableSettings::e_CanBePerLayer);
  CADMO_ASSERT(parameter->rawptr_min != nullptr);
  CADMO_ASSERT(parameter->rawptr_max != nullptr);

  // Releasing the previous engine waits for its worker.
  m_Engine = EnginePtr(new AdaptiveSlicingOptimizer());
  m_Parameter = setting;
  m_Scene = scene;
  // Two zero heights mean that none were entered yet, so the first start takes the setting's full
  // range. Later starts, including those from renderUI, keep the user's heights.
  if (m_MinHeight == 0.0f && m_MaxHeight == 0.0f) {
    m_MinHeight = *static_cast<const float *>(parameter->rawptr_min);
    m_MaxHeight = *static_cast<const float *>(parameter->rawptr_max);
  }
  // The engine needs a range it can fill: a minimum above the maximum is
  // lowered to it.
  clampHeights(*parameter, m_MinHeight, m_MaxHeight);
  if (m_MinHeight > m_MaxHeight) {
    m_MinHeight = m_MaxHeight;
  }
  m_LastStart = startSteps(m_MinHeight, m_MaxHeight, m_Mode);

  bool started = false;
  // A null scene is handled like a failed start: 'started' stays false and the engine is dropped
  // below.
  if (!scene.isNull()) {
    try {
      started = m_Engine->start(scene, e_VoxelSize, e_HeightStep, m_LastStart.minSteps, m_LastStart.maxSteps,
                                m_LastStart.maxChange);
    } catch (const Cadmo::Errors::Fatal &error) {
      std::cerr << Console::red << error.message() << Console::gray << std::endl;
      started = false;
    }
  }
  if (started) {
    // Tells takeResults to fetch the solution range once this run has ended. On failure the null
    // engine and the cleared m_Active make renderUI report closed instead.
    m_NewResults = true;
    m_Active = true;
  } else {
    m_Engine = EnginePtr();
    m_Active = false;
  }
}

// Needs an engine whose worker has ended, because the range and the solution are read straight
// from it. m_Current selects the solution, whether the slider set it or solutionIndex chose it.
bool LayerThicknessSettingOptimizer::takeResults(bool sliderMoved)
{
  bool write = sliderMoved;
  if (m_NewResults) {
    // Cleared at once so that the range is adopted a single time per start; later calls write only
    // when the slider moved.
    m_NewResults = false;
    const std::pair<int, int> range = m_Engine->solutionRange();
    m_First = range.first;
    m_Last = range.second;
    m_Current = solutionIndex(m_Current, m_First, m_Last);
    write = true;
  }
  if (!write || m_Parameter.isNull()) {
    return false;
  }
  std::vector<AdaptiveSlicingOptimizer::t_Layer> slices;
  m_Engine->printSolution(m_Current, slices);
  return writeSolution(*m_Parameter, slices);
}

bool LayerThicknessSettingOptimizer::renderUI(bool &closed, bool &changed)
{
  closed = false;
  changed = false;
  // After reset() or a failed start there is nothing to show, so the caller is told to close
  // before any control is drawn.
  if (m_Engine.isNull() || m_Parameter.isNull()) {
    m_Active = false;
    closed = true;
    return closed;
  }
  const float font = ImGui::GetFontSize();
  // Until clear() answers true, only the progress is read; the range, the solutions and the input
  // fields have to wait.
  if (!m_Engine->clear()) {
    ImGui::SameLine();
    ImGui::ProgressBar(m_Engine->progress(), ImVec2(15.0f * font, 0.0f));
    ImGui::SameLine();
  } else {
    // The results become readable now; the slider is drawn from them.
    const bool fresh = m_NewResults;
    // Must come before the slider is drawn, since it sets the m_First, m_Last and m_Current that
    // the slider uses.
    if (fresh) {
      changed = takeResults(false);
    }
    ImGui::SameLine();
    const bool moved = ImGui::SliderInt(translate("Slices").c_str(), &m_Current, m_First, m_Last, "%d");
    if (moved && !fresh) {
      changed = takeResults(true) || changed;
    }
    ImGui::PushItemWidth(3.5f * font);
    const std::string minLabel = ":" + translate("min height (mm)") + "  ";
    const std::string maxLabel = ":" + translate("max height (mm)") + "  ";
    ImGui::InputFloat(minLabel.c_str(), &m_MinHeight, 0.0f, 0.0f, "%.3g");
    ImGui::SameLine();
    ImGui::InputFloat(maxLabel.c_str(), &m_MaxHeight, 0.0f, 0.0f, "%.3g");
    ImGui::PopItemWidth();
    ImGui::SameLine();
    ImGui::PushItemWidth(7.0f * font);
    const std::string smooth = translate("Smooth"), optimal = translate("Optimal");
    const char *modes[] = {smooth.c_str(), optimal.c_str()};
    int mode = m_Mode;
    const bool modeChanged = ImGui::Combo("##type", &mode, modes, 2);
    // Stored before the restart below, because setParameter derives the change limit from m_Mode.
    m_Mode = mode;
    ImGui::PopItemWidth();
    ImGui::SameLine();
    const bool refresh = ImGui::Button(translate("Refresh").c_str());

    // Runs on every frame with the controls shown, so typed heights are pulled into the setting's
    // bounds even when no restart follows. Editing a height does not start a run by itself.
    clampHeights(*m_Parameter, m_MinHeight, m_MaxHeight);
    if (modeChanged || refresh) {
      // setParameter receives m_Scene by reference to the member itself, so it must not release
      // that member before its last use of the argument.
      setParameter(m_Scene, m_Parameter);
    }
  }
  // Read after a possible restart: if that failed, m_Active is already false and the controls
  // close in this same frame.
  closed = !m_Active;
  return closed;
}

// Keeps the engine, the scene, the heights, the mode and the selected index. The engine is
// released by the next setParameter or the destructor, and the null parameter makes renderUI
// close.
void LayerThicknessSettingOptimizer::reset()
{
  m_Active = false;
  m_Parameter = NfoPtr();
}
