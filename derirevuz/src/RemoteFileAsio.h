// RemoteFileAsio: text files fetched over HTTPS from one web host ("name" or
// "name:port", the service "https" by default). Files are fetched in windows
// of at most 50: one TLS connection per file, the request
// "GET <base path><path> HTTP/1.1" with the "Host" line, the reply read until
// its header and Content-Length bytes arrived or the peer closed.
// Certificates are verified against the system's store (OpenSSL's default
// paths, SSL_CERT_FILE included) and must name the host. Resolution is bounded
// by 5 s and each phase of a window by 10 s (both in milliseconds, parameters
// of the constructor, as is the window size); a file whose phase fails or times out reads as empty.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "RemoteFile.h"

class RemoteFileAsio : public RemoteFile
{
public:
  static constexpr int e_WindowSize = 50;
  static constexpr int e_ResolveMilliseconds = 5000;
  static constexpr int e_PhaseMilliseconds = 10000;
  // A reply (header and body) longer than this reads as empty.
  static constexpr size_t e_MaxReplyBytes = size_t(1) << 20;

  explicit RemoteFileAsio(int resolveMilliseconds = e_ResolveMilliseconds,
                          int phaseMilliseconds = e_PhaseMilliseconds, int windowSize = e_WindowSize);
  ~RemoteFileAsio() override;

  // Resolves the host and forgets every queued file; open when that succeeded.
  bool open(const std::string &host) override;
  bool isOpen() const override;
  // Adds a file to fetch (nothing unless open).
  void queue(const std::string &path) override;
  void connect() override;
  void handshake() override;
  void sendRequests() override;
  void readReplies() override;
  // Runs the ready handlers without waiting; true while the phase has work.
  bool poll() override;
  void close() override;
  bool allDone() const override;
  // The body of the first packet of the path if its reply was read: the last
  // Content-Length bytes of a "HTTP/1.1 200 OK" reply, "\r\n" turned into
  // "\n"; empty otherwise (and for a body that is not UTF-8).
  std::string get(const std::string &path) const override;

  // The body of a reply as get gives it; empty when the reply is not accepted.
  static std::string replyBody(const std::string &reply);
  // True once 'reply' holds its whole header and the Content-Length bytes.
  static bool replyComplete(const std::string &reply);

private:
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
};
