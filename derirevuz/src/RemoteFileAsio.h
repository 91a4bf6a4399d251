// RemoteFileAsio: text files fetched over HTTPS from one web host ("host" or
// "host:port", port 443 by default). Files are fetched in windows of at most
// 50: one TLS connection per file, "GET <base path><path> HTTP/1.1" with the
// host, the reply read until the peer closes. Certificates are verified
// against the system's store (OpenSSL's default paths, SSL_CERT_FILE
// included) and the certificate must name the host. Every step is bounded in
// time (5 s to resolve the host, 10 s per step of a window); a file whose step
// fails or times out reads as empty.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RemoteFile.h"

class RemoteFileAsio : public RemoteFile
{
public:
  static constexpr int e_WindowSize = 50;
  static constexpr int e_ResolveMilliseconds = 5000;
  static constexpr int e_StepMilliseconds = 10000;

  RemoteFileAsio();
  ~RemoteFileAsio() override;

  // Resolves the host; open when that succeeded.
  bool open(const std::string &host) override;
  bool isOpen() const override;
  void queue(const std::string &path) override;
  void connect() override;
  void handshake() override;
  void sendRequests() override;
  void readReplies() override;
  bool poll() override;
  void close() override;
  bool allDone() const override;
  // The body of a "200 OK" reply (its last Content-Length bytes, line breaks
  // "\r\n" turned into "\n"); empty otherwise.
  std::string get(const std::string &path) const override;

  // The body of a reply as get gives it; empty when the reply is not accepted.
  static std::string replyBody(const std::string &reply);

private:
  struct Impl;
  std::unique_ptr<Impl> m_Impl;
};
