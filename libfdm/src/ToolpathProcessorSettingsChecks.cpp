// ToolpathProcessor: the settings checks made before a slicing run.
#include "ToolpathProcessor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "Cadmo/System/Console.h"
#include "MetricsFDM.h"
#include "PathToolsBoolean.h"
#include "PathToolsOffset.h"
#include "SettingsTextFormat.h"
#include "SlicingPlan.h"

namespace Console = Cadmo::System::Console;

namespace {

// The most base filaments that colour mixing blends.
constexpr int32_t s_MaxMixedFilaments = 5;

void warn(const char *text) { std::cerr << Console::yellow << text << Console::gray << std::endl; }

// A height for a message: mm to the thousandth, without trailing zeros.
std::string heightText(double mm)
{
  // Adding 0 turns a rounded -0 into 0.
  return SettingsTextFormat::g(std::round(mm * 1000.0) / 1000.0 + 0.0);
}

// Whether brush 'brush' (any brush when negative) has, on some slice above
// the first, a region that stands over nothing of the slice below, wider than
// 'width' (grid units): an overhang, which supports hold up and bridges span.
bool hasOverhang(const std::vector<SliceRegions> &slices, size_t count, int32_t brush, float width)
{
  for (size_t i = 1; i < count; ++i) {
    ClipperLib::Paths below;
    for (const auto &[b, regions] : slices[i - 1]) {
      below.insert(below.end(), regions.begin(), regions.end());
    }
    for (const auto &[b, regions] : slices[i]) {
      if (regions.empty() || (brush >= 0 && b != brush)) {
        continue;
      }
      ClipperLib::Paths over;
      PathTools::differenceContours(regions, below, over, ClipperLib::pftNonZero);
      if (over.empty()) {
        continue;
      }
      // What a line fits in: narrower slivers are the rounding of a wall.
      ClipperLib::Paths inner;
      PathTools::offsetContours(over, -0.5f * width, inner, ClipperLib::jtMiter, PathTools::e_ArcTolerance);
      if (!inner.empty()) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

std::string ToolpathProcessor::adjustMinLayerTimeSettings(MetricsFDM &metrics)
{
  if (!metrics.enable_min_layer_time) {
    return std::string();
  }
  if (metrics.min_layer_time_method == 1 && !metrics.gen_shield) {
    warn("[warning] auto-enabling shield and overriding parameters for minimum layer time");
    metrics.gen_shield = true;
    metrics.shield_distance_to_part_mm = 2.0f;
    metrics.shield_num_contours = 1;
    metrics.shield_brim_num_contours = 3;
  }
  if (metrics.min_layer_time_method == 0 && !metrics.gen_tower) {
    warn("[warning] auto-enabling tower and overriding parameters for minimum layer time");
    metrics.gen_tower = true;
  }
  return std::string();
}

std::string ToolpathProcessor::checkColorMixingSettings(const MetricsFDM &metrics)
{
  if (!metrics.usesMicroMixingField()) {
    return std::string();
  }
  if (metrics.enable_min_layer_time) {
    return "Cannot use minimum printing time per layer with color mixing ('enable_min_layer_time' parameter)";
  }
  if (!metrics.gen_shield) {
    return "Shield creation must be enabled when using color mixing ('gen_shield' parameter)";
  }
  if (metrics.gen_tower) {
    return "Cannot use a tower with color mixing ('gen_tower' parameter)";
  }
  // Mixing blends the filaments of extruder 0 when it mixes several, else
  // one filament per extruder.
  const int32_t mixCount = metrics.m_MixCountCells[0] != nullptr ? *metrics.m_MixCountCells[0] : 1;
  const int32_t filaments = mixCount > 1 ? mixCount : metrics.extruder_count;
  if (filaments > s_MaxMixedFilaments) {
    return "Cannot use more than 5 base filaments with color mixing ('extruder_count' parameter)";
  }
  return std::string();
}

std::string ToolpathProcessor::zeroFlowRefusal(const ToolpathProcessingState &state) const
{
  const MetricsFDM &metrics = *m_Metrics;
  if (state.slices == nullptr || state.plan == nullptr) {
    return std::string();
  }
  const SlicingPlan &plan = *state.plan;
  // Per brush: the slices with matter, and those of them at a flow of 0.
  struct Span
  {
    int matter = 0;
    int zero = 0;
    int first = -1;
    int last = -1;
  };
  std::map<int32_t, Span> spans;
  const size_t n = std::min(state.slices->size(), plan.m_Slices.size());
  for (size_t i = 0; i < n; ++i) {
    for (const auto &[brush, regions] : (*state.slices)[i]) {
      if (regions.empty()) {
        continue;
      }
      Span &span = spans[brush];
      ++span.matter;
      const std::string name = "flow_multiplier_" + std::to_string(brush);
      if (settingAt(name.c_str(), plan.middle(int(i)) - plan.bottom(), 1.0) > 0.0) {
        continue;
      }
      ++span.zero;
      span.first = span.first < 0 ? int(i) : span.first;
      span.last = int(i);
    }
  }
  // Nothing printed when every brush with matter lays none anywhere.
  bool none = true;
  for (const auto &[brush, span] : spans) {
    none = none && span.zero == span.matter;
  }
  for (const auto &[brush, span] : spans) {
    if (span.zero == 0) {
      continue;
    }
    const std::string b = std::to_string(brush);
    const std::string setting = "its flow multiplier 'flow_multiplier_" + b + "' is 0";
    if (none) {
      return "Nothing to print: brush " + b + "'s flow multiplier 'flow_multiplier_" + b +
             "' is 0, so its lines would lay no plastic.";
    }
    if (span.zero == span.matter) {
      return "Brush " + b + " would not be printed: " + setting + ", so its lines would lay no plastic.";
    }
    const double bottom = plan.m_Slices[size_t(span.first)].first;
    const double top = plan.m_Slices[size_t(span.last)].second;
    const std::string layers = span.zero == 1 ? "1 layer" : std::to_string(span.zero) + " layers";
    return "Brush " + b + " would not be printed on " + layers + ", from z " + heightText(bottom) + " to " +
           heightText(top) + " mm: " + setting + " there (its per-layer values), so its lines would lay no plastic.";
  }
  if (metrics.add_raft && metrics.raft_layers > 0 && !metrics.findSettingData("raft_flow_multiplier").isNull() &&
      !(metrics.raft_flow_multiplier > 0.0f)) {
    return "The raft would not be printed: its flow multiplier 'raft_flow_multiplier' is 0, so it would lay no "
           "plastic and the part would be printed over nothing.";
  }
  // Supports and bridges at a flow of 0 under a part that has overhangs.
  const auto width = [&](int32_t extruder) {
    return metrics.extruderWidthInUnits(std::clamp(extruder, 0, int32_t(MetricsFDM::e_NumExtruders) - 1));
  };
  if ((!m_Supports[0].isNull() || !m_Supports[1].isNull()) &&
      !metrics.findSettingData("support_flow_multiplier").isNull() &&
      !(settingAt("support_flow_multiplier", plan.middle(0) - plan.bottom(), 1.0) > 0.0) &&
      hasOverhang(*state.slices, n, -1, width(m_SupportExtruder))) {
    return "The supports would not be printed: their flow multiplier 'support_flow_multiplier' is 0, so they would "
           "lay no plastic and the part's overhangs would be printed over nothing.";
  }
  if (metrics.gen_bridges) {
    for (const auto &[brush, span] : spans) {
      const BrushSettingsFDM &record = metrics.brushes[size_t(brush)];
      if (!(record.bridging_flow_multiplier > 0.0f) && hasOverhang(*state.slices, n, brush, width(record.extruder))) {
        const std::string b = std::to_string(brush);
        return "Brush " + b + "'s bridges would not be printed: its bridging flow multiplier "
               "'bridging_flow_multiplier_" + b + "' is 0, so they would lay no plastic and the part's overhangs "
               "would be printed over nothing.";
      }
    }
  }
  return std::string();
}
