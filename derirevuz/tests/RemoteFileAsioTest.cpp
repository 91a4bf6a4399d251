// The HTTPS source of text files against a local TLS server on 127.0.0.1 whose
// certificate is signed by a certificate authority the test makes (OpenSSL's
// SSL_CERT_FILE points at it): replies, windows of 50 files, host-name and
// certificate checks, and the reading of a reply.
#include "RemoteFileAsio.h"

#include "TlsTestServer.h"

#include <gtest/gtest.h>

using tls_test::Certificates;
using tls_test::TlsServer;

namespace {

// Steps the source through its windows as the description loader does.
void fetchAll(RemoteFile &remote, int &windows)
{
  windows = 0;
  do {
    ++windows;
    remote.connect();
    while (remote.poll()) {
    }
    remote.handshake();
    while (remote.poll()) {
    }
    remote.sendRequests();
    while (remote.poll()) {
    }
    remote.readReplies();
    while (remote.poll()) {
    }
    remote.close();
  } while (!remote.allDone());
}

class RemoteFileAsioTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_Certificates = new Certificates();
    ::setenv("SSL_CERT_FILE", s_Certificates->file("ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    delete s_Certificates;
    s_Certificates = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(s_Certificates->made()) << "openssl could not make the test certificates"; }

  static Certificates *s_Certificates;
};
Certificates *RemoteFileAsioTest::s_Certificates = nullptr;

} // namespace

TEST_F(RemoteFileAsioTest, FetchesQueuedFilesUnderTheBasePath)
{
  TlsServer server(*s_Certificates, {{"/assets/a.txt", "Label\r\nTooltip\r\n"}, {"/assets/b.txt", "B"}});
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open("localhost:" + std::to_string(server.port())));
  EXPECT_TRUE(remote.isOpen());
  remote.setBasePath("/assets");
  remote.queue("/a.txt");
  remote.queue("/b.txt");
  remote.queue("/missing.txt");
  EXPECT_FALSE(remote.allDone());
  int windows = 0;
  fetchAll(remote, windows);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(remote.get("/a.txt"), "Label\nTooltip\n");
  EXPECT_EQ(remote.get("/b.txt"), "B");
  EXPECT_EQ(remote.get("/missing.txt"), "");
  EXPECT_EQ(remote.get("/never.txt"), "");
}

TEST_F(RemoteFileAsioTest, FilesGoInWindowsOfFifty)
{
  std::map<std::string, std::string> files;
  for (int i = 0; i < 51; ++i) {
    files["/f" + std::to_string(i)] = "text " + std::to_string(i);
  }
  TlsServer server(*s_Certificates, files);
  RemoteFileAsio remote;
  ASSERT_TRUE(remote.open("localhost:" + std::to_string(server.port())));
  for (int i = 0; i < 51; ++i) {
    remote.queue("/f" + std::to_string(i));
  }
  int windows = 0;
  fetchAll(remote, windows);
  EXPECT_EQ(windows, 2);
  EXPECT_EQ(server.served(), 51);
  EXPECT_EQ(remote.get("/f0"), "text 0");
  EXPECT_EQ(remote.get("/f50"), "text 50");
}

TEST_F(RemoteFileAsioTest, ACertificateThatDoesNotNameTheHostIsRefused)
{
  TlsServer server(*s_Certificates, {{"/a", "A"}});
  RemoteFileAsio remote;
  // The certificate names "localhost", not the address.
  ASSERT_TRUE(remote.open("127.0.0.1:" + std::to_string(server.port())));
  remote.queue("/a");
  int windows = 0;
  fetchAll(remote, windows);
  EXPECT_EQ(remote.get("/a"), "");
  EXPECT_EQ(server.served(), 0);
}

TEST_F(RemoteFileAsioTest, ACertificateOfAnUnknownAuthorityIsRefused)
{
  TlsServer server(*s_Certificates, {{"/a", "A"}});
  ::setenv("SSL_CERT_FILE", s_Certificates->file("server.key").c_str(), 1);
  RemoteFileAsio remote;
  ::setenv("SSL_CERT_FILE", s_Certificates->file("ca.pem").c_str(), 1);
  ASSERT_TRUE(remote.open("localhost:" + std::to_string(server.port())));
  remote.queue("/a");
  int windows = 0;
  fetchAll(remote, windows);
  EXPECT_EQ(remote.get("/a"), "");
  EXPECT_EQ(server.served(), 0);
}

TEST_F(RemoteFileAsioTest, NoHostIsNoSource)
{
  RemoteFileAsio remote;
  EXPECT_FALSE(remote.open(""));
  EXPECT_FALSE(remote.isOpen());
  // Nothing queued: nothing to do.
  EXPECT_TRUE(remote.allDone());
}

TEST(RemoteFileAsioReply, OnlyAnOkReplyGivesItsLastContentLengthBytes)
{
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\r\nc"), "ab\nc");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nxyz"), "yz");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx"), "");
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\n\r\nno length"), "");
  // A length beyond the reply takes the whole reply.
  EXPECT_NO_THROW(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nshort"));
  EXPECT_EQ(RemoteFileAsio::replyBody("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nab"), "");
}
