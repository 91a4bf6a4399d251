// The HTTPS source of text files against a local TLS server on 127.0.0.1 whose
// certificate is signed by a certificate authority the test makes (OpenSSL's
// SSL_CERT_FILE points at it): windows of 50 files, the request, the reading
// of replies, refused certificates, and time-outs.
#include "RemoteFileAsio.h"
#include "RemoteFileLocal.h"

#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using tls_test::Certificates;
using tls_test::okReply;
using tls_test::TlsServer;

namespace {

using Clock = std::chrono::steady_clock;

// Runs one phase to its end: poll() returns true while work is left and false when the phase is
// over. On a closed source it returns false at once, so the loop also ends there.
void drain(RemoteFile &remote)
{
  while (remote.poll()) {
  }
}

// One window, stepped as the description loader does.
void fetchWindow(RemoteFile &remote)
{
  // Each phase only starts its work, so it must be drained before the next one builds on it: a
  // handshake needs the connection, a request needs the handshake.
  remote.connect();
  drain(remote);
  remote.handshake();
  drain(remote);
  remote.sendRequests();
  drain(remote);
  remote.readReplies();
  drain(remote);
  remote.close();
}

// Every window; the number of windows.
int fetchAll(RemoteFile &remote)
{
  // The body runs before allDone() is asked, so even an empty queue counts as one window. A file
  // that failed must count as done too, or this loop would not end.
  int windows = 0;
  do {
    ++windows;
    fetchWindow(remote);
  } while (!remote.allDone());
  return windows;
}

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class RemoteFileAsioTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Made once for the whole suite and shared, as the servers of all its tests take it by
    // reference. The variable is set here, before a test opens a source, so that the test
    // authority is the one trusted.
    s_Certificates = new Certificates();
    ::setenv("SSL_CERT_FILE", s_Certificates->file("ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    delete s_Certificates;
    s_Certificates = nullptr;
  }
  // A fatal failure in SetUp makes GoogleTest skip the test's body, so no server starts without
  // its certificates.
  void SetUp() override { ASSERT_TRUE(s_Certificates->made()) << "OpenSSL could not make the test certificates"; }

  static Certificates *s_Certificates;
};
Certificates *RemoteFileAsioTest::s_Certificates = nullptr;

} // namespace

TEST_F(RemoteFileAsioTest, OneHundredTwentyFilesTakeWindowsOfFiftyFiftyAndTwenty)
{
  std::map<std::string, std::string> bodies;
  for (int i = 0; i < 120; ++i) {
    bodies["/assets/tooltips/en/f" + std::to_string(i) + ".txt"] = "text " + std::to_string(i) + "\r\nline";
  }
  TlsServer server(*s_Certificates, TlsServer::files(bodies));
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open(server.host()));
  EXPECT_TRUE(remote.isOpen());
  remote.setBasePath("/assets");
  for (int i = 0; i < 120; ++i) {
    remote.queue("/tooltips/en/f" + std::to_string(i) + ".txt");
  }
  // The running total after each window is 50, 100, then 120. allDone() may turn true only after
  // the third, which shows that a window takes no more than its share of the queue.
  const int windows[] = {50, 50, 20};
  int requested = 0;
  for (int w = 0; w < 3; ++w) {
    EXPECT_FALSE(remote.allDone()) << w;
    fetchWindow(remote);
    requested += windows[w];
    EXPECT_EQ(server.served(), requested) << w;
    EXPECT_EQ(remote.allDone(), w == 2) << w;
  }
  // No more than 50 connections at a time, one window's worth, but more than one, so the files of
  // a window are fetched side by side and not in turn.
  EXPECT_LE(server.mostOpen(), 50);
  EXPECT_GT(server.mostOpen(), 1);
  // The whole request is compared, so an additional header would fail the test. The base path goes
  // into the request only: get() below takes the path as it was queued.
  const std::string f7 = "GET /assets/tooltips/en/f7.txt HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), f7), 1);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(remote.get("/tooltips/en/f" + std::to_string(i) + ".txt"), "text " + std::to_string(i) + "\nline") << i;
  }
}

TEST_F(RemoteFileAsioTest, RepliesGiveTheirBodyOrNothing)
{
  // A length of 100000 digits fits no built-in integer type; the reply must read as empty rather
  // than throw or wrap round to a small number.
  const std::string digits(100000, '7');
  // The length counts raw bytes, before line ends are changed: the six bytes of "/crlf" become the
  // four of "a\nb\n". "/long" promises 500 bytes and sends 12, so it gives nothing instead of a
  // cut text. The body of "/big" alone fills e_MaxReplyBytes, so its head takes the reply over
  // that limit.
  const struct
  {
    const char *path;
    std::string reply, text;
  } cases[] = {
    {"/crlf", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\na\r\nb\r\n", "a\nb\n"},
    {"/utf8", okReply("\xC3\xA9"), "\xC3\xA9"},
    {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx", ""},
    {"/nolength", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nno length", ""},
    {"/long", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nfourty bytes", ""},
    {"/notutf8", okReply("\xFF\xFE"), ""},
    {"/digits", "HTTP/1.1 200 OK\r\nContent-Length: " + digits + "\r\n\r\nbody", ""},
    {"/big", okReply(std::string(RemoteFileAsio::e_MaxReplyBytes, 'x')), ""},
  };
  std::map<std::string, std::deque<std::string>> replies;
  for (const auto &c : cases) {
    replies[c.path] = {c.reply};
  }
  TlsServer server(*s_Certificates, replies);
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open(server.host()));
  for (const auto &c : cases) {
    remote.queue(c.path);
  }
  // The eight paths fit in one window, and the bad replies among them neither stop the others nor
  // are asked for again: the server counts eight requests.
  EXPECT_EQ(fetchAll(remote), 1);
  for (const auto &c : cases) {
    EXPECT_EQ(remote.get(c.path), c.text) << c.path;
  }
  EXPECT_EQ(remote.get("/never"), "");
  EXPECT_EQ(server.served(), int(std::size(cases)));
}

// A path queued twice is fetched twice and reads as its first reply. Within one
// window the two requests race to the server, so each takes a window of its own
// here and the server's order is the queue's.
TEST_F(RemoteFileAsioTest, APathQueuedTwiceReadsAsItsFirstReply)
{
  std::map<std::string, std::deque<std::string>> replies;
  replies["/twice"] = {okReply("first"), okReply("second")};
  TlsServer server(*s_Certificates, replies);
  // The third argument is the window size. With 1, the two entries of the queue need two windows,
  // and the later reply must not replace the first.
  RemoteFileAsio remote(RemoteFileAsio::e_ResolveMilliseconds, RemoteFileAsio::e_PhaseMilliseconds, 1);
  ASSERT_TRUE(remote.open(server.host()));
  remote.queue("/twice");
  remote.queue("/twice");
  EXPECT_EQ(fetchAll(remote), 2);
  EXPECT_EQ(remote.get("/twice"), "first");
  EXPECT_EQ(server.served(), 2);
}

// These checks call the static parsing functions directly, with no server or certificates, hence
// TEST and not TEST_F.
TEST(RemoteFileAsioReply, TheLengthIsThePatternsFirstMatchAndNeverPastTheReply)
{
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\r\nc"), "ab\nc");
  // The first header has no digits, so the pattern matches at the second and the length is 2. The
  // body is counted back from the end of the reply, which is why "xyz" gives "yz" and not "xy".
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: x\r\nContent-Length: 2\r\n\r\nxyz"), "yz");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nab"), "");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK"), "");
  // Complete means that the promised bytes are there: two of three is not enough. A reply without
  // a length does not count as complete, whatever follows its head.
  EXPECT_FALSE(RemoteFileAsio::replyComplete("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab"));
  EXPECT_TRUE(RemoteFileAsio::replyComplete("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_FALSE(RemoteFileAsio::replyComplete("HTTP/1.1 200 OK\r\n\r\nabc"));
}

// open() still succeeds, because the certificate is first seen in the handshake. The refusal must
// then stay inside the source: nothing thrown, the loop ended, and no request sent to a server
// that was not verified.
TEST_F(RemoteFileAsioTest, RefusedCertificatesGiveEmptyTextsAndNoRequest)
{
  for (const char *certificate : {"other", "rogue", "self"}) {
    TlsServer::Options options;
    options.certificate = certificate;
    TlsServer server(*s_Certificates, TlsServer::files({{"/a", "A"}, {"/b", "B"}}), options);
    RemoteFileAsio remote;
    ASSERT_TRUE(remote.open(server.host())) << certificate;
    remote.queue("/a");
    remote.queue("/b");
    EXPECT_NO_THROW(fetchAll(remote)) << certificate;
    EXPECT_EQ(remote.get("/a"), "") << certificate;
    EXPECT_EQ(remote.get("/b"), "") << certificate;
    EXPECT_EQ(server.served(), 0) << certificate;
  }
}

// Opened by number instead of by name, the source must find the address itself in the certificate.
// The Host header repeats what was given to open(), port included.
TEST_F(RemoteFileAsioTest, AnAddressIsCheckedAgainstTheCertificate)
{
  TlsServer server(*s_Certificates, TlsServer::files({{"/a", "A"}}));
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open("127.0.0.1:" + std::to_string(server.port())));
  remote.queue("/a");
  fetchAll(remote);
  EXPECT_EQ(remote.get("/a"), "A");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /a HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
}

// The top-level name "invalid" is reserved and does not resolve. The clock starts before open(),
// so the bound covers the resolving. Afterwards each call must be harmless: a path queued on a
// closed source leaves allDone() true.
TEST_F(RemoteFileAsioTest, AHostThatDoesNotResolveLeavesTheSourceClosed)
{
  RemoteFileAsio remote;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(remote.open("nohost.invalid"));
  EXPECT_LT(secondsSince(start), 6.0);
  EXPECT_FALSE(remote.isOpen());
  remote.queue("/a");
  EXPECT_TRUE(remote.allDone());
  fetchWindow(remote);
  EXPECT_FALSE(remote.poll());
  EXPECT_EQ(remote.get("/a"), "");
  EXPECT_FALSE(remote.open(""));
}

// The server does not close after its reply, so only the Content-Length can tell the source that
// the text is whole. Waiting for the close would run past the one-second bound.
TEST_F(RemoteFileAsioTest, AReplyOnAConnectionKeptOpenEndsTheReadAtOnce)
{
  TlsServer::Options options;
  options.holdOpen = true;
  TlsServer server(*s_Certificates, TlsServer::files({{"/a", "kept"}}), options);
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open(server.host()));
  remote.queue("/a");
  const Clock::time_point start = Clock::now();
  fetchAll(remote);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(remote.get("/a"), "kept");
}

// The server takes both requests, hence served() is 2, but sends nothing back. The 300 ms limit
// ends the reading, and the two files then count as done with empty texts.
TEST_F(RemoteFileAsioTest, AServerThatNeverAnswersEndsThePhaseAtItsTimeOut)
{
  TlsServer::Options options;
  options.silent = true;
  TlsServer server(*s_Certificates, TlsServer::files({{"/a", "never"}}), options);
  RemoteFileAsio remote(RemoteFileAsio::e_ResolveMilliseconds, 300);
  ASSERT_TRUE(remote.open(server.host()));
  remote.queue("/a");
  remote.queue("/b");
  fetchWindow(remote);
  EXPECT_TRUE(remote.allDone());
  EXPECT_EQ(remote.get("/a"), "");
  EXPECT_EQ(remote.get("/b"), "");
  EXPECT_EQ(server.served(), 2);
}

// A second open() drops the texts already read as well as the queue: "/a" was fetched, yet reads
// as empty afterwards.
TEST_F(RemoteFileAsioTest, OpeningAgainForgetsTheQueuedFiles)
{
  TlsServer server(*s_Certificates, TlsServer::files({{"/a", "A"}}));
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open(server.host()));
  remote.queue("/a");
  fetchAll(remote);
  EXPECT_EQ(remote.get("/a"), "A");
  ASSERT_TRUE(remote.open(server.host()));
  EXPECT_TRUE(remote.allDone());
  EXPECT_EQ(remote.get("/a"), "");
}

// Unlike the HTTPS source, this one opens with an empty host, and with files queued it has nothing
// to wait for: allDone() is true and poll() false before the replies are read.
TEST(RemoteFileLocal, ReadsTheFilesUnderThePrefixWithPlainLineEnds)
{
  // The process id keeps test processes running side by side out of each other's folder. The
  // checks below are all EXPECT, so a failed one still reaches the removal at the end.
  const std::filesystem::path folder = std::filesystem::absolute("scratch_local_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "tooltips");
  // Binary mode keeps the "\r\n" as written. The temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  std::ofstream(folder / "tooltips" / "a.txt", std::ios::binary) << "Label\r\nTip\r\n\xC3\xA9";
  RemoteFileLocal local;
  EXPECT_TRUE(local.open(""));
  local.setBasePath(folder.string());
  local.queue("/tooltips/a.txt");
  local.queue("/tooltips/missing.txt");
  EXPECT_TRUE(local.allDone());
  EXPECT_FALSE(local.poll());
  local.readReplies();
  EXPECT_EQ(local.get("/tooltips/a.txt"), "Label\nTip\n\xC3\xA9");
  EXPECT_EQ(local.get("/tooltips/missing.txt"), "");
  EXPECT_EQ(local.get("/never.txt"), "");
  std::filesystem::remove_all(folder);
}
