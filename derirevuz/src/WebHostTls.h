// The TLS client side shared by the remote interface texts and the release
// check: the web host's text ("name" or "name:port") split into the name and
// the service, the client context (any TLS version, compression off, the
// system's certificate store, peers verified) and the per-connection set-up
// (the name checked against the certificate and sent as SNI unless it is an
// address).
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <string>

namespace WebHostTls {

struct Address
{
  std::string name;    // what is resolved, verified and sent as SNI
  std::string service; // "https", or the port given after the last ':'
};

Address split(const std::string &host);

// A client context that verifies the peer against the default store
// (OpenSSL's default paths, SSL_CERT_FILE included).
void configure(asio::ssl::context &context);

// Checks the certificate against 'name' and sends it as SNI when it is not an
// address; false when OpenSSL refused the name.
bool prepare(asio::ssl::stream<asio::ip::tcp::socket> &stream, const std::string &name);

// True when 'text' is a UTF-8 text (no overlong forms, surrogates or code
// points past U+10FFFF).
bool validUtf8(const std::string &text);

} // namespace WebHostTls
