// Updater: the release check. Compares the time stamp of this build with the
// one the product's web host gives for the latest release, and reports on the
// error stream. Time stamps are texts "Mmm dd yyyy hh:mm:ss" (20 characters,
// the day blank-padded), compared in the form "yyyy-mm-dd hh:mm:ss".
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace Updater {

// Each waiting step of the fetch (resolving, connecting, the handshake, the
// reply) is bounded by this many milliseconds.
constexpr int e_TimeoutMilliseconds = 10000;
// A reply longer than this (in bytes) is not read as a time stamp.
constexpr size_t e_MaxReplyBytes = 64 * 1024;

// Fetches and compares; true when the remote release is newer than this build.
// The report goes to the error stream.
bool check(int timeoutMilliseconds = e_TimeoutMilliseconds);
// The same with the report written to 'report'.
bool check(int timeoutMilliseconds, std::ostream &report);
// The last 20 characters of the web host's "200 OK" reply to
// "GET /assets/other/timestamp.php?r='<n>'", read until the server closes or
// the time-out ends; the empty text on any failure (always empty when no web
// host is configured: then nothing is opened).
std::string fetchRemoteTimestamp(int timeoutMilliseconds = e_TimeoutMilliseconds);
// The comparison and report of check() for a fetched stamp.
bool checkTimestamp(const std::string &remote, const std::string &local);
bool checkTimestamp(const std::string &remote, const std::string &local, std::ostream &report);
// "Dec  2 2024 16:30:47" -> "2024-12-02 16:30:47"; an unknown month keeps its letters.
std::string normalizeTimestamp(const std::string &stamp);
// The compiler's date and time of this build, in the 20-character form.
std::string buildTimestamp();
// The web host (ZIZADOVI_WEB_HOST, "host" or "host:port"); empty when unset.
std::string webHost();

} // namespace Updater
