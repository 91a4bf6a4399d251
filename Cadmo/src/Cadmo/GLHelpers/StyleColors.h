// StyleColors: the named colour groups of the interface. push puts a group's
// colours on Dear ImGui's style stack, pop removes exactly what the matching
// push added, lookup reads one colour (RGBA in [0, 1]) for the code's own drawing.
// Colour names are those of the installed Dear ImGui (without "ImGuiCol_");
// "ModalWindowDarkening" stands for "ModalWindowDimBg"; a name without a colour
// slot is skipped.
#pragma once

#include "Cadmo/GLHelpers/UIPanelRegistry.h"
#include "Cadmo/Math/Tuple.h"

#include <string>

namespace Cadmo {
namespace GLHelpers {

class StyleColors
{
public:
  // The process-wide registry (UIPanelRegistry::instance).
  static UIPanelRegistry &instance();

  // Pushes the group's colours (none for an absent group) and records how
  // many were pushed.
  static void push(UIPanelRegistry &registry, const std::string &group);
  static void push(const std::string &group) { push(instance(), group); }
  // Pops the colours of the last push not yet popped (nothing when none).
  static void pop(UIPanelRegistry &registry);
  static void pop() { pop(instance()); }
  // The colour of the group's first entry named 'name' exactly; (0, 0, 0, 0)
  // when the group or the name is absent.
  static Math::v4f lookup(const UIPanelRegistry &registry, const std::string &group, const std::string &name);
  static Math::v4f lookup(const std::string &group, const std::string &name)
  {
    return lookup(instance(), group, name);
  }

  // The colour slot of "ImGuiCol_" + name in the installed Dear ImGui, or -1.
  static int colorIndex(const std::string &name);
};

} // namespace GLHelpers
} // namespace Cadmo
