/*
 * Serves queued files from disk: queue makes empty map entries, readReplies fills them and get
 * looks them up, so the base path and the queue must be set before readReplies.
 */
#include "RemoteFileLocal.h"

#include <fstream>
#include <sstream>

bool RemoteFileLocal::open(const std::string &)
{
  m_Open = true;
  return true;
}

void RemoteFileLocal::queue(const std::string &path) { m_Files.emplace(path, std::string()); }

void RemoteFileLocal::readReplies()
{
  for (auto &[path, text] : m_Files) {
    std::ifstream in(m_BasePath + path, std::ios::binary);
    if (!in) {
      // A file that cannot be opened keeps its earlier text, which is empty before the first
      // successful read.
      continue;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Line ends "\r\n" become "\n", as in the texts of the web host.
    const std::string raw = bytes.str();
    text.clear();
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      // Drops a '\r' only when '\n' follows, so "a\r\nb\r" becomes "a\nb\r"; the bounds test keeps
      // a final '\r'.
      if (raw[i] != '\r' || i + 1 >= raw.size() || raw[i + 1] != '\n') {
        text += raw[i];
      }
    }
    ++m_FilesRead;
  }
}

std::string RemoteFileLocal::get(const std::string &path) const
{
  auto it = m_Files.find(path);
  return it == m_Files.end() ? std::string() : it->second;
}
