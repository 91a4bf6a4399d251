// A local TLS server for the tests of the HTTPS source: a certificate
// authority and a certificate for "localhost" that it signs (made with the
// openssl command), and a server on 127.0.0.1 serving text files.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace tls_test {

namespace fs = std::filesystem;
using asio::ip::tcp;

// A certificate authority and a certificate for "localhost" signed by it.
class Certificates
{
public:
  Certificates()
  {
    m_Folder = fs::absolute("scratch_tls_" + std::to_string(::getpid()));
    fs::create_directories(m_Folder);
    const std::string f = m_Folder.string() + "/";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(f + "ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
    const std::string commands =
        "openssl req -x509" + key + " -keyout " + f + "ca.key -out " + f + "ca.pem -days 2 -subj /CN=TestCA" +
        " && openssl req" + key + " -keyout " + f + "server.key -out " + f + "server.csr -subj /CN=localhost" +
        " && openssl x509 -req -in " + f + "server.csr -CA " + f + "ca.pem -CAkey " + f + "ca.key -CAcreateserial -out " +
        f + "server.pem -days 2 -extfile " + f + "ext.cnf";
    m_Made = std::system(("(" + commands + ") > /dev/null 2>&1").c_str()) == 0;
  }
  ~Certificates()
  {
    std::error_code ec;
    fs::remove_all(m_Folder, ec);
  }
  bool made() const { return m_Made; }
  std::string file(const std::string &name) const { return (m_Folder / name).string(); }

private:
  fs::path m_Folder;
  bool m_Made = false;
};

// Serves 'files' (path -> body) over TLS on 127.0.0.1, each request on its own
// connection, concurrently; other paths get "404 Not Found".
class TlsServer
{
public:
  TlsServer(const Certificates &certificates, std::map<std::string, std::string> files)
      : m_Files(std::move(files)), m_Acceptor(m_Io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
  {
    m_Tls.use_certificate_chain_file(certificates.file("server.pem"));
    m_Tls.use_private_key_file(certificates.file("server.key"), asio::ssl::context::pem);
    accept();
    m_Thread = std::thread([this] { m_Io.run(); });
  }
  ~TlsServer()
  {
    m_Io.stop();
    m_Thread.join();
  }
  int port() const { return m_Acceptor.local_endpoint().port(); }
  int served() const { return m_Served; }

private:
  struct Connection
  {
    explicit Connection(asio::io_context &io, asio::ssl::context &tls) : stream(io, tls) {}
    asio::ssl::stream<tcp::socket> stream;
    asio::streambuf request;
    std::string reply;
  };

  void accept()
  {
    auto c = std::make_shared<Connection>(m_Io, m_Tls);
    m_Acceptor.async_accept(c->stream.lowest_layer(), [this, c](const asio::error_code &e) {
      if (!e) {
        serve(c);
      }
      accept();
    });
  }
  void serve(const std::shared_ptr<Connection> &c)
  {
    c->stream.async_handshake(asio::ssl::stream_base::server, [this, c](const asio::error_code &e) {
      if (e) {
        return;
      }
      asio::async_read_until(c->stream, c->request, "\r\n\r\n", [this, c](const asio::error_code &e2, size_t) {
        if (e2) {
          return;
        }
        std::istream in(&c->request);
        std::string method, path;
        in >> method >> path;
        auto it = m_Files.find(path);
        if (it == m_Files.end()) {
          c->reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        } else {
          c->reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(it->second.size()) + "\r\n\r\n" + it->second;
        }
        ++m_Served;
        asio::async_write(c->stream, asio::buffer(c->reply), [c](const asio::error_code &, size_t) {
          c->stream.async_shutdown([c](const asio::error_code &) {
            asio::error_code ignored;
            c->stream.lowest_layer().close(ignored);
          });
        });
      });
    });
  }

  std::map<std::string, std::string> m_Files;
  asio::io_context m_Io;
  asio::ssl::context m_Tls{asio::ssl::context::tls_server};
  tcp::acceptor m_Acceptor;
  std::thread m_Thread;
  std::atomic<int> m_Served{0};
};

} // namespace tls_test
