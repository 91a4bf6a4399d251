// FileDialogs: the file choosers of the interactive view. Filters are lists of
// (description, pattern) pairs, each text ended by a NUL, the list by an empty
// text. An empty result means the choice was cancelled.
#pragma once

#include <string>

class FileDialogs
{
public:
  virtual ~FileDialogs() {}
  virtual std::string open(std::string defaultPath, const char *filter, bool flag) = 0;
  virtual std::string save(std::string defaultPath, const char *filter) = 0;
  virtual std::string chooseFolder(std::string defaultPath) = 0;
};
