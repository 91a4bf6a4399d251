#include "RemoteFileAsio.h"

#include "WebHostTls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace {

using asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;
using Clock = std::chrono::steady_clock;

// One queued file: its connection and what came back.
struct Packet
{
  std::string path;
  bool readStarted = false;
  std::unique_ptr<SslStream> stream;
  std::string request;
  std::string reply;
  std::array<char, 16384> chunk;
  asio::error_code error;
  size_t bytes = 0;
  bool pending = false;  // an operation of the current phase is in flight
  bool tooLong = false;  // the reply passed the size limit
  bool timedOut = false; // a phase ran out of time
};

// Position just past "Content-Length: " followed by a digit, the first such
// place in 'text'; npos when there is none. A plain scan: the reply comes from
// the network and may be long.
size_t lengthField(const std::string &text)
{
  static const std::string field = "Content-Length: ";
  for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
    const size_t digits = at + field.size();
    if (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      return digits;
    }
  }
  return std::string::npos;
}

// The decimal number at 'at'; false when it is larger than 'limit'.
bool readLength(const std::string &text, size_t at, size_t limit, size_t &length)
{
  length = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    length = length * 10 + size_t(text[at] - '0');
    if (length > limit) {
      return false;
    }
  }
  return true;
}

} // namespace

struct RemoteFileAsio::Impl
{
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  tcp::endpoint address;
  std::string host; // as given: the "Host" line
  std::string name; // resolved, verified and sent as SNI
  bool open = false;
  std::vector<std::unique_ptr<Packet>> packets; // handlers hold references: kept until open or the end
  size_t windowStart = 0;
  int resolveMilliseconds;
  std::chrono::milliseconds phaseTime;
  size_t windowSize;
  Clock::time_point deadline;

  Impl(int resolve, int phase, int window)
      : resolveMilliseconds(resolve), phaseTime(phase), windowSize(size_t(std::max(window, 1)))
  {
    WebHostTls::configure(tls);
  }

  size_t windowEnd() const { return std::min(packets.size(), windowStart + windowSize); }

  // Starts one operation on every packet of the window whose error is clear.
  template <class Start>
  void phase(Start start)
  {
    if (!open) {
      return;
    }
    deadline = Clock::now() + phaseTime;
    for (size_t i = windowStart; i < windowEnd(); ++i) {
      Packet &p = *packets[i];
      if (!p.error) {
        p.pending = true;
        start(p);
      }
    }
  }

  bool busy() const
  {
    for (size_t i = windowStart; i < windowEnd(); ++i) {
      if (packets[i]->pending) {
        return true;
      }
    }
    return false;
  }

  // Packets still in flight at the deadline are closed and fail.
  void expire()
  {
    for (size_t i = windowStart; i < windowEnd(); ++i) {
      Packet &p = *packets[i];
      if (p.pending) {
        p.timedOut = true;
        asio::error_code ignored;
        p.stream->lowest_layer().close(ignored);
      }
    }
    // The aborted handlers run now (closing makes them ready).
    io.restart();
    io.poll();
    for (size_t i = windowStart; i < windowEnd(); ++i) {
      packets[i]->pending = false;
    }
  }

  void closeAll()
  {
    for (auto &p : packets) {
      asio::error_code ignored;
      p->stream->lowest_layer().close(ignored);
    }
    io.restart();
    io.poll();
    io.restart();
  }

  // Appends to the reply until it is complete, the peer closes or it fails.
  void read(Packet &p)
  {
    p.stream->async_read_some(asio::buffer(p.chunk), [&p, this](const asio::error_code &e, size_t n) {
      p.bytes += n;
      if (p.reply.size() + n > RemoteFileAsio::e_MaxReplyBytes) {
        p.tooLong = true;
        p.reply.clear();
        p.error = asio::error::message_size;
        p.pending = false;
        return;
      }
      p.reply.append(p.chunk.data(), n);
      if (e) {
        p.error = e;
        p.pending = false;
      } else if (RemoteFileAsio::replyComplete(p.reply)) {
        p.pending = false; // a keep-alive server would never close
      } else {
        read(p);
      }
    });
  }
};

RemoteFileAsio::RemoteFileAsio(int resolveMilliseconds, int phaseMilliseconds, int windowSize)
    : m_Impl(std::make_unique<Impl>(resolveMilliseconds, phaseMilliseconds, windowSize))
{
}

RemoteFileAsio::~RemoteFileAsio() { m_Impl->closeAll(); }

bool RemoteFileAsio::open(const std::string &host)
{
  Impl &d = *m_Impl;
  d.closeAll();
  d.packets.clear();
  d.windowStart = 0;
  d.open = false;
  d.host = host;
  const WebHostTls::Address address = WebHostTls::split(host);
  d.name = address.name;
  if (d.name.empty()) {
    return false;
  }
  // A late answer of the lookup thread may still run in a later poll: it
  // writes into a result of its own.
  struct Lookup
  {
    bool done = false;
    asio::error_code error;
    tcp::resolver::results_type results;
  };
  auto lookup = std::make_shared<Lookup>();
  tcp::resolver resolver(d.io);
  resolver.async_resolve(d.name, address.service, tcp::resolver::address_configured,
                         [lookup](const asio::error_code &e, tcp::resolver::results_type r) {
                           lookup->error = e;
                           lookup->results = std::move(r);
                           lookup->done = true;
                         });
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(d.resolveMilliseconds);
  while (!lookup->done && Clock::now() < end) {
    d.io.run_one_until(end);
    if (d.io.stopped()) {
      d.io.restart();
    }
  }
  if (!lookup->done) {
    resolver.cancel();
  }
  d.io.restart();
  d.open = lookup->done && !lookup->error && !lookup->results.empty();
  if (d.open) {
    d.address = lookup->results.begin()->endpoint();
  }
  return d.open;
}

bool RemoteFileAsio::isOpen() const { return m_Impl->open; }

void RemoteFileAsio::queue(const std::string &path)
{
  Impl &d = *m_Impl;
  if (!d.open) {
    return;
  }
  auto p = std::make_unique<Packet>();
  p->path = path;
  p->stream = std::make_unique<SslStream>(d.io, d.tls);
  if (!WebHostTls::prepare(*p->stream, d.name)) {
    p->error = asio::error::invalid_argument;
  }
  d.packets.push_back(std::move(p));
}

void RemoteFileAsio::connect()
{
  Impl &d = *m_Impl;
  d.phase([&d](Packet &p) {
    p.stream->lowest_layer().async_connect(d.address, [&p](const asio::error_code &e) {
      p.error = e;
      p.pending = false;
    });
  });
}

void RemoteFileAsio::handshake()
{
  m_Impl->phase([](Packet &p) {
    p.stream->async_handshake(asio::ssl::stream_base::client, [&p](const asio::error_code &e) {
      p.error = e;
      p.pending = false;
    });
  });
}

void RemoteFileAsio::sendRequests()
{
  Impl &d = *m_Impl;
  d.phase([&d, this](Packet &p) {
    p.request = "GET " + m_BasePath + p.path + " HTTP/1.1\r\nHost: " + d.host + "\r\n\r\n";
    p.bytes = 0;
    asio::async_write(*p.stream, asio::buffer(p.request), [&p](const asio::error_code &e, size_t n) {
      p.error = e;
      p.bytes = n;
      p.pending = false;
    });
  });
}

void RemoteFileAsio::readReplies()
{
  Impl &d = *m_Impl;
  if (!d.open) {
    return;
  }
  d.deadline = Clock::now() + d.phaseTime;
  for (size_t i = d.windowStart; i < d.windowEnd(); ++i) {
    Packet &p = *d.packets[i];
    if (!p.error) {
      p.bytes = 0;
      p.pending = true;
      p.readStarted = true;
      d.read(p);
    }
  }
}

bool RemoteFileAsio::poll()
{
  Impl &d = *m_Impl;
  if (!d.open) {
    return false;
  }
  d.io.poll();
  if (d.io.stopped()) {
    d.io.restart();
  }
  if (!d.busy()) {
    return false;
  }
  if (Clock::now() >= d.deadline) {
    d.expire();
    return false;
  }
  return true;
}

void RemoteFileAsio::close()
{
  Impl &d = *m_Impl;
  if (!d.open) {
    return;
  }
  for (size_t i = d.windowStart; i < d.windowEnd(); ++i) {
    Packet &p = *d.packets[i];
    asio::error_code ignored;
    p.stream->lowest_layer().close(ignored);
  }
  d.io.restart();
  d.io.poll();
  d.io.restart();
  for (size_t i = d.windowStart; i < d.windowEnd(); ++i) {
    d.packets[i]->pending = false;
  }
  d.windowStart = d.windowEnd();
}

bool RemoteFileAsio::allDone() const { return m_Impl->windowStart >= m_Impl->packets.size(); }

bool RemoteFileAsio::replyComplete(const std::string &reply)
{
  const size_t header = reply.find("\r\n\r\n");
  if (header == std::string::npos) {
    return false;
  }
  const size_t at = lengthField(reply.substr(0, header + 2));
  if (at == std::string::npos) {
    return false; // read until the peer closes
  }
  size_t length = 0;
  return readLength(reply, at, reply.size(), length) && reply.size() - (header + 4) >= length;
}

std::string RemoteFileAsio::replyBody(const std::string &reply)
{
  if (reply.size() <= 14 || reply.find("HTTP/1.1 200 OK") == std::string::npos) {
    return std::string();
  }
  const size_t at = lengthField(reply);
  size_t length = 0;
  if (at == std::string::npos || !readLength(reply, at, reply.size(), length)) {
    return std::string(); // no length, or one past the reply
  }
  const std::string body = reply.substr(reply.size() - length);
  std::string text;
  text.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      continue;
    }
    text += body[i];
  }
  return WebHostTls::validUtf8(text) ? text : std::string();
}

std::string RemoteFileAsio::get(const std::string &path) const
{
  for (const auto &p : m_Impl->packets) {
    if (p->path != path) {
      continue;
    }
    const asio::error_code &e = p->error;
    const bool ended = !e || e == asio::error::eof || e == asio::ssl::error::stream_truncated;
    if (!p->readStarted || p->timedOut || p->tooLong || !ended) {
      return std::string();
    }
    return replyBody(p->reply);
  }
  return std::string();
}
