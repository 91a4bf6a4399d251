// The program's version, one text for every place that shows it: the command
// line's --version, the window's title, the header of the G-code (the
// printer's script reads it as slicer_version) and of the settings files the
// slicer writes.
#pragma once

inline constexpr const char *k_ProgramVersion = "2.5.4-beta3";
