/*
 * Turns the settings registry into a reference table in Markdown. The function rows makes a row of
 * columns for a setting, but folds a numbered family into one row when its members differ in
 * nothing but their number; markdown prints the result below an introduction with the counts. The
 * registry is only read, and the pointers gathered from it are used within the call. Rows come out
 * ordered by name, so the same registry gives the same text.
 */
#include "SettingsReference.h"

#include "SettingsTextFormat.h"

#include <cctype>
#include <map>
#include <sstream>

namespace SettingsReference {

namespace {

using Interface = KorvanInterface::EnumerableSettingsInterface;

const char *kindText(int32_t type)
{
  switch (type) {
  case Interface::e_Float:
    return "number";
  case Interface::e_Int:
    return "integer";
  case Interface::e_Bool:
    return "true/false";
  case Interface::e_String:
    return "text";
  case Interface::e_Select:
    return "choice";
  case Interface::e_Tuple:
    return "four numbers";
  case Interface::e_Field:
    return "field";
  case Interface::e_Action:
    return "action";
  case Interface::e_OverhangPoints:
    return "overhang points";
  default:
    return "untyped";
  }
}

// Table cells hold one line; a '|' would end the cell.
std::string cell(const std::string &text)
{
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A carriage return and line feed pair becomes two spaces.
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  // Drops the blanks that line breaks at the end of a text have turned into.
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

// The columns of one setting, its own number taken out of its label and
// description, so that the members of a group compare equal.
Row columns(const ParameterNfo &nfo, const std::string &number)
{
  Row row;
  row.kind = kindText(nfo.type);
  row.value = EnumerableSettings::valueText(nfo);
  row.range = rangeText(nfo);
  row.label = nfo.label;
  row.description = nfo.description;
  // An empty number leaves the texts as they are. Value and range are not touched in either case,
  // so members with different defaults do not fold.
  if (!number.empty()) {
    for (std::string *text : {&row.label, &row.description}) {
      // Only a number standing alone is replaced: for number 1, "Brush 1 of 10" becomes "Brush #
      // of 10". The replacement is one character long, so searching on from at + 1 skips just
      // that.
      for (size_t at = text->find(number); at != std::string::npos; at = text->find(number, at + 1)) {
        // The cast is needed because isdigit is undefined for negative char values, which bytes of
        // non-ASCII text can have.
        const bool before = at == 0 || !std::isdigit(static_cast<unsigned char>((*text)[at - 1]));
        const size_t end = at + number.size();
        const bool after = end == text->size() || !std::isdigit(static_cast<unsigned char>((*text)[end]));
        if (before && after) {
          text->replace(at, number.size(), "#");
        }
      }
    }
  }
  return row;
}

// The name and names fields are left out: columns does not fill them, and they would differ
// between members anyway.
bool sameColumns(const Row &a, const Row &b)
{
  return a.kind == b.kind && a.value == b.value && a.range == b.range && a.label == b.label &&
         a.description == b.description;
}

// Judges a family by its size alone. The brush count is tested first, so it wins when there are as
// many brushes as extruders.
std::string suffixName(size_t members, Counts counts)
{
  if (members == size_t(counts.brushes)) {
    return "<brush>";
  }
  if (members == size_t(counts.extruders)) {
    return "<extruder>";
  }
  return "<n>";
}

} // namespace

bool splitNumber(const std::string &name, std::string &group, int64_t &index)
{
  // At most nine digits.
  const size_t last = name.rfind('_');
  // The length counts the underscore too, hence 10 for nine digits: "flow_12" has 7 - 4 = 3. It is
  // tested first, so longer numbers are not parsed at all.
  return last != std::string::npos && name.size() - last <= 10 &&
         EnumerableSettings::splitNumberedName(name, group, index, true);
}

// An empty result means that there is no range to show.
std::string rangeText(const ParameterNfo &nfo)
{
  if (nfo.type == Interface::e_Select) {
    std::string choices;
    for (size_t i = 0; i < nfo.selections.size(); ++i) {
      choices += (i > 0 ? ", " : "") + nfo.selections[i];
    }
    return choices;
  }
  // The limits are read below as float or int32_t according to the type, so other types must leave
  // before that.
  if (nfo.type != Interface::e_Float && nfo.type != Interface::e_Int) {
    return std::string();
  }
  auto value = [&nfo](const void *p) {
    return nfo.type == Interface::e_Float ? double(*static_cast<const float *>(p))
                                          : double(*static_cast<const int32_t *>(p));
  };
  // A value that must be above 0 is refused at 0 (and below): a minimum that
  // lets 0 in is no bound of it.
  const bool positive = nfo.must_be_positive && (nfo.rawptr_min == nullptr || !(value(nfo.rawptr_min) > 0.0));
  if (nfo.rawptr_min == nullptr && nfo.rawptr_max == nullptr && !positive) {
    return std::string();
  }
  auto bound = [&nfo](const void *p) {
    if (p == nullptr) {
      return std::string();
    }
    return nfo.type == Interface::e_Float ? SettingsTextFormat::g(double(*static_cast<const float *>(p)))
                                          : std::to_string(*static_cast<const int32_t *>(p));
  };
  // Must be positive, minimum 0 and maximum 5 give "> 0, <= 5". With a minimum of 2 the stricter
  // bound counts, and the last line gives "2 .. 5".
  if (positive) {
    return nfo.rawptr_max == nullptr ? std::string("> 0") : "> 0, <= " + bound(nfo.rawptr_max);
  }
  if (nfo.rawptr_max == nullptr) {
    return ">= " + bound(nfo.rawptr_min);
  }
  if (nfo.rawptr_min == nullptr) {
    return "<= " + bound(nfo.rawptr_max);
  }
  return bound(nfo.rawptr_min) + " .. " + bound(nfo.rawptr_max);
}

std::vector<Row> rows(const EnumerableSettings::NameMap &settings, Counts counts)
{
  // The numbered members of each group, by number.
  std::map<std::string, std::map<int64_t, const ParameterNfo *>> groups;
  std::string group;
  int64_t index = 0;
  for (const auto &[name, nfo] : settings) {
    // A family is not formed when a setting already has the bare name: with "flow" present,
    // "flow_0" and "flow_1" keep rows of their own.
    if (splitNumber(name, group, index) && settings.find(group) == settings.end()) {
      groups[group][index] = nfo.raw();
    }
  }

  // A group whose members run from 0 without a gap and agree in all their
  // columns is one row; any other member is a row of its own.
  std::map<std::string, Row> byFirstName;
  std::map<std::string, bool> grouped;
  for (const auto &[name, members] : groups) {
    // Keys of a map are distinct and sorted, so a first key of 0 and a last key of size - 1 leave
    // no room for a gap: 0, 1, 2 passes, while 0, 2 fails because 2 is not 1.
    if (members.size() < 2 || members.begin()->first != 0 || members.rbegin()->first != int64_t(members.size()) - 1) {
      continue;
    }
    // The members agree with their numbers taken out of their texts, or as
    // they are (a label such as "mm^3/sec" holds a member's number).
    const Row first = columns(*members.begin()->second, "0");
    const Row firstAsIs = columns(*members.begin()->second, std::string());
    bool same = true, sameAsIs = true;
    for (const auto &[number, nfo] : members) {
      // Both comparisons run side by side because either may succeed alone. "Brush 0" and "Brush
      // 1" agree only as "Brush #".
      same = same && sameColumns(first, columns(*nfo, std::to_string(number)));
      sameAsIs = sameAsIs && sameColumns(firstAsIs, columns(*nfo, std::string()));
    }
    if (!same && !sameAsIs) {
      continue;
    }
    // The form with the number taken out is preferred when both agree.
    Row row = same ? first : firstAsIs;
    row.name = name + "_" + suffixName(members.size(), counts);
    for (const auto &[number, nfo] : members) {
      row.names.push_back(nfo->name);
      // The loop below looks up registry keys here, so a setting's own name must equal its key, or
      // the member would get a second row.
      grouped[nfo->name] = true;
    }
    // Filed under its first member's name, so the folded row sorts where that member would stand.
    byFirstName[row.names.front()] = row;
  }
  for (const auto &[name, nfo] : settings) {
    if (grouped.count(name) != 0) {
      continue;
    }
    Row row = columns(*nfo.raw(), std::string());
    row.name = name;
    row.names = {name};
    byFirstName[name] = row;
  }

  std::vector<Row> out;
  out.reserve(byFirstName.size());
  // Walking the map gives the rows in order of their names, compared byte by byte.
  for (auto &[name, row] : byFirstName) {
    out.push_back(std::move(row));
  }
  return out;
}

std::string markdown(const EnumerableSettings::NameMap &settings, Counts counts, const std::string &printer)
{
  // Built before any output because the introduction states the number of rows.
  const std::vector<Row> table = rows(settings, counts);
  std::ostringstream os;
  os << "# Settings reference\n\n"
     << "Every setting of the filament slicer, written by the build from the settings registry with the printer \""
     << printer << "\" selected and an empty per-user folder: its name (what `set_setting_value` and scripts take), "
     << "kind, value, range, label and description. Printer profiles and materials change many values; the "
        "range is what a value is clamped to.\n\n"
     << "A name ending in `<brush>` stands for one setting per brush (`_0` to `_" << counts.brushes - 1
     << "`), `<extruder>` for one per extruder (`_0` to `_" << counts.extruders - 1
     << "`); a `#` in a label stands for that number.\n\n"
     << table.size() << " rows, " << settings.size() << " settings.\n\n"
     << "| name | kind | default | range | label | description |\n"
     << "|---|---|---|---|---|---|\n";
  // Value, range, label and description can hold line breaks or bars and go through cell. An empty
  // text still leaves its cell, so each row keeps six columns.
  for (const Row &row : table) {
    os << "| `" << row.name << "` | " << row.kind << " | " << cell(row.value) << " | " << cell(row.range) << " | "
       << cell(row.label) << " | " << cell(row.description) << " |\n";
  }
  return os.str();
}

} // namespace SettingsReference
