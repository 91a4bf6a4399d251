// RemoteFileLocal: the interface descriptions of the local installation: every
// queued path is read from the base path + the path when the replies are
// read, its line ends "\r\n" turned into "\n". Nothing is ever pending.
#pragma once

#include <map>

#include "RemoteFile.h"

class RemoteFileLocal : public RemoteFile
{
public:
  bool open(const std::string &host) override;
  bool isOpen() const override { return m_Open; }
  // Records the path with an empty text (a second queueing changes nothing).
  void queue(const std::string &path) override;
  void connect() override {}
  void handshake() override {}
  void sendRequests() override {}
  // Reads every queued file that exists.
  void readReplies() override;
  bool poll() override { return false; }
  void close() override {}
  bool allDone() const override { return true; }
  std::string get(const std::string &path) const override;

  // Number of files read by readReplies so far.
  int filesRead() const { return m_FilesRead; }
  size_t numQueued() const { return m_Files.size(); }

private:
  bool m_Open = false;
  int m_FilesRead = 0;
  std::map<std::string, std::string> m_Files;
};
