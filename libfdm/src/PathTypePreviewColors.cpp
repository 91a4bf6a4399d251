/*
 * Keeps the colours in a vector, which fixes the iteration order, and a name-to-position map built
 * from it once in the constructor. Lookups go through the map into the vector. Nothing adds or
 * removes entries afterwards, so positions and the references returned by at stay valid while
 * colours change.
 */
#include "PathTypePreviewColors.h"

PathTypePreviewColors &PathTypePreviewColors::instance()
{
  // A function-local static is constructed on the first call, and the language makes that
  // initialisation happen once even with concurrent callers.
  static PathTypePreviewColors table;
  return table;
}

PathTypePreviewColors::PathTypePreviewColors()
{
  m_Entries = {
    {"Cover", v3f(0.189f, 0.927f, 0.991f)},   {"Shell", v3f(0.239f, 0.48f, 0.858f)},
    {"Infill", v3f(0.708f, 0.938f, 1.0f)},    {"Gapfill", v3f(0.098f, 0.267f, 0.541f)},
    {"Travel", v3f(1.0f, 0.933f, 0.345f)},    {"Retract", v3f(0.937f, 0.325f, 0.314f)},
    {"Brim", v3f(0.553f, 0.819f, 0.453f)},    {"Raft", v3f(0.332f, 0.491f, 0.272f)},
    {"Spiral", v3f(0.97f, 0.71f, 0.37f)},     {"Seam", v3f(1.0f, 0.0f, 1.0f)},
    {"Bridge", v3f(0.5f, 0.4f, 0.3f)},        {"Support", v3f(0.934f, 1.0f, 0.996f)},
    {"Ironing", v3f(1.0f, 0.7f, 0.3f)},       {"Perimeter", v3f(0.354f, 0.737f, 0.77f)},
    {"Tower", v3f(0.6f, 0.6f, 0.6f)},         {"Shield", v3f(0.5f, 0.5f, 0.5f)},
  };
  for (size_t i = 0; i < m_Entries.size(); ++i) {
    // Positions follow the list above, so reordering it changes the result of index: "Cover" is 0
    // and "Shield" 15.
    m_Index.emplace(m_Entries[i].first, static_cast<int>(i));
  }
}

v3f &PathTypePreviewColors::at(const std::string &name)
{
  return m_Entries[m_Index.at(name)].second;
}

const v3f &PathTypePreviewColors::at(const std::string &name) const
{
  return m_Entries[m_Index.at(name)].second;
}

int PathTypePreviewColors::index(const std::string &name) const
{
  return m_Index.at(name);
}
