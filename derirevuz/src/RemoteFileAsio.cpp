#include "RemoteFileAsio.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;

// One file of the current window: its connection and what came back.
struct Transfer
{
  std::string path;
  std::unique_ptr<SslStream> stream;
  std::string request;
  asio::streambuf reply;
  bool failed = false;
  bool pending = false;
};

} // namespace

struct RemoteFileAsio::Impl
{
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  std::string host;
  std::string service = "443";
  tcp::resolver::results_type endpoints;
  bool open = false;

  std::vector<std::string> queued;
  std::map<std::string, std::string> replies;
  size_t windowStart = 0;
  std::vector<std::unique_ptr<Transfer>> window;
  std::chrono::steady_clock::time_point deadline;

  Impl()
  {
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
  }

  void startStep()
  {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RemoteFileAsio::e_StepMilliseconds);
  }

  // Runs the handlers that are ready; false once nothing is pending.
  bool pending()
  {
    io.poll();
    if (io.stopped()) {
      io.restart();
    }
    const bool busy = std::any_of(window.begin(), window.end(), [](const auto &t) { return t->pending; });
    if (busy && std::chrono::steady_clock::now() > deadline) {
      // Too slow: the unfinished transfers fail.
      for (auto &t : window) {
        if (t->pending) {
          t->failed = true;
          t->pending = false;
          asio::error_code ignored;
          t->stream->lowest_layer().close(ignored);
        }
      }
      io.poll();
      io.restart();
      return false;
    }
    return busy;
  }

  template <class Start>
  void step(Start start)
  {
    startStep();
    for (auto &t : window) {
      if (!t->failed) {
        t->pending = true;
        start(*t);
      }
    }
  }
};

RemoteFileAsio::RemoteFileAsio() : m_Impl(std::make_unique<Impl>()) {}

RemoteFileAsio::~RemoteFileAsio()
{
  for (auto &t : m_Impl->window) {
    asio::error_code ignored;
    t->stream->lowest_layer().close(ignored);
  }
  m_Impl->io.poll();
}

bool RemoteFileAsio::open(const std::string &host)
{
  Impl &d = *m_Impl;
  d.open = false;
  d.host = host;
  d.service = "443";
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    d.host = host.substr(0, colon);
    d.service = host.substr(colon + 1);
  }
  if (d.host.empty()) {
    return false;
  }
  tcp::resolver resolver(d.io);
  bool done = false;
  asio::error_code error;
  resolver.async_resolve(d.host, d.service,
                         [&](const asio::error_code &e, tcp::resolver::results_type results) {
                           error = e;
                           d.endpoints = results;
                           done = true;
                         });
  d.io.run_for(std::chrono::milliseconds(e_ResolveMilliseconds));
  if (!done) {
    resolver.cancel();
    d.io.run();
  }
  d.io.restart();
  d.open = done && !error && !d.endpoints.empty();
  return d.open;
}

bool RemoteFileAsio::isOpen() const { return m_Impl->open; }

void RemoteFileAsio::queue(const std::string &path) { m_Impl->queued.push_back(path); }

void RemoteFileAsio::connect()
{
  Impl &d = *m_Impl;
  d.window.clear();
  const size_t end = std::min(d.queued.size(), d.windowStart + static_cast<size_t>(e_WindowSize));
  for (size_t i = d.windowStart; i < end; ++i) {
    auto t = std::make_unique<Transfer>();
    t->path = d.queued[i];
    t->stream = std::make_unique<SslStream>(d.io, d.tls);
    // The certificate must name the host; the host's name goes out with the handshake.
    t->stream->set_verify_callback(asio::ssl::host_name_verification(d.host));
    if (SSL_set_tlsext_host_name(t->stream->native_handle(), d.host.c_str()) != 1) {
      t->failed = true;
    }
    t->failed = t->failed || !d.open;
    d.window.push_back(std::move(t));
  }
  d.step([&d](Transfer &t) {
    asio::async_connect(t.stream->lowest_layer(), d.endpoints, [&t](const asio::error_code &e, const tcp::endpoint &) {
      t.failed = t.failed || static_cast<bool>(e);
      t.pending = false;
    });
  });
}

void RemoteFileAsio::handshake()
{
  m_Impl->step([](Transfer &t) {
    t.stream->async_handshake(asio::ssl::stream_base::client, [&t](const asio::error_code &e) {
      t.failed = t.failed || static_cast<bool>(e);
      t.pending = false;
    });
  });
}

void RemoteFileAsio::sendRequests()
{
  Impl &d = *m_Impl;
  d.step([&d, this](Transfer &t) {
    t.request = "GET " + m_BasePath + t.path + " HTTP/1.1\r\nHost: " + d.host + "\r\n\r\n";
    asio::async_write(*t.stream, asio::buffer(t.request), [&t](const asio::error_code &e, size_t) {
      t.failed = t.failed || static_cast<bool>(e);
      t.pending = false;
    });
  });
}

void RemoteFileAsio::readReplies()
{
  m_Impl->step([](Transfer &t) {
    // Until the peer closes: the end of the stream (or a TLS close without
    // notification) ends a complete reply.
    asio::async_read(*t.stream, t.reply, [&t](const asio::error_code &e, size_t) {
      const bool end = e == asio::error::eof || e == asio::ssl::error::stream_truncated;
      t.failed = t.failed || (e && !end);
      t.pending = false;
    });
  });
}

bool RemoteFileAsio::poll() { return m_Impl->pending(); }

void RemoteFileAsio::close()
{
  Impl &d = *m_Impl;
  for (auto &t : d.window) {
    if (!t->failed) {
      const auto data = t->reply.data();
      d.replies[t->path] = std::string(asio::buffers_begin(data), asio::buffers_end(data));
    }
    asio::error_code ignored;
    t->stream->lowest_layer().close(ignored);
  }
  d.io.poll();
  d.io.restart();
  d.window.clear();
  d.windowStart = std::min(d.queued.size(), d.windowStart + static_cast<size_t>(e_WindowSize));
}

bool RemoteFileAsio::allDone() const { return m_Impl->windowStart >= m_Impl->queued.size(); }

std::string RemoteFileAsio::replyBody(const std::string &reply)
{
  if (reply.find("HTTP/1.1 200 OK") == std::string::npos) {
    return std::string();
  }
  const std::string field = "Content-Length:";
  size_t at = std::string::npos;
  // The field name is case-insensitive.
  for (size_t i = 0; i + field.size() <= reply.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < field.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(reply[i + k])) ==
             std::tolower(static_cast<unsigned char>(field[k]));
    }
    if (same) {
      at = i + field.size();
      break;
    }
    if (reply.compare(i, 4, "\r\n\r\n") == 0) {
      break;
    }
  }
  if (at == std::string::npos) {
    return std::string();
  }
  size_t length = 0;
  try {
    length = static_cast<size_t>(std::stoul(reply.substr(at, 32)));
  } catch (const std::logic_error &) {
    return std::string();
  }
  length = std::min(length, reply.size());
  std::string body = reply.substr(reply.size() - length);
  std::string text;
  text.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      continue;
    }
    text += body[i];
  }
  return text;
}

std::string RemoteFileAsio::get(const std::string &path) const
{
  auto it = m_Impl->replies.find(path);
  return it == m_Impl->replies.end() ? std::string() : replyBody(it->second);
}
