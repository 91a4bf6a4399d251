// The interface fonts: file name -> loaded flag (0 or 1). The interface
// back-end looks each name up in its font folder when it builds the font atlas
// and sets the flag of every font it added.
#pragma once

#include <string>
#include <unordered_map>

extern std::unordered_map<std::string, int> InterfaceFonts;
