/*
 * Fetches a time stamp over TLS from the configured web host and compares it with the time this
 * program was compiled. The fetch is written with asynchronous calls, but each one is started and
 * then waited for on the calling thread, so the steps run strictly one after another and each has
 * its own time limit. Failures on the way become an empty text, which the comparison reports as an
 * unreadable stamp. Both stamps are brought into a year-first form before they are compared as
 * plain text.
 */
#include "Updater.h"

#include "WebHostTls.h"

#include "Cadmo/System/Console.h"

#include <array>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

namespace Updater {

namespace {

using Cadmo::System::Console::gray;
using Cadmo::System::Console::yellow;

// Eleven characters of date, one blank and eight of time: 11 + 1 + 8 = 20.
constexpr size_t StampLength = 20;

} // namespace

std::string buildTimestamp()
{
  return __DATE__ " " __TIME__;
}

std::string webHost()
{
  const char *host = std::getenv("ZIZADOVI_WEB_HOST");
  return host != nullptr ? host : "";
}

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Runs the context until 'done' or the time-out; false on time-out.
bool wait(asio::io_context &io, const bool &done, std::chrono::milliseconds timeout)
{
  // The handlers run inside this loop on the calling thread, which is why a plain bool passed by
  // reference is enough to see them finish.
  const Clock::time_point end = Clock::now() + timeout;
  io.restart();
  while (!done && Clock::now() < end) {
    io.run_one_until(end);
    // A context that runs out of work stops itself and would return at once from further runs
    // until it is restarted.
    if (io.stopped()) {
      io.restart();
    }
  }
  return done;
}

// Resolves, connects, shakes hands, sends and reads in that order. The handlers refer to local
// variables, so the context must not be run again once a failed step has returned; its destructor
// drops pending handlers without calling them.
std::string fetch(const std::string &host, std::chrono::milliseconds timeout)
{
  const WebHostTls::Address address = WebHostTls::split(host);
  if (address.name.empty()) {
    return "";
  }
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  WebHostTls::configure(tls);

  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;
  asio::error_code error;
  bool done = false;
  resolver.async_resolve(address.name, address.service, tcp::resolver::address_configured,
                         [&](const asio::error_code &e, tcp::resolver::results_type r) {
                           error = e;
                           endpoints = std::move(r);
                           done = true;
                         });
  if (!wait(io, done, timeout) || error || endpoints.empty()) {
    resolver.cancel();
    return "";
  }

  asio::ssl::stream<tcp::socket> stream(io, tls);
  if (!WebHostTls::prepare(stream, address.name)) {
    return "";
  }
  done = false;
  // The first resolved address is the one tried; there is no second attempt with the others.
  stream.lowest_layer().async_connect(endpoints.begin()->endpoint(), [&](const asio::error_code &e) {
    error = e;
    done = true;
  });
  if (!wait(io, done, timeout) || error) {
    return "";
  }
  stream.lowest_layer().set_option(tcp::no_delay(true));

  done = false;
  stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code &e) {
    error = e;
    done = true;
  });
  if (!wait(io, done, timeout) || error) {
    return "";
  }

  std::random_device seed;
  // The random number makes the query differ from one request to the next. The Host line repeats
  // the configured text, including a port if it has one.
  const std::string request = "GET /assets/other/timestamp.php?r='" +
                              std::to_string(std::uniform_int_distribution<int>(0, 0x7fffffff)(seed)) +
                              "' HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  done = false;
  asio::async_write(stream, asio::buffer(request), [&](const asio::error_code &e, size_t) {
    error = e;
    done = true;
  });
  if (!wait(io, done, timeout) || error) {
    return "";
  }

  // Until the server closes or the time is over; what arrived by then counts.
  std::string reply;
  std::array<char, 4096> chunk;
  bool tooLong = false;
  bool ended = false;
  // The function refers to itself and to the buffers by reference, so they all have to outlive the
  // last pending read. Each handler starts the next read from the event loop, so the call stack
  // does not grow with the reply.
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](const asio::error_code &e, size_t n) {
      // Tested before appending, so the reply cannot grow beyond the limit.
      if (reply.size() + n > e_MaxReplyBytes) {
        tooLong = true;
        ended = true;
        return;
      }
      // Appended before the error is looked at, since the last bytes may arrive together with the
      // end of the stream.
      reply.append(chunk.data(), n);
      if (e) {
        ended = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  // The result is ignored on purpose: running out of time is no failure here, as the stamp may
  // already have arrived.
  wait(io, ended, timeout);
  asio::error_code ignored;
  // Closing cancels a read that is still waiting; its handler then runs in the poll below.
  stream.lowest_layer().close(ignored);
  // The aborted read runs before 'reply' goes.
  io.restart();
  io.poll();

  if (tooLong || reply.size() < StampLength || reply.find("HTTP/1.1 200 OK") == std::string::npos) {
    return "";
  }
  // The headers are not parsed, so the body has to end exactly with the stamp.
  return reply.substr(reply.size() - StampLength);
}

} // namespace

namespace {

// Turns system errors, which include those thrown by asio, into a report line and an empty result;
// exceptions of other kinds pass through.
std::string fetchReporting(int timeoutMilliseconds, std::ostream &report)
{
  const std::string host = webHost();
  if (host.empty()) {
    return "";
  }
  try {
    return fetch(host, std::chrono::milliseconds(timeoutMilliseconds));
  } catch (const std::system_error &e) {
    const std::string what = e.what();
    report << "[Update] " << (what.empty() ? "Unknown exception" : what) << std::endl;
  }
  return "";
}

} // namespace

std::string fetchRemoteTimestamp(int timeoutMilliseconds)
{
  return fetchReporting(timeoutMilliseconds, std::cerr);
}

std::string normalizeTimestamp(const std::string &stamp)
{
  static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Padding to full length keeps the substr calls below inside the text, as a start beyond the end
  // would throw.
  const std::string padded = stamp.size() >= StampLength ? stamp : stamp + std::string(StampLength - stamp.size(), ' ');
  std::string month = padded.substr(0, 3);
  for (int m = 0; m < 12; ++m) {
    if (month == months[m]) {
      // Two digits are needed for the text comparison: index 1 gives "02" and index 11 gives "12".
      month = std::string(1, char('0' + (m + 1) / 10)) + char('0' + (m + 1) % 10);
      break;
    }
  }
  std::string day = padded.substr(4, 2);
  if (day[0] == ' ') {
    day[0] = '0';
  }
  // The fixed columns are month 0 to 2, day 4 to 5, year 7 to 10 and time 12 to 19.
  return padded.substr(7, 4) + "-" + month + "-" + day + " " + padded.substr(12, 8);
}

bool checkTimestamp(const std::string &remote, const std::string &local, std::ostream &report)
{
  if (remote.empty()) {
    report << yellow << "[Updater] cannot read remote timestamp" << std::endl << gray;
    return false;
  }
  if (remote.size() < StampLength) {
    report << yellow << "[Updater] remote timestamp has incorrect format" << std::endl << gray;
    return false;
  }
  const std::string remoteNormalized = normalizeTimestamp(remote);
  const std::string localNormalized = normalizeTimestamp(local);
  report << "[Updater] remote timestamp " << remoteNormalized << std::endl;
  report << "[Updater] local  timestamp " << localNormalized << std::endl;
  // With the largest unit first and fixed widths, text order is time order: "2024-12-02 16:30:47"
  // sorts before "2024-12-10 08:00:00". Equal stamps count as up to date.
  if (localNormalized < remoteNormalized) {
    report << yellow << std::endl
           << "<< New version available, please visit https://" << webHost() << "/download/ >>" << std::endl
           << std::endl
           << gray;
    return true;
  }
  return false;
}

bool check(int timeoutMilliseconds, std::ostream &report)
{
  return checkTimestamp(fetchReporting(timeoutMilliseconds, report), buildTimestamp(), report);
}

bool checkTimestamp(const std::string &remote, const std::string &local)
{
  return checkTimestamp(remote, local, std::cerr);
}

bool check(int timeoutMilliseconds)
{
  return check(timeoutMilliseconds, std::cerr);
}

} // namespace Updater
