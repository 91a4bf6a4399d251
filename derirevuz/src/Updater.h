// Updater: the release check. Compares the time stamp of this build with the
// one the product's web host gives for the latest release, and reports on the
// error stream. Time stamps are texts "Mmm dd yyyy hh:mm:ss" (20 characters,
// the day blank-padded), compared in the form "yyyy-mm-dd hh:mm:ss".
#pragma once

#include <string>

namespace Updater {

// Fetches and compares; true when the remote release is newer than this build.
bool check();
// The last 20 characters of the web host's reply, or the empty text (always
// empty when no web host is configured).
std::string fetchRemoteTimestamp();
// The comparison and report of check() for a fetched stamp.
bool checkTimestamp(const std::string &remote, const std::string &local);
// "Dec  2 2024 16:30:47" -> "2024-12-02 16:30:47"; an unknown month keeps its letters.
std::string normalizeTimestamp(const std::string &stamp);
// The compiler's date and time of this build, in the 20-character form.
std::string buildTimestamp();
// The web host (ZIZADOVI_WEB_HOST, "host" or "host:port"); empty when unset.
std::string webHost();

} // namespace Updater
