// The release check: time-stamp normalising, the comparison and its report,
// the build's own stamp, the check without a web host and against a local
// TLS server.
#include "Updater.h"

#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <regex>
#include <string>

// Stamps in the compiler's form are rewritten so that plain text order is time order, which the
// comparison tests further down rely on: they pass raw stamps in and expect the normalised ones in
// the report. The same kind of stamp later travels through a local TLS server, found by way of
// ZIZADOVI_WEB_HOST.
TEST(Updater, NormalizeTurnsMonthAndPaddedDayIntoSortableText)
{
  // The twelve months each have a row. A blank-padded day gets a zero, so "Dec  2 2024" becomes
  // "2024-12-02"; an unknown month name is kept in the month's place instead of being refused.
  const struct
  {
    const char *stamp, *normalized;
  } cases[] = {
    {"Dec  2 2024 16:30:47", "2024-12-02 16:30:47"}, {"Dec 20 2024 10:00:00", "2024-12-20 10:00:00"},
    {"Jan  1 2025 00:00:00", "2025-01-01 00:00:00"}, {"Feb 28 2023 23:59:59", "2023-02-28 23:59:59"},
    {"Mar 10 2020 01:02:03", "2020-03-10 01:02:03"}, {"Apr 30 2021 12:00:00", "2021-04-30 12:00:00"},
    {"May  5 2022 05:05:05", "2022-05-05 05:05:05"}, {"Jun 15 2019 15:15:15", "2019-06-15 15:15:15"},
    {"Jul  4 2018 07:04:00", "2018-07-04 07:04:00"}, {"Aug 31 2017 08:31:00", "2017-08-31 08:31:00"},
    {"Sep  9 2016 09:09:09", "2016-09-09 09:09:09"}, {"Oct 31 2015 10:31:00", "2015-10-31 10:31:00"},
    {"Nov 11 2014 11:11:11", "2014-11-11 11:11:11"}, {"Xyz 20 2024 10:00:00", "2024-Xyz-20 10:00:00"},
    {"Jan  5 2025 01:02:03", "2025-01-05 01:02:03"}, {"Xyz  5 2025 01:02:03", "2025-Xyz-05 01:02:03"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Updater::normalizeTimestamp(c.stamp), c.normalized) << c.stamp;
  }
  // A short text is padded, never read past its end.
  EXPECT_EQ(Updater::normalizeTimestamp("Dec").size(), 19u);
}

TEST(Updater, BuildTimestampHasTheCompilersForm)
{
  const std::string stamp = Updater::buildTimestamp();
  // Three characters for the month, two for the day, four for the year, eight for the time and
  // three blanks between them make 20.
  EXPECT_EQ(stamp.size(), 20u);
  // The day's first place may be a blank but not a zero, so "Dec 02 2024" would not match.
  EXPECT_TRUE(std::regex_match(stamp, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                                                 "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
    << stamp;
}

TEST(Updater, ANewerReleaseIsAnnouncedAndAnOlderOrEqualOneIsNot)
{
  ::setenv("ZIZADOVI_WEB_HOST", "updates.example:8443", 1);
  // The local stamp is 2024-12-02 16:30:47 in each row. November 30 is the row that needs
  // normalising: as raw text "Nov" sorts after "Dec", while "2024-11-30" sorts before
  // "2024-12-02". An equal stamp is not newer; one second more is.
  const struct
  {
    const char *remote;
    bool newer;
  } cases[] = {
    {"Dec 20 2024 10:00:00", true},
    {"Dec  2 2024 16:30:47", false},
    {"Nov 30 2024 23:00:00", false},
    {"Dec  2 2024 16:30:48", true},
    {"Xyz 20 2024 10:00:00", true}, // letters sort after every digit
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    const bool result = Updater::checkTimestamp(c.remote, "Dec  2 2024 16:30:47");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.newer) << c.remote;
    // Both stamps are reported whatever the outcome, the remote one first.
    std::string expected = "[Updater] remote timestamp " + Updater::normalizeTimestamp(c.remote) +
                           "\n[Updater] local  timestamp 2024-12-02 16:30:47\n";
    // The link is built from the host in the environment, port included.
    if (c.newer) {
      expected += "\n<< New version available, please visit https://updates.example:8443/download/ >>\n\n";
    }
    // Comparing the whole output also proves that no announcement is printed for the rows that are
    // not newer.
    EXPECT_EQ(out, expected) << c.remote;
  }
  ::unsetenv("ZIZADOVI_WEB_HOST");
}

TEST(Updater, AnEmptyOrShortReplyIsReportedAndCountsAsNoNewRelease)
{
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Updater::checkTimestamp("", "Dec  2 2024 16:30:47"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] cannot read remote timestamp\n");
  ::testing::internal::CaptureStderr();
  // These 11 characters hold a later date than the local stamp, but without the time the text is
  // refused before it can count as newer.
  EXPECT_FALSE(Updater::checkTimestamp("Dec 20 2024", "Dec  2 2024 16:30:47"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] remote timestamp has incorrect format\n");
}

TEST(Updater, WithoutAWebHostNothingIsFetched)
{
  ::unsetenv("ZIZADOVI_WEB_HOST");
  EXPECT_EQ(Updater::webHost(), "");
  // The fetch reports a missing host as an empty text, so the check below ends in the same message
  // as an empty reply.
  EXPECT_EQ(Updater::fetchRemoteTimestamp(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Updater::check());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] cannot read remote timestamp\n");
}

namespace {

// A web host on 127.0.0.1 whose certificate authority is the one trusted.
class UpdaterServerTest : public ::testing::Test
{
protected:
  // The keys and certificates are made once and shared by the tests of this fixture. Deleting the
  // object also removes its scratch folder, so the server tests must be finished by then.
  static void SetUpTestSuite() { s_Certificates = new tls_test::Certificates(); }
  static void TearDownTestSuite()
  {
    delete s_Certificates;
    s_Certificates = nullptr;
  }
  void SetUp() override
  {
    // A failed assertion here skips the test body, which would otherwise start a server on missing
    // files.
    ASSERT_TRUE(s_Certificates->made());
    ::setenv("SSL_CERT_FILE", s_Certificates->file("ca.pem").c_str(), 1);
  }
  // The host is dropped here and not in checkAgainst, because a test may still read it from the
  // environment to build its expected text.
  void TearDown() override { ::unsetenv("ZIZADOVI_WEB_HOST"); }

  // Runs the check against a server answering 'reply'; its output.
  static std::string checkAgainst(const std::string &reply, bool &result, tls_test::ServerOptions options = {},
                                  std::vector<std::string> *requests = nullptr, int timeout = 2000)
  {
    // The server takes a free port when constructed, so its host text can only be put in the
    // environment afterwards. Other paths than this one would get a 404.
    tls_test::TlsServer server(*s_Certificates, {{"/assets/other/timestamp.php", {reply}}}, options);
    ::setenv("ZIZADOVI_WEB_HOST", server.host().c_str(), 1);
    ::testing::internal::CaptureStderr();
    result = Updater::check(timeout);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The log must be copied out now, as the server is gone once this function returns.
    if (requests != nullptr) {
      *requests = server.requests();
    }
    return out;
  }

  static tls_test::Certificates *s_Certificates;
};
tls_test::Certificates *UpdaterServerTest::s_Certificates = nullptr;

} // namespace

TEST_F(UpdaterServerTest, ALaterRemoteStampIsAnnouncedWithTheWebHostsDownloadPage)
{
  bool result = false;
  std::vector<std::string> requests;
  const std::string out = checkAgainst(tls_test::okReply("Dec 31 2099 23:59:59"), result, {}, &requests);
  EXPECT_TRUE(result);
  const std::string host = std::getenv("ZIZADOVI_WEB_HOST");
  EXPECT_EQ(out, "[Updater] remote timestamp 2099-12-31 23:59:59\n[Updater] local  timestamp " +
                     Updater::normalizeTimestamp(Updater::buildTimestamp()) +
                     "\n\n<< New version available, please visit https://" + host + "/download/ >>\n\n");
  ASSERT_EQ(requests.size(), 1u);
  // The request carries a number in its query; the server cuts the path at the '?', so the canned
  // reply is found whatever the number is.
  const std::string begin = "GET /assets/other/timestamp.php?r='";
  const std::string end = "' HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  const std::string &request = requests[0];
  // Strictly greater leaves at least one character for the number, and keeps the length
  // subtraction below from wrapping round.
  ASSERT_GT(request.size(), begin.size() + end.size());
  EXPECT_EQ(request.substr(0, begin.size()), begin);
  EXPECT_EQ(request.substr(request.size() - end.size()), end);
  const std::string number = request.substr(begin.size(), request.size() - begin.size() - end.size());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
}

TEST_F(UpdaterServerTest, AnOlderOrEqualStampIsNoNews)
{
  for (const std::string &stamp : {std::string("Jan  1 2000 00:00:00"), Updater::buildTimestamp()}) {
    // Starting from true shows that the false comes from the check itself.
    bool result = true;
    const std::string out = checkAgainst(tls_test::okReply(stamp), result);
    EXPECT_FALSE(result) << stamp;
    EXPECT_EQ(out.find("New version"), std::string::npos) << out;
    // An unreadable reply would give false as well; the report at position 0 proves that the stamp
    // did arrive and was compared.
    EXPECT_EQ(out.find("[Updater] remote timestamp " + Updater::normalizeTimestamp(stamp) + "\n"), 0u) << out;
  }
}

TEST_F(UpdaterServerTest, AFailedOrOversizedReplyCannotBeRead)
{
  // Both replies carry a stamp that would be announced if it were read. The first fails by its
  // status alone; the second body is 20 bytes over the limit, with the stamp behind the padding.
  const std::string refused[] = {
    "HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n\r\nDec 31 2099 23:59:59",
    tls_test::okReply(std::string(Updater::e_MaxReplyBytes, ' ') + "Dec 31 2099 23:59:59"),
  };
  for (const std::string &reply : refused) {
    bool result = true;
    EXPECT_EQ(checkAgainst(reply, result), "[Updater] cannot read remote timestamp\n");
    EXPECT_FALSE(result);
  }
}

TEST_F(UpdaterServerTest, ARefusedCertificateSendsNoRequest)
{
  tls_test::ServerOptions options;
  // This certificate is signed by the trusted authority but names "other.test", while the client
  // connects to "localhost", so only the name can be the reason to refuse it.
  options.certificate = "other";
  bool result = true;
  std::vector<std::string> requests;
  EXPECT_EQ(checkAgainst(tls_test::okReply("Dec 31 2099 23:59:59"), result, options, &requests),
            "[Updater] cannot read remote timestamp\n");
  EXPECT_FALSE(result);
  // The server logs a request once the handshake is done and the header is complete, so an empty
  // log means that none got through.
  EXPECT_TRUE(requests.empty());
}

// The reply is complete and gives its length, yet the client goes on reading until its time is up,
// here 300 milliseconds. What arrived before then is still used, so the result is true.
TEST_F(UpdaterServerTest, AReplyOnAConnectionKeptOpenCountsOnceTheReadTimesOut)
{
  tls_test::ServerOptions options;
  options.holdOpen = true;
  bool result = false;
  const auto start = std::chrono::steady_clock::now();
  checkAgainst(tls_test::okReply("Dec 31 2099 23:59:59"), result, options, nullptr, 300);
  EXPECT_TRUE(result);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
