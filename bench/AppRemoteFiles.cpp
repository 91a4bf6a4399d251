// The remote interface texts and the release check against a TLS server on
// 127.0.0.1 (its own thread): 120 files of 2 KB fetched in windows of 50 and
// of 1 (one connection and handshake per file either way), and one release
// check.
#include "RemoteFileAsio.h"
#include "Updater.h"

#include "TlsTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

namespace {

constexpr int e_Files = 120;

std::string filePath(int i) { return "/tooltips/en/f" + std::to_string(i) + ".txt"; }

// Makes the certificates, starts the server and points the client at both through environment
// variables, so it must exist before any client connects. The server is declared after the
// certificates and is therefore destroyed before them.
struct Fixture
{
  Fixture()
  {
    if (!certificates.made()) {
      std::cerr << "cannot make the test certificates" << std::endl;
      std::abort();
    }
    ::setenv("SSL_CERT_FILE", certificates.file("ca.pem").c_str(), 1);
    std::map<std::string, std::string> bodies;
    for (int i = 0; i < e_Files; ++i) {
      // The keys carry the "/assets" prefix that BM_RemoteFiles sets as its base path. The bodies
      // are 2000 equal letters, cycling through the alphabet: file 27 is all 'b'.
      bodies["/assets" + filePath(i)] = std::string(2000, char('a' + i % 26));
    }
    bodies["/assets/other/timestamp.php"] = "Dec 31 2099 23:59:59";
    server = std::make_unique<tls_test::TlsServer>(certificates, tls_test::TlsServer::files(bodies));
    ::setenv("ZIZADOVI_WEB_HOST", server->host().c_str(), 1);
  }
  tls_test::Certificates certificates;
  std::unique_ptr<tls_test::TlsServer> server;
};

Fixture &fixture()
{
  static Fixture f;
  return f;
}

// Polls on the calling thread until no work is left, so one phase ends before the next is started.
void drain(RemoteFile &remote)
{
  while (remote.poll()) {
  }
}

void BM_RemoteFiles(benchmark::State &state)
{
  Fixture &f = fixture();
  for (auto _ : state) {
    RemoteFileAsio remote(RemoteFileAsio::e_ResolveMilliseconds, RemoteFileAsio::e_PhaseMilliseconds,
                          int(state.range(0)));
    remote.open(f.server->host());
    remote.setBasePath("/assets");
    for (int i = 0; i < e_Files; ++i) {
      remote.queue(filePath(i));
    }
    // Each round takes one window of files through all phases. When nothing fails, 120 files need
    // three rounds at a window of 50 (50, 50, 20) and 120 rounds at a window of 1.
    do {
      remote.connect();
      drain(remote);
      remote.handshake();
      drain(remote);
      remote.sendRequests();
      drain(remote);
      remote.readReplies();
      drain(remote);
      remote.close();
    } while (!remote.allDone());
    // Only the last file queued is checked, by its length, so that a failed transfer is not
    // reported as a fast one.
    if (remote.get(filePath(e_Files - 1)).size() != 2000) {
      state.SkipWithError("a file is missing");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * e_Files);
}
BENCHMARK(BM_RemoteFiles)->Arg(50)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReleaseCheck(benchmark::State &state)
{
  // Called for its side effect: the environment must name the local server before the check runs.
  fixture();
  // With a null buffer std::cerr drops its output. The break on failure leaves only the loop, so
  // the buffer is put back on that path too.
  std::streambuf *saved = std::cerr.rdbuf(nullptr);
  for (auto _ : state) {
    if (!Updater::check()) {
      state.SkipWithError("no newer release found");
      break;
    }
  }
  std::cerr.rdbuf(saved);
}
BENCHMARK(BM_ReleaseCheck)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
