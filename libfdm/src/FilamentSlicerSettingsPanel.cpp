// FilamentSlicer: the settings side panel (printer, profile and material
// choice, settings files, "Slice!"), its delayed tooltips, the recent printers
// and the category orders filtered by the scene. Each widget calls one of the
// decision functions, which the tests call without the interface.
#include "FilamentSlicer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include <imgui.h>

#include "CSGTreeVisitor.h"
#include "CSGTree_brush.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/StyleColors.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Time.h"
#include "Environment.h"
#include "FileDialogs.h"
#include "Localization.h"

namespace Console = Cadmo::System::Console;
using Styles = Cadmo::GLHelpers::StyleColors;

namespace {

// File-wide rather than per object: pickPrinter sets or clears it, and drawSettingsPanel shows the
// error window while it is true.
bool s_PrinterChangeFailed = false;

// The number after the first "_" of a category name; -1 when there is none.
int categoryIndex(const std::string &category)
{
  // Examples: "Brush_12" gives 12 and "Brush_3b" gives 3, while "Brush", "Brush_" and "Brush_x"
  // give -1.
  const size_t p = category.find('_');
  if (p == std::string::npos || p + 1 >= category.size()) {
    return -1;
  }
  int value = 0;
  for (size_t i = p + 1; i < category.size(); ++i) {
    const char c = category[i];
    if (c < '0' || c > '9') {
      return i == p + 1 ? -1 : value;
    }
    value = value * 10 + (c - '0');
    // Checked after every digit, so value is at most 1000000 before the next multiplication and
    // the int cannot overflow however long the number is.
    if (value > 1000000) {
      return -1;
    }
  }
  return value;
}

// Callback for ImGui::Combo, with data pointing at a vector of strings. The text handed out
// belongs to that vector, so the vector has to stay unchanged while the combo is drawn.
bool entryGetter(void *data, int index, const char **text)
{
  const auto *entries = static_cast<const std::vector<std::string> *>(data);
  if (index < 0 || size_t(index) >= entries->size()) {
    return false;
  }
  *text = (*entries)[size_t(index)].c_str();
  return true;
}

} // namespace

bool FilamentSlicer::printerChangeFailed() { return s_PrinterChangeFailed; }
void FilamentSlicer::setPrinterChangeFailed(bool failed) { s_PrinterChangeFailed = failed; }

// ---------------------------------------------------------------------------
// Recent printers and categories

void FilamentSlicer::pushRecentPrinter(const std::string &name)
{
  // Removing the name first keeps each printer in the list once: pushing B onto A, B, C gives B,
  // A, C. The oldest entries then fall off the back until the limit holds.
  m_RecentPrinters.remove(name);
  m_RecentPrinters.push_front(name);
  while (int32_t(m_RecentPrinters.size()) > m_RecentPrintersLimit) {
    m_RecentPrinters.pop_back();
  }
}

// Starts from the full set of categories and drops those of brushes and extruders the scene does
// not use. An empty scene yields no brush numbers, so the brush categories go, and an extruder
// category stays only if supports need it.
EnumerableSettings::CategoryOrders FilamentSlicer::getCategoryOrders(const TreePtr &scene)
{
  std::set<int> brushes;
  std::vector<CSGTree::Holder> nodes;
  if (!scene.isNull()) {
    nodes.push_back(scene);
    // The nodes are only searched for brush numbers, which go into a set, so meeting a node or a
    // brush twice does no harm.
    collectNodes(scene, nodes);
  }
  for (const CSGTree::Holder &node : nodes) {
    if (const auto *brush = dynamic_cast<const CSGTree_brush *>(node.raw())) {
      brushes.insert(brush->brushNumber());
    }
  }
  std::set<int> extruders;
  for (const int brush : brushes) {
    for (const char *base : {"extruder_", "infill_extruder_"}) {
      // The result is used without a check, so both settings have to be registered for every brush
      // number that occurs in the scene.
      const NfoPtr nfo = findSettingData(base + std::to_string(brush));
      extruders.insert(*static_cast<const int32_t *>(nfo->rawptr));
    }
  }
  if (gen_supports) {
    extruders.insert(support_extruder);
  }
  CategoryOrders orders = EnumerableSettings::getCategoryOrders();
  for (auto it = orders.begin(); it != orders.end();) {
    const std::string &name = it->first;
    // The number is compared as a whole, so using brush 1 does not keep "Brush_12". A category
    // name without a number yields -1 and is dropped, unless -1 itself is in the set.
    const bool unusedBrush = name.find("Brush") != std::string::npos && brushes.count(categoryIndex(name)) == 0;
    const bool unusedExtruder =
        name.find("Extruder") != std::string::npos && extruders.count(categoryIndex(name)) == 0;
    // erase returns the iterator after the removed element, which keeps the loop valid; advancing
    // a removed iterator would not.
    it = unusedBrush || unusedExtruder ? orders.erase(it) : std::next(it);
  }
  return orders;
}

void FilamentSlicer::getSortedCategories(const TreePtr &scene, std::vector<std::string> &categories)
{
  categories.clear();
  const CategoryOrders orders = getCategoryOrders(scene);
  for (const auto &[category, order] : orders) {
    categories.push_back(category);
  }
  // Sorted by categoryOrder, not by the number stored beside each name. The stable sort leaves
  // categories of equal order in the sequence in which the filtered collection listed them.
  std::stable_sort(categories.begin(), categories.end(), [this](const std::string &a, const std::string &b) {
    return categoryOrder(a) < categoryOrder(b);
  });
}

// ---------------------------------------------------------------------------
// Decisions

std::vector<std::string> FilamentSlicer::printerEntries(const std::list<std::string> &recent,
                                                        const std::vector<std::string> &choices)
{
  // Recent printers come first, then the separator, then the remaining choices. Recent B, X, B
  // with choices A, B, C gives B, separator, A, C: X is no longer offered and the repeated B is
  // skipped. Without a usable recent printer there is no separator and the choices appear as they
  // are.
  std::vector<std::string> entries;
  for (const std::string &name : recent) {
    if (std::find(choices.begin(), choices.end(), name) != choices.end() &&
        std::find(entries.begin(), entries.end(), name) == entries.end()) {
      entries.push_back(name);
    }
  }
  const size_t numRecent = entries.size();
  if (numRecent > 0) {
    entries.push_back(e_PrinterSeparator);
  }
  for (const std::string &name : choices) {
    // Searches only the first numRecent entries, so the separator and the choices already appended
    // play no part in the test.
    if (std::find(entries.begin(), entries.begin() + std::ptrdiff_t(numRecent), name) ==
        entries.begin() + std::ptrdiff_t(numRecent)) {
      entries.push_back(name);
    }
  }
  return entries;
}

// Writes the chosen index, runs the printer's callback and reports through one of the two flags
// whether a listed profile or the custom one is in force. An index outside the entries changes
// nothing.
void FilamentSlicer::pickPrinter(const std::vector<std::string> &entries, int picked, bool &profileApplied,
                                 bool &customProfileActive)
{
  if (picked < 0 || size_t(picked) >= entries.size()) {
    return;
  }
  if (entries[size_t(picked)] == e_PrinterSeparator) {
    // printerEntries adds the separator only after at least one recent printer, so entry 0 is a
    // real name: clicking the separator selects the most recent one.
    picked = 0;
  }
  const std::string name = entries[size_t(picked)];
  const NfoPtr printer = findSettingData("printer");
  // The position in the combo differs from the position in selections because of the recent block,
  // so the index to store is looked up by name.
  const auto it = std::find(printer->selections.begin(), printer->selections.end(), name);
  if (it != printer->selections.end()) {
    *static_cast<int32_t *>(printer->rawptr) = int32_t(it - printer->selections.begin());
  }
  if (printer->callback != nullptr) {
    try {
      s_PrinterChangeFailed = false;
      printer->callback(printer->callback_data);
      // Reached only when the callback did not throw, so a printer that failed to load does not
      // enter the recent list.
      pushRecentPrinter(name);
    } catch (const Cadmo::Errors::Fatal &error) {
      s_PrinterChangeFailed = true;
      std::cerr << Console::red << error.message() << Console::gray << std::endl;
    }
  }
  // An index equal to the number of profiles stands for the custom entry. It is compared after the
  // callback, so any change the callback makes to the profiles is taken into account.
  if (m_SelectedProfile < int32_t(m_Profiles.size())) {
    profileApplied = true;
  } else {
    customProfileActive = true;
  }
}

// Expects m_SelectedProfile to hold the new choice already, with the old one in previous. Leaving
// the custom entry saves its values first, before applySelectedProfile can overwrite them.
void FilamentSlicer::pickProfile(int32_t previous, bool &profileApplied, bool &customProfileActive)
{
  const int32_t custom = int32_t(m_Profiles.size());
  if (previous == custom) {
    MetricsFDM::saveSettings(std::string(), std::string());
  }
  if (m_SelectedProfile < custom) {
    applySelectedProfile();
    profileApplied = true;
  } else {
    try {
      MetricsFDM::loadSettings(std::string());
    } catch (const Cadmo::Errors::Fatal &error) {
      // Your settings file did not load: nothing is sliced until it does.
      m_PrinterLoadFailed = true;
      m_PrinterLoadError = error.message();
      std::cerr << Console::red << error.message() << Console::gray << std::endl;
    }
    customProfileActive = true;
  }
}

std::string FilamentSlicer::settingsFileProposal() const
{
  std::string folder;
  if (m_Application != nullptr && !m_Application->getEnvironment().isNull()) {
    folder = m_Application->getEnvironment()->scriptPathWithoutExtension();
  }
  return folder + "/" + "settings.lua";
}

// True means that a file was chosen, not that it loaded: loadSettingsFile reports its errors on
// the console only. Missing dialogs count as a cancelled choice.
bool FilamentSlicer::loadSettingsPressed(FileDialogs *dialogs)
{
  const std::string file =
      dialogs != nullptr ? dialogs->open(settingsFileProposal(), e_SettingsFilter, false) : std::string();
  if (file.empty()) {
    return false;
  }
  loadSettingsFile(file);
  return true;
}

void FilamentSlicer::loadSettingsFile(const std::string &file)
{
  // A file that does not read (or that neither settings reader takes)
  // changes nothing: printer and settings stay.
  std::string printer;
  try {
    // Read before anything is modified, so an unreadable file ends the function with the current
    // printer intact.
    printer = readCheckedValue(file, "printer");
  } catch (const Cadmo::Errors::Fatal &error) {
    std::cerr << Console::red << error.message() << Console::gray << std::endl;
    return;
  }
  try {
    // A file naming no printer loads over the current printer; an unknown
    // name falls back to the first printer.
    if (!printer.empty()) {
      selectPrinter(printer, true);
    }
    // The printer is selected first and the settings are loaded last, so the values of the file
    // land on top of those the printer brings. The index is computed after the printer change
    // because the number of profiles may differ by then.
    m_SelectedProfile = int32_t(m_Profiles.size());
    MetricsFDM::loadSettings(file);
  } catch (const Cadmo::Errors::Fatal &error) {
    std::cerr << Console::red << error.message() << Console::gray << std::endl;
  }
}

bool FilamentSlicer::saveSettingsPressed(FileDialogs *dialogs)
{
  const std::string file =
      dialogs != nullptr ? dialogs->save(settingsFileProposal(), e_SettingsFilter) : std::string();
  if (file.empty()) {
    return false;
  }
  MetricsFDM::saveSettings(file, std::string());
  return true;
}

// With a single extruder and no multi-material the control is forced off and hidden. Otherwise it
// is shown again, but its value is left alone, so it stays off until someone turns it on.
void FilamentSlicer::applyTemperatureRule()
{
  const NfoPtr count = findSettingData("extruder_count");
  const NfoPtr control = findSettingData("enable_active_temperature_control");
  const int32_t extruders = *static_cast<const int32_t *>(count->rawptr);
  if (extruders <= 1 && !m_MultiMaterial) {
    *static_cast<bool *>(control->rawptr) = false;
    control->display = 0;
  } else {
    control->display = 1;
  }
}

std::string FilamentSlicer::printerTooltip() const
{
  const NfoPtr printer = findSettingData("printer");
  std::string text = printer->description;
  if (!text.empty()) {
    text += "\n\n";
  }
  if (m_PrinterLoadFailed) {
    text += "* " + translate("This printer profile has errors") + "!\n\n";
  }
  return text + translate("Internal name") + ": " + printer->name;
}

std::string FilamentSlicer::tooltipText(const std::string &text, bool setByScript)
{
  return setByScript ? text + "\n\n*" + translate("Currently set by the script") + "*" : text;
}

// One set of members serves all widgets, so one name at a time owns the tooltip. Hovered at time
// 0, a widget with text takes ownership and arms in the same call, which returns false; later
// calls return true once more than e_ShowDelay has passed. Other names get false meanwhile.
bool FilamentSlicer::delayedTooltipStep(const std::string &name, bool hovered, bool hasText, int64_t now)
{
  if (hovered && m_TooltipName.empty()) {
    m_TooltipName = name;
    m_HoverStart = now;
  }
  // The delay counts from the start of the hover, not from the moment the pointer leaves. Only a
  // call with the owner's name releases ownership.
  if (!hovered && now - m_HoverStart > e_HoverDelay && m_TooltipName == name) {
    m_TooltipName.clear();
    m_TooltipArmed = false;
  }
  if (!hasText || m_TooltipName != name) {
    return false;
  }
  if (!m_TooltipArmed) {
    m_ShowStart = now;
    m_TooltipArmed = true;
    return false;
  }
  return now - m_ShowStart > e_ShowDelay;
}

void FilamentSlicer::drawDelayedTooltip(const std::string &name, const std::string &text, bool setByScript)
{
  // ImGui answers for the item submitted last, so this has to be called right after the widget it
  // describes.
  const bool hovered = ImGui::IsItemHovered();
  if (delayedTooltipStep(name, hovered, !text.empty(), Cadmo::System::Time::milliseconds())) {
    // The "%s" keeps percent signs in the text from being read as format directives.
    ImGui::SetTooltip("%s", tooltipText(text, setByScript).c_str());
  }
}

bool FilamentSlicer::sceneHasErrors() const { return m_Application != nullptr && m_Application->sceneHasErrors(); }

FileDialogs *FilamentSlicer::fileDialogs() const
{
  // Without an interactive view the result is null, which the load and save functions treat as a
  // cancelled choice.
  const std::unique_ptr<InteractiveView> view = interactiveViewOf(m_Application);
  return view ? view->fileDialogs() : nullptr;
}

// ---------------------------------------------------------------------------
// The panel

void FilamentSlicer::drawSettingsPanel(bool &sliceRequested, bool &customProfileActive, bool &profileApplied,
                                       std::string &title)
{
  // Cleared on every call, so each flag describes this frame alone and the caller has to act on it
  // at once.
  sliceRequested = false;
  customProfileActive = false;
  profileApplied = false;
  title = "Settings";
  ImGui::BeginGroup();
  const float font = ImGui::GetFontSize();
  const float w = 11.0f * font;

  if (s_PrinterChangeFailed) {
    const float viewWidth = m_Application != nullptr ? float(m_Application->viewWidth()) : 0.0f;
    // The pivot of 0.5 centres the window on the middle of the view. The position is applied once,
    // so the window can be moved afterwards.
    ImGui::SetNextWindowPos(ImVec2(viewWidth / 2.0f, 5.0f * font), ImGuiCond_Once, ImVec2(0.5f, 0.0f));
    ImGui::Begin(translate("Error").c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::Text(" %s ", translate("This printer profile has errors").c_str());
    ImGui::End();
  }
  ImGui::PushItemWidth(w);

  // Printer.
  const NfoPtr printer = findSettingData("printer");
  {
    std::vector<std::string> entries = printerEntries(m_RecentPrinters, printer->selections);
    const int32_t value = *static_cast<const int32_t *>(printer->rawptr);
    const std::string current =
        value >= 0 && size_t(value) < printer->selections.size() ? printer->selections[size_t(value)] : std::string();
    // Stays -1 when the stored index is out of range or its name is not listed, and the combo then
    // shows no selection. A recent printer matches in the recent block at the top.
    int selected = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i] == current) {
        selected = int(i);
        break;
      }
    }
    const std::string label = translate(printer->label) + (m_PrinterLoadFailed ? "*" : "") + "##_fdm";
    int picked = selected;
    if (ImGui::Combo(label.c_str(), &picked, entryGetter, &entries, int(entries.size()), 25)) {
      pickPrinter(entries, picked, profileApplied, customProfileActive);
    }
  }
  printer->display = 0;
  Styles::push("tooltip");
  drawDelayedTooltip(printer->name, printerTooltip(), printer->set_by_script != 0);
  Styles::pop();

  // Profile.
  {
    std::vector<std::string> entries;
    for (const ProfileEntry &profile : m_Profiles) {
      entries.push_back(profile.name);
    }
    // Appended last so that its index equals m_Profiles.size(), the value tested for the custom
    // profile throughout.
    entries.push_back(translate("Custom"));
    const int32_t previous = m_SelectedProfile;
    int picked = m_SelectedProfile;
    if (ImGui::Combo((translate("Profile") + "##_fdm").c_str(), &picked, entryGetter, &entries,
                     int(entries.size())) &&
        picked >= 0 && picked < int(entries.size())) {
      m_SelectedProfile = picked;
      pickProfile(previous, profileApplied, customProfileActive);
    }
  }

  // Evaluated after the profile combo, so a new choice switches between the material list and the
  // three file buttons within the same frame.
  if (!m_Materials.empty() && m_SelectedProfile < int32_t(m_Profiles.size())) {
    std::vector<std::string> entries;
    for (const ProfileEntry &material : m_Materials) {
      entries.push_back(material.name);
    }
    int picked = m_SelectedMaterial;
    if (ImGui::Combo((translate("Material") + "##_fdm").c_str(), &picked, entryGetter, &entries,
                     int(entries.size())) &&
        picked >= 0 && picked < int(entries.size())) {
      m_SelectedMaterial = picked;
      applySelectedMaterial();
    }
    ImGui::SameLine();
  } else {
    const ImVec2 size(std::ceil(w / 3.0f) - ImGui::GetStyle().ColumnsMinSpacing, 0.0f);
    // The part after "##" is not displayed but belongs to the widget's ImGui id. The same string
    // serves as the tooltip's owner name.
    const std::string load = translate("Load#MaterialGUI") + "##MaterialGUI";
    if (ImGui::Button(load.c_str(), size)) {
      loadSettingsPressed(fileDialogs());
    }
    drawDelayedTooltip(load, translate("Load#Parameters"), false);
    ImGui::SameLine();
    const std::string save = translate("Save#MaterialGUI") + "##MaterialGUI";
    if (ImGui::Button(save.c_str(), size)) {
      saveSettingsPressed(fileDialogs());
    }
    drawDelayedTooltip(save, translate("Save#Parameters"), false);
    ImGui::SameLine();
    const std::string reset = translate("Reset#MaterialGUI") + "##MaterialGUI";
    if (ImGui::Button(reset.c_str(), size)) {
      applyPrinterDefaults();
    }
    drawDelayedTooltip(reset, translate("Reset#Parameters"), false);
  }

  // Runs after the printer, profile and settings widgets so that a change made in this frame is
  // already covered.
  applyTemperatureRule();

  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  // Read once, so the two tests around the button agree and each pushed style is popped again.
  const bool errors = sceneHasErrors();
  Styles::push("buttonSubmit");
  if (errors) {
    Styles::push("buttonDisabled");
  }
  ImGui::NewLine();
  ImGui::NewLine();
  ImGui::SameLine(0.0f, 2.0f * font);
  // The disabled style only changes the look: the button still reports clicks, so the error test
  // here is what holds back the request.
  if (ImGui::Button(translate("Slice!").c_str(), ImVec2(10.0f * font, 2.5f * font)) && !errors) {
    sliceRequested = true;
  }
  ImGui::SameLine();
  ImGui::Dummy(ImVec2(2.0f * font, 0.0f));
  if (errors) {
    Styles::pop();
  }
  Styles::pop();
  ImGui::EndGroup();

  // Tells the caller once that the panel started on the custom profile, since no combo was used to
  // report it.
  if (m_FirstDraw) {
    if (m_SelectedProfile == int32_t(m_Profiles.size())) {
      customProfileActive = true;
    }
    m_FirstDraw = false;
  }
}
