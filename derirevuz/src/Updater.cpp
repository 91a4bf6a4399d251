#include "Updater.h"

#include "Cadmo/System/Console.h"

#include <cstdlib>
#include <iostream>

namespace Updater {

namespace {

using Cadmo::System::Console::gray;
using Cadmo::System::Console::yellow;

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

std::string fetchRemoteTimestamp()
{
  // Nothing is fetched without a web host; the HTTPS request itself comes
  // with the remote interface texts, which share its client.
  return "";
}

std::string normalizeTimestamp(const std::string &stamp)
{
  static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string padded = stamp.size() >= StampLength ? stamp : stamp + std::string(StampLength - stamp.size(), ' ');
  std::string month = padded.substr(0, 3);
  for (int m = 0; m < 12; ++m) {
    if (month == months[m]) {
      month = std::string(1, char('0' + (m + 1) / 10)) + char('0' + (m + 1) % 10);
      break;
    }
  }
  std::string day = padded.substr(4, 2);
  if (day[0] == ' ') {
    day[0] = '0';
  }
  return padded.substr(7, 4) + "-" + month + "-" + day + " " + padded.substr(12, 8);
}

bool checkTimestamp(const std::string &remote, const std::string &local)
{
  if (remote.empty()) {
    std::cerr << yellow << "[Updater] cannot read remote timestamp" << std::endl << gray;
    return false;
  }
  if (remote.size() < StampLength) {
    std::cerr << yellow << "[Updater] remote timestamp has incorrect format" << std::endl << gray;
    return false;
  }
  const std::string remoteNormalized = normalizeTimestamp(remote);
  const std::string localNormalized = normalizeTimestamp(local);
  std::cerr << "[Updater] remote timestamp " << remoteNormalized << std::endl;
  std::cerr << "[Updater] local  timestamp " << localNormalized << std::endl;
  if (localNormalized < remoteNormalized) {
    std::cerr << yellow << std::endl
              << "<< New version available, please visit https://" << webHost() << "/download/ >>" << std::endl
              << std::endl
              << gray;
    return true;
  }
  return false;
}

bool check()
{
  return checkTimestamp(fetchRemoteTimestamp(), buildTimestamp());
}

} // namespace Updater
