// ToolpathProcessor: the settings checks made before a slicing run.
#include "ToolpathProcessor.h"

#include <iostream>

#include "Cadmo/System/Console.h"
#include "MetricsFDM.h"

namespace Console = Cadmo::System::Console;

namespace {

// The most base filaments that colour mixing blends.
constexpr int32_t s_MaxMixedFilaments = 5;

void warn(const char *text) { std::cerr << Console::yellow << text << Console::gray << std::endl; }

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
