// PathType: the kind flags of a toolpath (Path::m_Type, IPath::getType), a
// signed 32-bit word in which a path carries any combination of the flags.
// Value 1 is not used. Scripts see the same values, named without the "e_"
// prefix, as the enumeration Type of the Python Path.
#pragma once

#include <array>
#include <cstdint>

struct PathType
{
  enum Flags : int32_t
  {
    e_Undefined = 0,
    e_Travel = 0x2,
    e_Perimeter = 0x4,
    e_Infill = 0x8,
    e_GapFill = 0x10,
    e_Shell = 0x20,
    e_Support = 0x40,
    e_Bridge = 0x80,
    e_Raft = 0x100,
    e_Brim = 0x200,
    e_Shield = 0x400,
    e_Tower = 0x800,
    e_Visible = 0x1000,
    e_FreeZipper = 0x2000,
    e_NoRetract = 0x4000,
    e_TravelAbove = 0x8000,
    e_Cavity = 0x10000,
    e_Cover = 0x20000,
    e_PrimeAtStart = 0x40000,
    e_Ironing = 0x80000,
  };

  struct Entry
  {
    const char *name; // without the prefix: "Travel", "PrimeAtStart"...
    int32_t value;
  };

  // Every flag with its script name, in the order of the values.
  static constexpr std::array<Entry, 20> entries()
  {
    return {{{"Undefined", e_Undefined},     {"Travel", e_Travel},       {"Perimeter", e_Perimeter},
             {"Infill", e_Infill},           {"GapFill", e_GapFill},     {"Shell", e_Shell},
             {"Support", e_Support},         {"Bridge", e_Bridge},       {"Raft", e_Raft},
             {"Brim", e_Brim},               {"Shield", e_Shield},       {"Tower", e_Tower},
             {"Visible", e_Visible},         {"FreeZipper", e_FreeZipper}, {"NoRetract", e_NoRetract},
             {"TravelAbove", e_TravelAbove}, {"Cavity", e_Cavity},       {"Cover", e_Cover},
             {"PrimeAtStart", e_PrimeAtStart}, {"Ironing", e_Ironing}}};
  }
};
