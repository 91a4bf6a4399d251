// The settings reference: every registered setting as one row of a Markdown
// table (name, kind, default, range, label, description). The numbered
// settings of a group that agree in all but their number share one row, named
// with the group and its suffix ("infill_percentage_<brush>",
// "max_volumetric_flow_mm3_sec_<extruder>").
#pragma once

#include <string>
#include <vector>

#include "EnumerableSettings.h"

namespace SettingsReference {

// One row of the reference: the names it covers (one, or the members of a
// group in number order) and the texts of its columns.
struct Row
{
  std::vector<std::string> names;
  std::string name; // as shown: the setting's name, or "<group>_<brush>" and the like
  std::string kind;
  std::string value;
  std::string range;
  std::string label;
  std::string description;
};

// The counts that make a group per brush or per extruder.
struct Counts
{
  int32_t brushes = 0;
  int32_t extruders = 0;
};

// A name that ends in an underscore and digits: its group and its number
// ("max_volumetric_flow_mm3_sec_3" -> "max_volumetric_flow_mm3_sec", 3). Wider
// than the settings files' numbered names, which have no digit before the
// number.
bool splitNumber(const std::string &name, std::string &group, int64_t &index);

// The rows of 'settings', in name order of their first member.
std::vector<Row> rows(const EnumerableSettings::NameMap &settings, Counts counts);

// The range column of a setting: "min .. max", ">= min" or "<= max" with the
// bounds it has ("> 0" or "> 0, <= max" for a value that must be above 0 and
// has no minimum above 0), the choices of a selection, else empty.
std::string rangeText(const ParameterNfo &nfo);

// The whole Markdown document; 'printer' names the printer whose defaults it shows.
std::string markdown(const EnumerableSettings::NameMap &settings, Counts counts, const std::string &printer);

} // namespace SettingsReference
