// ToolpathProcessor: builds each layer's toolpaths stage by stage. Here: the
// checks of the FDM settings that run before a slicing run starts (minimum
// layer time, colour mixing).
#pragma once

#include <string>

class MetricsFDM;

class ToolpathProcessor
{
public:
  // With "enable_min_layer_time" on, switches on the shield (method 1, with
  // the shield parameters the minimum layer time needs) or the tower (method
  // 0) when it is off, with a warning on the error stream. Changes 'metrics'
  // in place; the result is always empty.
  static std::string adjustMinLayerTimeSettings(MetricsFDM &metrics);
  // The reason the settings cannot be combined with colour mixing driven by a
  // painted field; empty when they can, and always without colour mixing.
  static std::string checkColorMixingSettings(const MetricsFDM &metrics);
};
