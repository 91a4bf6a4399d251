// The plugins the application accepts when it may not load every plugin (the
// preference "use_plugins" off): their identifiers, each in the 36-character
// upper-case GUID form, compared byte for byte with what a plugin reports.
#pragma once

#include <string>

inline constexpr int PluginAllowListSize = 3;
extern const std::string PluginAllowList[PluginAllowListSize];

// True when 'identifier' is one of the allow-listed identifiers.
bool isPluginAllowListed(const std::string &identifier);
