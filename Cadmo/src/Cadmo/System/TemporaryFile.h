// Cadmo::System::TemporaryFile: a file this process makes for itself alone
// (created exclusively, under a name no file had) to write into before it is
// renamed into place or removed. Every live one is also listed process-wide,
// so that an end of the process that runs no destructor (a watchdog's _exit, a
// second Ctrl-C) still removes it (removeAll).
#pragma once

#include <string>

namespace Cadmo {
namespace System {

class TemporaryFile
{
public:
  TemporaryFile() = default;
  // Removes the file unless it was kept.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  // Makes a new empty file named 'folder' + 'stem' + "<pid>-<n>" ('folder'
  // empty or ending in "/"), with O_EXCL: never an existing file, nor a file
  // a link names; the next number when the name is taken. 'stem' is cut so
  // that the name stays within 255 bytes. False, errno telling why, when no
  // file can be made there. A file made earlier by this object is removed
  // first.
  bool make(const std::string &folder, const std::string &stem);
  // make() hidden beside the file 'target': ".<target's name><tag>.~<pid>-<n>"
  // in the target's folder.
  bool makeBeside(const std::string &target, const std::string &tag = std::string());

  // The path as made (relative when the folder was); empty when none is made.
  const std::string &path() const { return m_Path; }

  // Removes the file now (errno is kept).
  void remove();
  // The file was renamed into place: it is no longer removed.
  void keep();

  // Removes every live temporary file of the process. Safe in a signal
  // handler and from any thread, at the end of the process: the files stay
  // removed, also for their owners.
  static void removeAll();

private:
  std::string m_Path;
  int m_Slot = -1;
};

} // namespace System
} // namespace Cadmo
