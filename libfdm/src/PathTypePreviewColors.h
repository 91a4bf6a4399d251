// PathTypePreviewColors: the colour of each preview category of the deposition
// preview (RGB, three floats in [0, 1]). Categories are looked up by exact
// name and iterated in a fixed order, whose positions are the type indices the
// previews use. The table is built on first use; its colours can be changed.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Cadmo/Math/Tuple.h"

class PathTypePreviewColors
{
public:
  using Entry = std::pair<std::string, v3f>;

  // The one table of the process.
  static PathTypePreviewColors &instance();

  // The colour of a category; an unknown name throws std::out_of_range.
  v3f &at(const std::string &name);
  const v3f &at(const std::string &name) const;
  // Position of a category in the iteration order; std::out_of_range if unknown.
  int index(const std::string &name) const;
  bool contains(const std::string &name) const { return m_Index.count(name) != 0; }

  size_t size() const { return m_Entries.size(); }
  // "Cover", "Shell", "Infill", "Gapfill", "Travel", "Retract", "Brim", "Raft",
  // "Spiral", "Seam", "Bridge", "Support", "Ironing", "Perimeter", "Tower", "Shield".
  std::vector<Entry>::const_iterator begin() const { return m_Entries.begin(); }
  std::vector<Entry>::const_iterator end() const { return m_Entries.end(); }

private:
  PathTypePreviewColors();

  std::vector<Entry> m_Entries;
  std::unordered_map<std::string, int> m_Index;
};
