/*
 * Defines the single process-wide font list, with no font loaded at start.
 */
#include "InterfaceFonts.h"

std::unordered_map<std::string, int> InterfaceFonts = {{"Cousine-Regular.ttf", 0}};
