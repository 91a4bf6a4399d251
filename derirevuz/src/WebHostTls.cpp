/*
 * Prepares TLS client connections and checks text encoding. A host text goes through split,
 * configure sets up the shared context, and prepare then adds the name check and SNI to one stream
 * before its handshake. Configure the context before making streams from it, because a stream
 * takes over its settings at creation.
 */
#include "WebHostTls.h"

#include <openssl/ssl.h>

namespace WebHostTls {

// For "[::1]:443" the last colon follows the bracket, giving "::1" and "443". A bare "::1" has two
// colons and no bracket, so it stays whole with "https".
Address split(const std::string &host)
{
  Address address{host, "https"};
  const size_t colon = host.rfind(':');
  // "[::1]:443" or "name:443"; a bare IPv6 address has more than one ':'.
  if (colon != std::string::npos && (host.find(':') == colon || (host.front() == '[' && host[colon - 1] == ']'))) {
    address.name = host.substr(0, colon);
    address.service = host.substr(colon + 1);
  }
  if (address.name.size() >= 2 && address.name.front() == '[' && address.name.back() == ']') {
    address.name = address.name.substr(1, address.name.size() - 2);
  }
  return address;
}

void configure(asio::ssl::context &context)
{
  context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
  context.set_default_verify_paths();
  context.set_verify_mode(asio::ssl::verify_peer);
}

bool prepare(asio::ssl::stream<asio::ip::tcp::socket> &stream, const std::string &name)
{
  // The verification also matches an address against the certificate's IP entries.
  stream.set_verify_callback(asio::ssl::host_name_verification(name));
  // The error code overload reports a name that is no address without throwing.
  asio::error_code error;
  asio::ip::make_address(name, error);
  if (!error) {
    return true; // SNI carries names only
  }
  return SSL_set_tlsext_host_name(stream.native_handle(), name.c_str()) == 1;
}

bool validUtf8(const std::string &text)
{
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t extra = 0;
    // The smallest code point that needs this length; a lower result is an overlong form.
    unsigned long code = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its followers need extra + 1 bytes: E2 82 at the end has 2 left and extra
    // 2, so it fails.
    if (n - i <= extra) {
      return false; // cut short
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // ED A0 80 decodes to 0xD800, a surrogate, and C0 80 to 0, below 0x80; both are rejected.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

} // namespace WebHostTls
