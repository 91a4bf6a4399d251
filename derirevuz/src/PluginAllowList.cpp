/*
 * Looks an identifier up in a fixed table by linear scan, stopping at the first match.
 */
#include "PluginAllowList.h"

// Keep PluginAllowListSize equal to the number of entries: a spare slot would be an empty string
// and match an empty identifier.
const std::string PluginAllowList[PluginAllowListSize] = {
  "3F6C2A91-7D4E-4B1A-9C05-E81A6B2D7F30",
  "A0B7E5C4-1F29-4D83-B6E2-5C90D41F8A67",
  "D52E8F13-6A4C-4E97-8B31-0F7C2A9E64B5",
};

bool isPluginAllowListed(const std::string &identifier)
{
  for (const std::string &allowed : PluginAllowList) {
    if (identifier == allowed) {
      return true;
    }
  }
  return false;
}
