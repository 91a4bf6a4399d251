// RemoteFile: a source of text files (the interface descriptions) that is
// stepped: queue the paths, then connect, handshake, send the requests and read
// the replies, polling after each step, and close; get then gives each file's
// text (UTF-8). Request paths are appended to the base path.
#pragma once

#include <string>

class RemoteFile
{
public:
  virtual ~RemoteFile() {}
  // True when the source can be used.
  virtual bool open(const std::string &host) = 0;
  virtual bool isOpen() const = 0;
  virtual void queue(const std::string &path) = 0;
  virtual void connect() = 0;
  virtual void handshake() = 0;
  virtual void sendRequests() = 0;
  virtual void readReplies() = 0;
  // True while the current step is still busy.
  virtual bool poll() = 0;
  virtual void close() = 0;
  // True once every queued file was fetched (or failed).
  virtual bool allDone() const = 0;
  // The file's text; empty when it was never queued, is missing or failed.
  virtual std::string get(const std::string &path) const = 0;

  void setBasePath(const std::string &basePath) { m_BasePath = basePath; }
  const std::string &basePath() const { return m_BasePath; }

protected:
  std::string m_BasePath;
};
