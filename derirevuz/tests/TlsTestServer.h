// A local TLS server for the tests of the HTTPS clients: certificates made
// with OpenSSL (an authority, a "localhost" certificate it signs that also
// names 127.0.0.1, and the refused kinds), and a server on 127.0.0.1 with its
// own thread that serves canned replies per path, logs the requests and the
// open connections, and can hold connections open.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tls_test {

namespace fs = std::filesystem;
using asio::ip::tcp;

// Key and certificate files in a scratch folder: "<name>.key", "<name>.pem".
//  ca        the authority the tests trust (SSL_CERT_FILE)
//  server    "localhost" and 127.0.0.1, signed by ca
//  other     "other.test", signed by ca
//  rogue_ca  an authority nobody trusts; "rogue": "localhost" signed by it
//  self      "localhost", self-signed
class Certificates
{
public:
  Certificates()
  {
    static std::atomic<int> count{0};
    m_Folder = fs::absolute("scratch_tls_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
    fs::create_directories(m_Folder);
    EVP_PKEY *ca = makeKey("ca");
    EVP_PKEY *rogueCa = makeKey("rogue_ca");
    m_Made = ca && rogueCa;
    X509 *caCert = m_Made ? makeCertificate("ca", "TestCA", "", ca, nullptr, ca, true) : nullptr;
    X509 *rogueCert = m_Made ? makeCertificate("rogue_ca", "RogueCA", "", rogueCa, nullptr, rogueCa, true) : nullptr;
    m_Made = caCert && rogueCert;
    struct Leaf
    {
      const char *name, *subject, *san;
      X509 *issuer;
      EVP_PKEY *issuerKey;
    } leaves[] = {{"server", "localhost", "DNS:localhost,IP:127.0.0.1", caCert, ca},
                  {"other", "other.test", "DNS:other.test", caCert, ca},
                  {"rogue", "localhost", "DNS:localhost,IP:127.0.0.1", rogueCert, rogueCa},
                  {"self", "localhost", "DNS:localhost,IP:127.0.0.1", nullptr, nullptr}};
    for (const Leaf &l : leaves) {
      EVP_PKEY *key = m_Made ? makeKey(l.name) : nullptr;
      X509 *cert = key ? makeCertificate(l.name, l.subject, l.san, key, l.issuer, l.issuerKey ? l.issuerKey : key, false)
                       : nullptr;
      m_Made = m_Made && cert;
      X509_free(cert);
      EVP_PKEY_free(key);
    }
    X509_free(caCert);
    X509_free(rogueCert);
    EVP_PKEY_free(ca);
    EVP_PKEY_free(rogueCa);
  }
  ~Certificates()
  {
    std::error_code ec;
    fs::remove_all(m_Folder, ec);
  }
  bool made() const { return m_Made; }
  std::string file(const std::string &name) const { return (m_Folder / name).string(); }

private:
  EVP_PKEY *makeKey(const std::string &name)
  {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    FILE *f = key ? std::fopen(file(name + ".key").c_str(), "w") : nullptr;
    const bool ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f) {
      std::fclose(f);
    }
    if (!ok) {
      EVP_PKEY_free(key);
      return nullptr;
    }
    return key;
  }
  static void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
  {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  X509 *makeCertificate(const std::string &name, const char *subject, const std::string &san, EVP_PKEY *key,
                        X509 *issuer, EVP_PKEY *issuerKey, bool authority)
  {
    static std::atomic<long> serial{1};
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *subjectName = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subjectName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(subject), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subjectName);
    addExtension(cert, issuer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority) {
      addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
      addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    } else {
      addExtension(cert, issuer, NID_subject_alt_name, san.c_str());
    }
    FILE *f = nullptr;
    const bool ok = X509_sign(cert, issuerKey, EVP_sha256()) > 0 &&
                    (f = std::fopen(file(name + ".pem").c_str(), "w")) != nullptr && PEM_write_X509(f, cert) == 1;
    if (f) {
      std::fclose(f);
    }
    if (!ok) {
      X509_free(cert);
      return nullptr;
    }
    return cert;
  }

  fs::path m_Folder;
  bool m_Made = false;
};

// An HTTP reply "200 OK" with the body and its length.
inline std::string okReply(const std::string &body)
{
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The certificate a server shows, and how it answers.
struct ServerOptions
{
  std::string certificate = "server";
  bool holdOpen = false; // keep the connection after replying
  bool silent = false;   // read the request, never answer
};

// Serves canned replies over TLS on 127.0.0.1, one request per connection,
// concurrently. 'replies' maps a path (without its "?query") to the whole
// reply texts given in turn (the last one repeats); other paths get "404".
// After replying the server closes, unless 'holdOpen' (then it waits for the
// client to close); 'silent' never answers.
class TlsServer
{
public:
  using Options = ServerOptions;

  TlsServer(const Certificates &certificates, std::map<std::string, std::deque<std::string>> replies,
            Options options = Options())
      : m_Replies(std::move(replies)), m_Options(options),
        m_Acceptor(m_Io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
  {
    m_Tls.use_certificate_chain_file(certificates.file(options.certificate + ".pem"));
    m_Tls.use_private_key_file(certificates.file(options.certificate + ".key"), asio::ssl::context::pem);
    accept();
    m_Thread = std::thread([this] { m_Io.run(); });
  }
  // Files (path -> body) served with "200 OK".
  static std::map<std::string, std::deque<std::string>> files(const std::map<std::string, std::string> &bodies)
  {
    std::map<std::string, std::deque<std::string>> replies;
    for (const auto &[path, body] : bodies) {
      replies[path] = {okReply(body)};
    }
    return replies;
  }
  ~TlsServer()
  {
    m_Io.stop();
    m_Thread.join();
  }
  int port() const { return m_Acceptor.local_endpoint().port(); }
  std::string host() const { return "localhost:" + std::to_string(port()); }
  int served() const { return int(requests().size()); }
  // The requests received, whole, in order of arrival.
  std::vector<std::string> requests() const
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
  }
  int open() const { return m_Open; }
  int mostOpen() const { return m_MostOpen; }

private:
  struct Connection
  {
    Connection(TlsServer &server) : owner(server), stream(server.m_Io, server.m_Tls)
    {
      const int now = ++owner.m_Open;
      int most = owner.m_MostOpen;
      while (now > most && !owner.m_MostOpen.compare_exchange_weak(most, now)) {
      }
    }
    ~Connection() { --owner.m_Open; }
    TlsServer &owner;
    asio::ssl::stream<tcp::socket> stream;
    asio::streambuf request;
    std::string reply;
    char sink[256];
  };

  void accept()
  {
    m_Acceptor.async_accept([this](const asio::error_code &e, tcp::socket socket) {
      if (!e) {
        auto c = std::make_shared<Connection>(*this);
        c->stream.lowest_layer() = std::move(socket);
        serve(c);
      }
      accept();
    });
  }
  // Keeps the connection until the client closes it.
  static void drain(const std::shared_ptr<Connection> &c)
  {
    c->stream.async_read_some(asio::buffer(c->sink), [c](const asio::error_code &e, size_t) {
      if (!e) {
        drain(c);
      }
    });
  }
  std::string replyFor(const std::string &request)
  {
    std::string path = request.substr(0, request.find("\r\n"));
    const size_t from = path.find(' ') + 1;
    path = path.substr(from, path.find(' ', from) - from);
    path = path.substr(0, path.find('?'));
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.push_back(request);
    auto it = m_Replies.find(path);
    if (it == m_Replies.end() || it->second.empty()) {
      return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    std::string reply = it->second.front();
    if (it->second.size() > 1) {
      it->second.pop_front();
    }
    return reply;
  }
  void serve(const std::shared_ptr<Connection> &c)
  {
    c->stream.async_handshake(asio::ssl::stream_base::server, [this, c](const asio::error_code &e) {
      if (e) {
        return;
      }
      asio::async_read_until(c->stream, c->request, "\r\n\r\n", [this, c](const asio::error_code &e2, size_t n) {
        if (e2) {
          return;
        }
        const auto data = c->request.data();
        const std::string request(asio::buffers_begin(data), asio::buffers_begin(data) + std::ptrdiff_t(n));
        c->request.consume(n);
        c->reply = replyFor(request);
        if (m_Options.silent) {
          drain(c);
          return;
        }
        asio::async_write(c->stream, asio::buffer(c->reply), [this, c](const asio::error_code &, size_t) {
          if (m_Options.holdOpen) {
            drain(c);
            return;
          }
          c->stream.async_shutdown([c](const asio::error_code &) {
            asio::error_code ignored;
            c->stream.lowest_layer().close(ignored);
          });
        });
      });
    });
  }

  // Connections still pending when the context goes use the members above it.
  std::map<std::string, std::deque<std::string>> m_Replies;
  Options m_Options;
  mutable std::mutex m_Mutex;
  std::vector<std::string> m_Requests;
  std::atomic<int> m_Open{0};
  std::atomic<int> m_MostOpen{0};
  asio::ssl::context m_Tls{asio::ssl::context::tls_server};
  asio::io_context m_Io;
  tcp::acceptor m_Acceptor;
  std::thread m_Thread;
};

} // namespace tls_test
