// XML settings files: one element per setting, named after it, whose
// attributes carry the value, the per-layer data, the field and the overhang
// data. Read and written with TinyXML.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tinyxml.h>

#include "Cadmo/CppHelpers/NumberText.h"
#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/CppHelpers/XmlNesting.h"
#include "Cadmo/CppHelpers/XmlReferences.h"
#include "Cadmo/CppHelpers/XmlText.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/FileRewrite.h"
#include "Cadmo/System/Sprint.h"
#include "Cadmo/System/Time.h"
#include "EnumerableSettings.h"
#include "SettingValueCheck.h"
#include "SettingsPayload.h"
#include "SettingsSnapshot.h"
#include "SettingsTextFormat.h"
#include "SettingsXmlAttributes.h"

namespace Format = SettingsTextFormat;
namespace Console = Cadmo::System::Console;

namespace {

void setAttribute(TiXmlElement *e, const char *name, const std::string &value)
{
  e->SetAttribute(name, value.c_str());
}

// Per-layer attributes are written as text, not through the element: adding an
// attribute looks through all earlier ones, which is quadratic in their count.
// Their names and numbers hold nothing to escape. The element gets a marker in
// their place, replaced in the printed document (writeKeyLists).
class KeyLists
{
public:
  void begin(TiXmlElement *e)
  {
    setAttribute(e, SettingsXml::AttributeListMarker, std::to_string(m_Lists.size()));
    m_Lists.emplace_back();
  }
  void add(const std::string &name, const std::string &value)
  {
    std::string &list = m_Lists.back();
    list += ' ';
    list += name;
    list += "=\"";
    list += value;
    list += '"';
  }
  // The printed document with every marker replaced by its list.
  std::string apply(const char *printed, size_t size) const
  {
    const std::string_view text(printed, size);
    const std::string marker = std::string(" ") + SettingsXml::AttributeListMarker + "=\"";
    std::string out;
    out.reserve(size);
    size_t copied = 0;
    for (size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, copied)) {
      const size_t number = at + marker.size();
      const size_t close = text.find('"', number);
      const size_t k = size_t(std::strtoull(std::string(text.substr(number, close - number)).c_str(), nullptr, 10));
      out.append(text.substr(copied, at - copied));
      if (k < m_Lists.size()) {
        out += m_Lists[k];
      }
      copied = close + 1;
    }
    out.append(text.substr(copied));
    return out;
  }

private:
  std::vector<std::string> m_Lists;
};

TiXmlElement *settingElement(const ParameterNfo &nfo, KeyLists &keyLists)
{
  TiXmlElement *e = new TiXmlElement(nfo.name.c_str());
  setAttribute(e, "value", nfo.type == EnumerableSettings::e_Select ? EnumerableSettings::storedChoice(nfo)
                                                                     : EnumerableSettings::valueText(nfo));
  if (!nfo.key_values.empty()) {
    setAttribute(e, "num_key_values", std::to_string(nfo.key_values.size()));
    keyLists.begin(e);
    for (size_t i = 0; i < nfo.key_values.size(); ++i) {
      keyLists.add(Cadmo::System::sprint("key_values:%03d:key", int(i)), Format::f(nfo.key_values[i].first));
      keyLists.add(Cadmo::System::sprint("key_values:%03d:value", int(i)), Format::f(nfo.key_values[i].second));
    }
    setAttribute(e, "key_values_display_only", nfo.key_values_display_only ? "1" : "0");
  }
  if (!nfo.key_ratios.empty()) {
    setAttribute(e, "num_key_ratios", std::to_string(nfo.key_ratios.size()));
    keyLists.begin(e);
    for (size_t i = 0; i < nfo.key_ratios.size(); ++i) {
      keyLists.add(Cadmo::System::sprint("key_ratios:%03d:key", int(i)), Format::f(nfo.key_ratios[i].first));
      for (int k = 0; k < 5; ++k) {
        keyLists.add(Cadmo::System::sprint("key_ratios:%03d:value:%03d", int(i), k),
                     Format::f(nfo.key_ratios[i].second[k]));
      }
    }
    setAttribute(e, "key_values_display_only", nfo.key_values_display_only ? "1" : "0");
  }
  if (!nfo.field.empty()) {
    setAttribute(e, "field_sx", std::to_string(nfo.field.xsize));
    setAttribute(e, "field_sy", std::to_string(nfo.field.ysize));
    setAttribute(e, "field_sz", std::to_string(nfo.field.zsize));
    const char *mins[3] = {"field_box_mm_min_x", "field_box_mm_min_y", "field_box_mm_min_z"};
    const char *maxs[3] = {"field_box_mm_max_x", "field_box_mm_max_y", "field_box_mm_max_z"};
    for (int a = 0; a < 3; ++a) {
      setAttribute(e, mins[a], Format::f(nfo.field_box.mins[a]));
    }
    for (int a = 0; a < 3; ++a) {
      setAttribute(e, maxs[a], Format::f(nfo.field_box.maxs[a]));
    }
    setAttribute(e, "field", SettingsPayload::pack(nfo.field.voxels.data(), nfo.field.voxels.size() * 4));
  }
  if (!nfo.overhang_points.empty()) {
    setAttribute(e, "overhang_points_num", std::to_string(nfo.overhang_points.size()));
    setAttribute(e, "overhang_points",
                 SettingsPayload::pack(nfo.overhang_points.data(), nfo.overhang_points.size() * 28));
    setAttribute(e, "overhang_points_slices_num", std::to_string(nfo.overhang_slices.size()));
    setAttribute(e, "overhang_points_slices",
                 SettingsPayload::pack(nfo.overhang_slices.data(), nfo.overhang_slices.size() * 16));
    setAttribute(e, "overhang_points_world_corner_mm_x", Format::f(nfo.overhang_world_corner_mm_x));
    setAttribute(e, "overhang_points_world_corner_mm_y", Format::f(nfo.overhang_world_corner_mm_y));
    setAttribute(e, "overhang_points_xy_mm_per_int", Format::f(nfo.overhang_xy_mm_per_int));
    setAttribute(e, "overhang_points_edited", nfo.overhang_edited ? "1" : "0");
  }
  return e;
}

// Loads the document. False when missing or unreadable, with the reason in
// 'reason' ("" for a missing file). A document that holds no element, or
// declares entities (which the parser does not read, losing what follows
// them), is unreadable; so is one the parser would read otherwise than
// written or in part (Cadmo::CppHelpers::prepareXmlText).
// Long attribute lists are taken out of the text first ('lists').
bool loadDocument(const std::string &path, TiXmlDocument &doc, std::vector<SettingsXml::AttributeList> &lists,
                  std::string &reason)
{
  reason.clear();
  if (!Cadmo::System::File::exists(path)) {
    return false;
  }
  // Read here rather than by the parser: a folder or a device is no document,
  // and the nesting is checked before the parser recurses into it.
  std::string text;
  try {
    text = Cadmo::System::loadFileIntoString(path);
  } catch (const Cadmo::Errors::Fatal &e) {
    reason = e.message();
    return false;
  }
  reason = Cadmo::CppHelpers::prepareXmlText(text, Cadmo::CppHelpers::XmlTopLevel::Elements, "a settings file");
  if (!reason.empty()) {
    return false;
  }
  // The text is UTF-8 now, whatever its declaration names.
  if (!SettingsXml::takeLongAttributeLists(text, lists, 0)) {
    reason = "malformed attribute list";
    return false;
  }
  Cadmo::CppHelpers::parseXmlText(doc, text, true);
  if (doc.Error()) {
    reason = doc.ErrorRow() > 0 ? Cadmo::System::sprint("line %d, column %d: %s", doc.ErrorRow(), doc.ErrorCol(),
                                                         doc.ErrorDesc())
                                : std::string(doc.ErrorDesc());
    return false;
  }
  if (doc.RootElement() == nullptr) {
    reason = "the document holds no element";
    return false;
  }
  return true;
}

// Tells what loadDocument found where the caller does not throw it: one
// line, with the cause.
void tellUnread(const std::string &path, const std::string &reason)
{
  if (reason.empty()) {
    std::cerr << "[settings] No settings file '" << path << "' found." << std::endl;
  } else {
    std::cerr << Console::yellow << "[settings] Warning: could not read settings file '" << path << "': " << reason
              << Console::gray << std::endl;
  }
}

// Depth first with a stack: a node, then its children from the last to the first.
template <class Visit>
void walk(TiXmlNode *root, Visit visit)
{
  std::vector<TiXmlNode *> stack{root};
  while (!stack.empty()) {
    TiXmlNode *node = stack.back();
    stack.pop_back();
    if (TiXmlElement *e = node->ToElement()) {
      visit(e);
    }
    for (TiXmlNode *child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      stack.push_back(child);
    }
  }
}

// Refuses a setting given by two elements (Fatal "<path>:<line>: [settings]
// ..."), naming both lines: the earliest second element of any name that
// 'counts' says is a setting's (or of 'key' alone when not empty).
template <class Counts>
void refuseGivenTwice(TiXmlDocument &doc, const std::string &path, Counts counts)
{
  std::unordered_map<std::string, int> first;
  std::string name;
  int line1 = 0, line2 = 0;
  walk(&doc, [&](TiXmlElement *e) {
    if (!counts(e)) {
      return;
    }
    auto [it, added] = first.try_emplace(e->ValueStr(), e->Row());
    if (added) {
      return;
    }
    // The walk meets later elements first: the two lines in file order.
    const int a = std::min(it->second, e->Row()), b = std::max(it->second, e->Row());
    it->second = a;
    if (line2 == 0 || b < line2 || (b == line2 && a < line1)) {
      name = e->ValueStr();
      line1 = a;
      line2 = b;
    }
  });
  if (line2 > 0) {
    throw Cadmo::Errors::Fatal("%s:%d: [settings] setting '%s' is given twice, on lines %d and %d",
                               path.c_str(), line2, Cadmo::CppHelpers::escapedControls(name).c_str(), line1, line2);
  }
}

// The attributes of one element in order and by name, looked up without
// walking the list each time (elements may carry thousands of key attributes).
// An element whose list was taken out of the text before parsing has it back.
class Attributes
{
public:
  Attributes(const TiXmlElement *e, const std::vector<SettingsXml::AttributeList> &lists)
  {
    const TiXmlAttribute *first = e->FirstAttribute();
    if (first != nullptr && first->Next() == nullptr && first->NameTStr() == SettingsXml::AttributeListMarker) {
      const size_t k = size_t(std::strtoull(first->Value(), nullptr, 10));
      if (k < lists.size()) {
        for (const auto &[name, value] : lists[k]) {
          m_List.emplace_back(name.c_str(), value.c_str());
        }
        return;
      }
    }
    for (const TiXmlAttribute *a = first; a != nullptr; a = a->Next()) {
      m_List.emplace_back(a->Name(), a->Value());
    }
  }
  size_t size() const { return m_List.size(); }
  // Names and values in the element's order.
  const std::vector<std::pair<const char *, const char *>> &list() const { return m_List; }
  const char *text(const char *name) const
  {
    if (m_Values.empty() && !m_List.empty()) { // indexed on the first look-up
      for (const auto &[n, v] : m_List) {
        m_Values.emplace(std::string_view(n), v);
      }
    }
    auto it = m_Values.find(std::string_view(name));
    return it == m_Values.end() ? nullptr : it->second;
  }
  // Read as printf's "%lf" reads in the C locale; 'fallback' when absent or
  // not a number.
  double number(const char *name, double fallback) const
  {
    const char *v = text(name);
    if (v == nullptr) {
      return fallback;
    }
    double d = 0.0;
    const char *end = Cadmo::CppHelpers::readNumber(v, nullptr, d);
    return end == v ? fallback : d;
  }
  // Read as "%d"; 'fallback' when absent or not a number.
  int integer(const char *name, int fallback) const
  {
    const char *v = text(name);
    if (v == nullptr) {
      return fallback;
    }
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end == v ? fallback : int(std::clamp<long long>(n, INT_MIN, INT_MAX));
  }

private:
  std::vector<std::pair<const char *, const char *>> m_List;
  mutable std::unordered_map<std::string_view, const char *> m_Values;
};

// What applying one element gathers besides the values: the notice of a
// number clamped to its bounds, the warnings of payloads it ignored, and a
// choice this run does not offer, which stands in for a fallback once every
// element is applied.
struct ElementNotes
{
  // False: a text that is none of a selection's choices is passed over.
  bool checkChoices = true;
  std::vector<std::string> notices;
  std::vector<std::string> payloads;
  bool unoffered = false;
  std::string unofferedText;
};

// Whether a setting of this type takes its value from the "value" attribute.
bool hasPlainValue(const ParameterNfo &nfo)
{
  return nfo.rawptr != nullptr && nfo.type >= EnumerableSettings::e_Float && nfo.type <= EnumerableSettings::e_Tuple;
}

// Throws Fatal "[settings] <refusal>" unless 'refusal' is empty.
void refuseIfRefused(const std::string &refusal)
{
  if (!refusal.empty()) {
    throw Cadmo::Errors::Fatal("[settings] %s", refusal.c_str());
  }
}

// The number of the per-layer attribute 'name' that a count announces: one
// number, blanks around it aside, else Fatal "[settings] ...".
double listNumber(const Attributes &attributes, const ParameterNfo &nfo, const std::string &name)
{
  const char *text = attributes.text(name.c_str());
  if (text == nullptr) {
    throw Cadmo::Errors::Fatal("[settings] setting '%s' has no attribute '%s', which its count announces",
                               nfo.name.c_str(), name.c_str());
  }
  double value = 0.0;
  if (!Cadmo::CppHelpers::readWholeDecimal(text, value)) {
    throw Cadmo::Errors::Fatal("[settings] attribute '%s' of setting '%s' must be a number, not '%s'", name.c_str(),
                               nfo.name.c_str(), Cadmo::CppHelpers::escapedControls(text).c_str());
  }
  return value;
}

// The count of per-layer entries that attribute 'name' announces: a whole
// number in decimals, blanks around it aside, else Fatal "[settings] ...".
long long listCount(const ParameterNfo &nfo, std::string_view name, const char *text)
{
  double value = 0.0;
  std::string_view digits;
  if (!Cadmo::CppHelpers::readWholeDecimal(text, value, &digits) ||
      !std::all_of(digits.begin() + (digits[0] == '+' || digits[0] == '-' ? 1 : 0), digits.end(),
                   Cadmo::CppHelpers::isDigit)) {
    throw Cadmo::Errors::Fatal("[settings] attribute '%s' of setting '%s' must be a whole number, not '%s'",
                               std::string(name).c_str(), nfo.name.c_str(),
                               Cadmo::CppHelpers::escapedControls(text).c_str());
  }
  return value > 1e18 ? (long long)1e18 : value < -1e18 ? (long long)-1e18 : (long long)value;
}

// Refuses a count of per-layer entries of 'perEntry' attributes each that the
// element's attributes cannot hold, as a count whose attribute is missing.
void refuseLongCount(const Attributes &attributes, const ParameterNfo &nfo, long long count, long long perEntry,
                     const char *what)
{
  if (count > (long long)(attributes.size() / size_t(perEntry))) {
    throw Cadmo::Errors::Fatal("[settings] setting '%s' announces %lld %s, but its element holds only %zu attributes",
                               nfo.name.c_str(), count, what, attributes.size());
  }
}

void applyElement(const Attributes &attributes, ParameterNfo &nfo, ElementNotes &notes)
{
  long long numKeyValues = 0, numKeyRatios = 0, fieldSx = 0, numOverhang = 0;
  bool hasValue = false;
  for (const auto &[n, value] : attributes.list()) {
    const std::string_view name(n);
    if (name == "value") {
      hasValue = true;
      const std::string refusal = SettingValueCheck::textRefusal(nfo, value);
      // A text no choice may be (the text rule) is refused even where the
      // choices are not checked (a printer's name, before it is selected).
      if (!refusal.empty() && nfo.type == EnumerableSettings::e_Select &&
          Cadmo::CppHelpers::findControl(value) == std::string_view::npos) {
        if (!notes.checkChoices) {
          continue;
        }
        if (EnumerableSettings::mayBeOfferedElsewhere(nfo, value)) {
          notes.unoffered = true;
          notes.unofferedText = value;
          continue;
        }
      }
      if (!refusal.empty()) {
        throw Cadmo::Errors::Fatal("[settings] %s", refusal.c_str());
      }
      // An int setting's number as written, not saturated to 32 bits, for
      // the gate to clamp and tell.
      double whole = 0.0;
      const std::string notice =
          nfo.type == EnumerableSettings::e_Int && Cadmo::CppHelpers::readWholeDecimal(value, whole)
              ? SettingValueCheck::storeFileNumber(nfo, whole)
              : EnumerableSettings::applyValueText(nfo, value);
      if (!notice.empty()) {
        notes.notices.push_back(notice);
      }
      if (nfo.type == EnumerableSettings::e_Select) {
        nfo.unoffered_choice.clear();
      }
    } else if (name == "num_key_values") {
      numKeyValues = listCount(nfo, name, value);
    } else if (name == "num_key_ratios") {
      numKeyRatios = listCount(nfo, name, value);
    } else if (name == "field_sx") {
      fieldSx = std::atoll(value);
    } else if (name == "overhang_points_num") {
      numOverhang = std::atoll(value);
    }
  }

  if (!hasValue && hasPlainValue(nfo)) {
    throw Cadmo::Errors::Fatal("[settings] setting '%s' has no value attribute", nfo.name.c_str());
  }
  // Counts are checked against the attributes actually present.
  if (numKeyValues > 0) {
    refuseLongCount(attributes, nfo, numKeyValues, 2, "key values");
    refuseIfRefused(SettingValueCheck::perLayerCountRefusal(nfo, size_t(numKeyValues)));
    SettingValueCheck::FileKeyValues pairs(nfo);
    for (long long i = 0; i < numKeyValues; ++i) {
      pairs.add(listNumber(attributes, nfo, Cadmo::System::sprint("key_values:%03d:key", int(i))),
                listNumber(attributes, nfo, Cadmo::System::sprint("key_values:%03d:value", int(i))));
    }
    const std::string clamped = pairs.storeInto(nfo);
    if (!clamped.empty()) {
      notes.notices.push_back(clamped);
    }
    nfo.key_values_display_only = attributes.integer("key_values_display_only", 0) != 0;
  } else if (hasValue) {
    nfo.key_values.clear();
  }
  if (numKeyRatios > 0) {
    refuseLongCount(attributes, nfo, numKeyRatios, 6, "key ratios");
    refuseIfRefused(SettingValueCheck::perLayerCountRefusal(nfo, size_t(numKeyRatios)));
    std::vector<ParameterNfo::KeyRatio> ratios;
    ratios.reserve(size_t(numKeyRatios));
    for (long long i = 0; i < numKeyRatios; ++i) {
      ParameterNfo::KeyRatio ratio;
      const double z = listNumber(attributes, nfo, Cadmo::System::sprint("key_ratios:%03d:key", int(i)));
      ratio.first = float(z);
      for (int k = 0; k < 5; ++k) {
        const double r =
            listNumber(attributes, nfo, Cadmo::System::sprint("key_ratios:%03d:value:%03d", int(i), k));
        SettingValueCheck::decideForFile(nfo, SettingValueCheck::Value::perLayer(z, r));
        ratio.second[k] = float(r);
      }
      ratios.push_back(ratio);
    }
    SettingValueCheck::sortByHeight(ratios);
    nfo.key_ratios = std::move(ratios);
    nfo.key_values_display_only = attributes.integer("key_values_display_only", 0) != 0;
  } else if (hasValue) {
    nfo.key_ratios.clear();
  }
  if (hasValue && numKeyValues <= 0 && numKeyRatios <= 0) {
    nfo.key_values_display_only = false;
  }

  if (fieldSx > 0) {
    const char *payload = attributes.text("field");
    const char *sy = attributes.text("field_sy");
    const char *sz = attributes.text("field_sz");
    if (payload != nullptr && sy != nullptr && sz != nullptr) {
      Cadmo::Geometry::AAB<3, float> box;
      const char *mins[3] = {"field_box_mm_min_x", "field_box_mm_min_y", "field_box_mm_min_z"};
      const char *maxs[3] = {"field_box_mm_max_x", "field_box_mm_max_y", "field_box_mm_max_z"};
      for (int a = 0; a < 3; ++a) {
        box.mins[a] = float(attributes.number(mins[a], 0.0));
        box.maxs[a] = float(attributes.number(maxs[a], 0.0));
      }
      SettingsPayload::setField(nfo, double(fieldSx), double(std::atoll(sy)), double(std::atoll(sz)), box,
                                payload, notes.payloads);
    }
  } else if (hasValue && !nfo.field.empty()) {
    nfo.field.clear();
    nfo.field_box = Cadmo::Geometry::AAB<3, float>();
  }

  if (numOverhang >= 1) {
    const char *points = attributes.text("overhang_points");
    const char *slices = attributes.text("overhang_points_slices");
    const char *slicesNum = attributes.text("overhang_points_slices_num");
    const long long numSlices = slicesNum ? std::atoll(slicesNum) : 0;
    if (points != nullptr && (numSlices == 0 || slices != nullptr) &&
        SettingsPayload::setOverhangRecords(nfo, numOverhang, points, numSlices, slices ? slices : "",
                                            notes.payloads)) {
      nfo.overhang_world_corner_mm_x =
          float(attributes.number("overhang_points_world_corner_mm_x", nfo.overhang_world_corner_mm_x));
      nfo.overhang_world_corner_mm_y =
          float(attributes.number("overhang_points_world_corner_mm_y", nfo.overhang_world_corner_mm_y));
      nfo.overhang_xy_mm_per_int =
          float(attributes.number("overhang_points_xy_mm_per_int", nfo.overhang_xy_mm_per_int));
      nfo.overhang_edited = attributes.integer("overhang_points_edited", nfo.overhang_edited ? 1 : 0) != 0;
    }
  }
}

} // namespace

bool EnumerableSettings::saveSettingsXml(const std::string &path, NameMap &settings, std::string *failure)
{
  Cadmo::System::Timer timer("EnumerableSettings::saveSettings");
  TiXmlDocument doc;
  KeyLists keyLists;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  for (const auto &[name, nfo] : settings) {
    if (nfo->flags & e_SkipInXml) {
      continue;
    }
    doc.LinkEndChild(settingElement(*nfo.raw(), keyLists));
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  const std::string text = keyLists.apply(printer.CStr(), printer.Size());
  if (!Cadmo::System::File::rewrite(path, text)) {
    reportSaveFailure(path, errno, failure);
    return false;
  }
  return true;
}

bool EnumerableSettings::loadSettingsXml(const std::string &path, NameMap &settings, std::string *failure, bool apply,
                                         std::vector<std::string> *warnings)
{
  Cadmo::System::Timer timer("EnumerableSettings::loadSettings");
  if (!apply) {
    timer.discard(); // a check before the load, which tells its time
  }
  TiXmlDocument doc;
  std::vector<SettingsXml::AttributeList> lists;
  std::string reason;
  if (!loadDocument(path, doc, lists, reason)) {
    // A caller given the failure tells it (as an error): nothing is said here.
    if (failure != nullptr) {
      *failure = reason.empty() ? std::string() : path + ": " + reason;
      timer.discard();
    } else {
      tellUnread(path, reason);
    }
    return false;
  }
  if (failure == nullptr) {
    std::cerr << "[settings] Reading settings file '" << path << "'" << std::endl;
  }
  refuseGivenTwice(doc, path, [&settings](TiXmlElement *e) { return settings.count(e->ValueStr()) > 0; });
  // All or nothing: a refused value leaves every setting as it was.
  SettingsSnapshot before;
  std::vector<std::string> told;
  // Choices this run does not offer, with their elements' lines.
  struct Unoffered
  {
    ParameterNfo *nfo;
    std::string text;
    int line;
  };
  std::vector<Unoffered> unoffered;
  std::vector<std::pair<int, std::string>> unknown;
  try {
    walk(&doc, [&](TiXmlElement *e) {
      auto it = settings.find(e->ValueStr());
      if (it != settings.end()) {
        ParameterNfo &nfo = *it->second.raw();
        before.keep(nfo);
        ElementNotes notes;
        notes.checkChoices = apply;
        try {
          applyElement(Attributes(e, lists), nfo, notes);
        } catch (const Cadmo::Errors::Fatal &error) {
          // A value refused: the file and the element's line say where.
          throw Cadmo::Errors::Fatal("%s:%d: %s", path.c_str(), e->Row(), error.message());
        }
        const std::string where = "[settings] " + path + ":" + std::to_string(e->Row()) + ": ";
        for (const std::string &notice : notes.notices) {
          told.push_back(where + notice);
        }
        for (const std::string &ignored : notes.payloads) {
          told.push_back(where + ignored);
        }
        // The element the walk reaches last prevails, as for any value.
        unoffered.erase(std::remove_if(unoffered.begin(), unoffered.end(),
                                       [&nfo](const Unoffered &u) { return u.nfo == &nfo; }),
                        unoffered.end());
        if (notes.unoffered) {
          unoffered.push_back({&nfo, notes.unofferedText, e->Row()});
        }
      } else if (apply && Attributes(e, lists).text("value") != nullptr) {
        // An element with a value that no setting has (one without, such as
        // an element around the settings, is walked through).
        unknown.emplace_back(e->Row(), e->ValueStr());
      }
    });
    for (const Unoffered &u : unoffered) {
      try {
        told.push_back("[settings] " + path + ":" + std::to_string(u.line) + ": " +
                       fallBackChoice(*u.nfo, u.text, settings));
      } catch (const Cadmo::Errors::Fatal &error) {
        throw Cadmo::Errors::Fatal("%s:%d: %s", path.c_str(), u.line, error.message());
      }
    }
  } catch (...) {
    before.restore();
    throw;
  }
  if (!apply) {
    before.restore();
    return true;
  }
  std::sort(unknown.begin(), unknown.end());
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto &[line, name] : unknown) {
    places.emplace_back(path + ":" + std::to_string(line), name);
  }
  for (std::string &warning : SettingValueCheck::unknownNameWarnings(settings, places)) {
    told.push_back(std::move(warning));
  }
  if (warnings != nullptr) {
    warnings->insert(warnings->end(), told.begin(), told.end());
  } else {
    for (const std::string &text : told) {
      std::cerr << text << std::endl;
    }
  }
  return true;
}

namespace {

// The value text of the element the loading lets prevail (the last one the
// walk reaches) named 'key'. False when the document does not read, with the
// reason.
bool readXmlValue(const std::string &path, const std::string &key, std::string &value, std::string &reason)
{
  TiXmlDocument doc;
  std::vector<SettingsXml::AttributeList> lists;
  if (!loadDocument(path, doc, lists, reason)) {
    return false;
  }
  refuseGivenTwice(doc, path, [&key, &lists](TiXmlElement *e) {
    return e->ValueStr() == key && Attributes(e, lists).text("value") != nullptr;
  });
  walk(&doc, [&value, &lists, &key](TiXmlElement *e) {
    if (e->ValueStr() == key) {
      if (const char *v = Attributes(e, lists).text("value")) {
        value = v;
      }
    }
  });
  return true;
}

} // namespace

std::string EnumerableSettings::readValueFromXmlFile(const char *path, const char *name)
{
  std::string value;
  std::string reason;
  const std::string file = path ? path : "";
  try {
    if (!readXmlValue(file, name ? name : "", value, reason)) {
      tellUnread(file, reason);
      return std::string();
    }
  } catch (const Cadmo::Errors::Fatal &e) {
    // A plugin's call does not throw: the file is unread.
    std::cerr << Console::yellow << e.message() << Console::gray << std::endl;
    return std::string();
  }
  std::cerr << "[settings] Reading settings file '" << file << "'" << std::endl;
  return value;
}

std::string EnumerableSettings::readCheckedValueXml(const std::string &path, const std::string &key)
{
  std::string value;
  std::string reason;
  if (!readXmlValue(path, key, value, reason)) {
    if (reason.empty()) {
      throw Cadmo::Errors::Fatal("[settings] No settings file '%s' found.", path.c_str());
    }
    throw Cadmo::Errors::Fatal("[settings] %s: %s", path.c_str(), reason.c_str());
  }
  return value;
}
