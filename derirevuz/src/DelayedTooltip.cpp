/*
 * Delays tooltips in an interface that is redrawn every frame, using one remembered item and two
 * timers. show is called for each item after it is drawn: the first hovered item claims m_Id, and
 * other items return early until that claim is cleared. button clears it on a press, so the delay
 * starts over.
 */
#include "DelayedTooltip.h"

#include "Localization.h"

#include "Cadmo/GLHelpers/StyleColors.h"

#include <imgui.h>

namespace {

std::string translated(const Localization *localization, const std::string &text)
{
  return localization != nullptr ? localization->translate(localization->currentLanguage(), text) : text;
}

} // namespace

DelayedTooltip::DelayedTooltip(const Localization *localization)
    : m_Localization(localization), m_Hover(250), m_Wait(500)
{
}

// With id "width", tooltip "Wall" and scriptSet, the result is "Wall", "*Currently set by the
// script*" and "Internal name: width", separated by blank lines. Parts that are absent leave no
// blank line behind.
std::string DelayedTooltip::text(const std::string &id, const std::string &tooltip, bool scriptSet,
                                 const Localization *localization)
{
  std::string out = tooltip;
  if (scriptSet && !tooltip.empty()) {
    out += "\n\n";
  }
  if (scriptSet) {
    out += "*" + translated(localization, "Currently set by the script") + "*";
  }
  if (id.find("##") == std::string::npos) {
    if (!tooltip.empty() || scriptSet) {
      out += "\n\n";
    }
    out += translated(localization, "Internal name") + ": " + id;
  }
  return out;
}

void DelayedTooltip::show(const std::string &id, const std::string &tooltip, bool scriptSet)
{
  const bool hovered = ImGui::IsItemHovered();
  if (hovered && m_Id.empty()) {
    m_Id = id;
    m_Hover.restart();
  }
  // Only the remembered item can give up its claim, and not before 250 ms after the first hover. A
  // pointer that slips off at 100 ms and returns at 200 ms therefore keeps its place.
  if (!hovered && m_Hover.expired() && m_Id == id) {
    m_Id.clear();
    m_Shown = false;
  }
  if (id.empty() || id != m_Id) {
    return;
  }
  // The first pass only starts the 500 ms wait; the tooltip is drawn by later frames.
  if (!m_Shown) {
    m_Wait.restart();
    m_Shown = true;
    return;
  }
  if (!m_Wait.expired()) {
    return;
  }
  Cadmo::GLHelpers::StyleColors::push("tooltip");
  ImGui::BeginTooltip();
  ImGui::NewLine();
  const float fontSize = ImGui::GetFontSize();
  ImGui::SameLine(fontSize);
  ImGui::TextUnformatted(text(id, tooltip, scriptSet, m_Localization).c_str());
  ImGui::SameLine();
  ImGui::Dummy(ImVec2(fontSize - 2.0f * ImGui::GetStyle().ItemSpacing.x, 0.0f));
  ImGui::EndTooltip();
  Cadmo::GLHelpers::StyleColors::pop();
}

bool DelayedTooltip::button(const char *label, const std::string &id, const std::string &tooltip,
                            const Cadmo::Math::v2f &size)
{
  if (ImGui::Button(label, ImVec2(size[0], size[1]))) {
    m_Id.clear();
    m_Shown = false;
    return true;
  }
  show(id, tooltip, false);
  return false;
}
