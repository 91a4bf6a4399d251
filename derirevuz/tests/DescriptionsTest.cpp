// The interface descriptions: the loader steps through its twelve states over
// the local source and writes service texts, category labels and setting
// labels and tooltips into the registered services.
#include "AppTestHost.h"

#include "RemoteFileAsio.h"
#include "RemoteFileLocal.h"
#include "TlsTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace app_test;

namespace {

// A service with a few settings: two copies of "a" (one file), "b", a
// category with an index and one without, and two settings the loader skips.
class DescribedService : public ApplicationService
{
public:
  explicit DescribedService(Application *application) : ApplicationService(application)
  {
    // The name serves as both folder and file name, which is why the service's own text is looked
    // up as "Svc/Svc.txt".
    m_Name = "Svc";
    // The index at the end of an identifier is not part of the file name: a_0 and a_1 both take
    // their texts from a.txt, which is therefore queued only once.
    addIntSetting(&m_A0, nullptr, nullptr, "a_0", "a0", "Quality", "", 0);
    addIntSetting(&m_A1, nullptr, nullptr, "a_1", "a1", "Quality", "", 1);
    // This one starts with a tooltip, so a test can tell whether a file without a second line
    // leaves it alone.
    addIntSetting(&m_B, nullptr, nullptr, "b", "b label", "extruder_1", "old tooltip", 2);
    addIntSetting(&m_C, nullptr, nullptr, "c", "c label", "Custom", "", 3);
    addIntSetting(&m_D, nullptr, nullptr, "d", "d label", "Quality", "", 4, {}, 0, 2);
  }
  void prepareLaunch() override {}
  // The settings are registered by the address of these members, so the members have to live as
  // long as the service does.
  int32_t m_A0 = 0, m_A1 = 0, m_B = 0, m_C = 0, m_D = 0;
};

class DescribedHost : public TestHost
{
public:
  DescribedHost() : TestHost(false) {}
  void registerServices() override
  {
    // Start-up calls this method, so m_WithService has an effect only when it is changed before
    // start.
    if (m_WithService) {
      m_Services["Svc"] = ServicePtr(new DescribedService(this));
    }
  }
  bool m_WithService = true;
};

// Opens the local source over 'base' and steps the loader to its end; the
// number of calls.
int loadFrom(Application &app, const std::string &base)
{
  app.openDescriptions(true);
  // The base path belongs to the source that was just opened, so it is set after openDescriptions
  // and before the first step reads anything.
  app.remoteFile()->setBasePath(base);
  // Counting starts at 1 because the call that returns true ends the loop without passing through
  // its body.
  int calls = 1;
  while (!app.updateDescriptions()) {
    ++calls;
  }
  return calls;
}

} // namespace

// Writes one file for each kind of text, steps the local loader through them and compares the
// service's labels and tooltips, then the number of files that were queued and read.
TEST(Descriptions, ServiceCategoryAndSettingTextsComeFromTheirFiles)
{
  test_support::ScratchHome home("descriptions");
  const std::filesystem::path base = home.folder() / "data";
  // The first line is the title; everything after it, line breaks included, is the description.
  writeFile(base / "tooltips/en/Svc/Svc.txt", "Title\nLong\ndescription");
  // The group file holds pairs of lines, a key and then its label.
  writeFile(base / "tooltips/en/Svc/groups.txt", "extruder\nExtruder\n");
  writeFile(base / "tooltips/en/Svc/a.txt", "A label\nA tooltip\n");
  writeFile(base / "tooltips/en/Svc/b.txt", "B only");
  // The files for c and d exist on purpose: if the loader did not skip these settings, their
  // labels would change and the checks below would fail.
  writeFile(base / "tooltips/en/Svc/c.txt", "C label\n");
  writeFile(base / "tooltips/en/Svc/d.txt", "D label\n");
  glTest::ChildResult result = glTest::runInChild([&base] {
    Application::setReleaseCheckFunction([] { return false; });
    DescribedHost host;
    CHILD_CHECK(host.start());
    CHILD_CHECK(loadFrom(host, base.string()) == 12);
    Application::ServicePtr service = host.getService("Svc");
    CHILD_CHECK(service->title() == "Title");
    CHILD_CHECK(service->description() == "Long\ndescription");
    // The key "extruder" is looked up without its index, and the index is put back after the
    // label: "Extruder" and "1" give "Extruder 1".
    CHILD_CHECK(service->categoryDisplayName("extruder_1") == "Extruder 1");
    // With no entry in the group file the category's own name is used, and as it has no index the
    // joining space ends the text.
    CHILD_CHECK(service->categoryDisplayName("Quality") == "Quality ");
    CHILD_CHECK(service->findSettingData("a_0")->label == "A label");
    CHILD_CHECK(service->findSettingData("a_1")->label == "A label");
    CHILD_CHECK(service->findSettingData("a_1")->description == "A tooltip\n");
    // One line: the label only.
    CHILD_CHECK(service->findSettingData("b")->label == "B only");
    // b.txt has a single line, so only the label is replaced and the earlier tooltip stays.
    CHILD_CHECK(service->findSettingData("b")->description == "old tooltip");
    // Skipped: the category "Custom" and the flags word 2.
    CHILD_CHECK(service->findSettingData("c")->label == "c label");
    CHILD_CHECK(service->findSettingData("d")->label == "d label");
    // Each file queued once: the service's, groups, a and b.
    auto *local = dynamic_cast<RemoteFileLocal *>(host.remoteFile().raw());
    // Four for five settings: Svc.txt, groups.txt, a.txt for both copies, and b.txt.
    CHILD_CHECK(local != nullptr && local->numQueued() == 4);
    CHILD_CHECK(local->filesRead() == 4);
    // A service that a caller still holds makes the host refuse its disposal, so this reference
    // has to be gone before the host is.
    service = Application::ServicePtr();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

// For a service, a file of one line fills both texts, unlike a setting's file, where one line
// leaves the tooltip untouched.
TEST(Descriptions, AOneLineServiceFileIsTitleAndDescription)
{
  test_support::ScratchHome home("oneline");
  const std::filesystem::path base = home.folder() / "data";
  writeFile(base / "tooltips/en/Svc/Svc.txt", "Only");
  // The key is present but has no label line, which differs from an absent key: the label is empty
  // and the display name becomes a single space, not "Quality ".
  writeFile(base / "tooltips/en/Svc/groups.txt", "Quality");
  glTest::ChildResult result = glTest::runInChild([&base] {
    Application::setReleaseCheckFunction([] { return false; });
    DescribedHost host;
    CHILD_CHECK(host.start());
    loadFrom(host, base.string());
    Application::ServicePtr service = host.getService("Svc");
    CHILD_CHECK(service->title() == "Only");
    CHILD_CHECK(service->description() == "Only");
    // A key on the last line gets an empty label.
    CHILD_CHECK(service->categoryDisplayName("Quality") == " ");
    service = Application::ServicePtr();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

TEST(Descriptions, WithoutServicesTheLoaderEndsOnItsTwelfthCall)
{
  test_support::ScratchHome home("noservices");
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    DescribedHost host;
    host.m_WithService = false;
    CHILD_CHECK(host.start());
    // Start-up has already run the loader to its end, so the run below is a second one on the same
    // host.
    CHILD_CHECK(host.remoteFileState() == RemoteTooltipsState::e_Done);
    // Marks where start-up's messages end, since the first run writes the same kind of lines as
    // the second.
    std::fprintf(stderr, "<<again>>\n");
    // The folder does not exist, which makes no difference: without services nothing is queued,
    // yet the loader still passes through all twelve states.
    CHILD_CHECK(loadFrom(host, "/nonexistent") == 12);
    // Once the loader is done, a further call just answers true again.
    CHILD_CHECK(host.updateDescriptions());
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string text = result.errors.substr(result.errors.find("<<again>>"));
  const std::string expected = "<<again>>\n[Application] loading local (en) descriptions\n"
                               "[Application] (en) descriptions loaded successfully\n";
  EXPECT_EQ(text.compare(0, expected.size(), expected), 0) << text;
}

// The server runs in the parent and the host in the child. The two environment variables are set
// before the child starts, so that it inherits the certificate file and the host name.
TEST(Descriptions, TheRemoteSourceFetchesFromTheWebHostUnderAssets)
{
  test_support::ScratchHome home("remote");
  tls_test::Certificates certificates;
  ASSERT_TRUE(certificates.made());
  // Only two of the files the loader asks for are served; it must still reach its end when the
  // others are not found.
  tls_test::TlsServer server(certificates,
                             tls_test::TlsServer::files({{"/assets/tooltips/en/Svc/Svc.txt", "Remote title\r\nRemote text"},
                                                         {"/assets/tooltips/en/Svc/b.txt", "Remote b"}}));
  ::setenv("SSL_CERT_FILE", certificates.file("ca.pem").c_str(), 1);
  ::setenv("ZIZADOVI_WEB_HOST", ("localhost:" + std::to_string(server.port())).c_str(), 1);
  glTest::ChildResult result = glTest::runInChild([] {
    Application::setReleaseCheckFunction([] { return false; });
    DescribedHost host;
    CHILD_CHECK(host.start());
    // Start-up opened the remote source and left it queuing.
    CHILD_CHECK(host.remoteFileState() == RemoteTooltipsState::e_Queuing);
    CHILD_CHECK(dynamic_cast<RemoteFileAsio *>(host.remoteFile().raw()) != nullptr);
    // Each call does one step and returns, so the caller keeps calling until the answers have
    // arrived and been applied.
    while (!host.updateDescriptions()) {
    }
    Application::ServicePtr service = host.getService("Svc");
    // The served text separates its lines with "\r\n"; the title must come out without the
    // carriage return.
    CHILD_CHECK(service->title() == "Remote title");
    CHILD_CHECK(service->description() == "Remote text");
    CHILD_CHECK(service->findSettingData("b")->label == "Remote b");
    service = Application::ServicePtr();
  });
  ::unsetenv("ZIZADOVI_WEB_HOST");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("[Application] loading remote (en) descriptions\n"), std::string::npos) << result.errors;
}

namespace {

// One service "S" without settings: its file and the group file are queued.
class SingleService : public ApplicationService
{
public:
  // The name gives the request path "/assets/tooltips/en/S/S.txt" that the server below answers
  // and the test counts.
  explicit SingleService(Application *application) : ApplicationService(application) { m_Name = "S"; }
  void prepareLaunch() override {}
};

class SingleServiceHost : public TestHost
{
public:
  SingleServiceHost() : TestHost(false) {}
  void registerServices() override { m_Services["S"] = ServicePtr(new SingleService(this)); }
};

} // namespace

// Checks the order of the work: local texts first, then the remote source opened but not read, and
// its download only when the caller steps the loader after start-up.
TEST(Descriptions, StartUpQueuesTheWebHostsTextsAndTheReleaseCheckFindsANewerRelease)
{
  test_support::ScratchHome home("remote_single");
  writeFile(preferencesPath(home), "sync_tooltips 1\n");
  tls_test::Certificates certificates;
  ASSERT_TRUE(certificates.made());
  // The time stamp lies far in the future, so the release check takes the published release as
  // newer than this build.
  tls_test::TlsServer server(certificates, tls_test::TlsServer::files({{"/assets/tooltips/en/S/S.txt", "T\nD"},
                                                                       {"/assets/other/timestamp.php",
                                                                        "Dec 31 2099 23:59:59"}}));
  ::setenv("SSL_CERT_FILE", certificates.file("ca.pem").c_str(), 1);
  ::setenv("ZIZADOVI_WEB_HOST", server.host().c_str(), 1);
  glTest::ChildResult result = glTest::runInChild([] {
    // No release check function is set here, so the application's own check runs and asks the
    // server.
    SingleServiceHost host;
    CHILD_CHECK(host.start());
    // Start-up read the local texts and only opened the remote source.
    CHILD_CHECK(host.remoteFileState() == RemoteTooltipsState::e_Queuing);
    std::fprintf(stderr, "<<started>>\n");
    while (!host.updateDescriptions()) {
    }
    Application::ServicePtr service = host.getService("S");
    CHILD_CHECK(service->title() == "T");
    CHILD_CHECK(service->description() == "D");
    service = Application::ServicePtr();
    const auto start = std::chrono::steady_clock::now();
    // The check finishes in its own time, so the test polls, but for two seconds at most, so that
    // a check that never reports makes the test fail instead of hang. The steady clock keeps that
    // limit independent of changes to the system time.
    while (!host.isNewVersionAvailable() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    CHILD_CHECK(host.isNewVersionAvailable());
  });
  ::unsetenv("ZIZADOVI_WEB_HOST");
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string &out = result.errors;
  const size_t local = out.find("[Application] loading local (en) descriptions\n");
  const size_t remote = out.find("[Application] loading remote (en) descriptions\n");
  const size_t started = out.find("<<started>>\n");
  // Searched from the end, because the local load writes the same line during start-up; the first
  // occurrence would come before the marker and break the order check below.
  const size_t loaded = out.rfind("[Application] (en) descriptions loaded successfully\n");
  ASSERT_NE(local, std::string::npos) << out;
  EXPECT_LT(local, remote) << out;
  // A text that was not found gives npos, the largest value, so this comparison also fails when
  // the remote line is absent.
  EXPECT_LT(remote, started) << out;
  EXPECT_NE(loaded, std::string::npos) << out;
  EXPECT_LT(started, loaded) << out;
  // The service's text was asked for once, by the stepping after start-up.
  const std::vector<std::string> requests = server.requests();
  const std::string request = "GET /assets/tooltips/en/S/S.txt HTTP/1.1\r\nHost: " + server.host() + "\r\n\r\n";
  // Whole requests are compared, so the path, the single Host header and the closing empty line
  // must match exactly.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), request), 1);
}
