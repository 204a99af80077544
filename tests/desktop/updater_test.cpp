// The updater against a local HTTP server, with archives signed by Debian's minisign.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/updater_config.hpp"
#include "desktop/session.hpp"
#include "platform/updater/manifest.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/relaunch.hpp"
#include "platform/updater/tree.hpp"
#include "platform/updater/updater.hpp"
#include "shell/services/updater_service.hpp"
#include "support/app_harness.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = lirn::platform::updater;
using lirn_test::FakeHttpServer;
using lirn_test::TempDir;
using lirn_test::read_file;
using lirn_test::write_file;

std::string starts(const std::string& s, std::size_t n) { return s.substr(0, std::min(n, s.size())); }

// A key pair made by minisign, and files signed with it.
struct Signer {
  fs::path dir;
  std::string public_file;

  explicit Signer(const fs::path& d) : dir(d) {
    fs::create_directories(dir);
    auto r = lirn_test::run_tool({"minisign", "-G", "-W", "-p", (dir / "key.pub").string(), "-s",
                                  (dir / "key.sec").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    public_file = read_file(dir / "key.pub");
  }
  up::PublicKey key() const { return *up::parse_public_key(public_file); }
  std::string sign(const fs::path& file, bool legacy = false) const {
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir / "key.sec").string(), "-m",
                                  file.string(), "-x", file.string() + ".minisig", "-t",
                                  "lirn test release"};
    if (legacy) argv.push_back("-l");
    auto r = lirn_test::run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(file.string() + ".minisig");
  }
};

// An application tree whose executable is a script that writes `version` and its argument to
// the file named by its first argument.
void make_tree(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir / "resources");
  write_file(dir / "lirn", "#!/bin/sh\necho \"" + version + " $*\" > \"$1\"\n");
  fs::permissions(dir / "lirn", fs::perms(0755));
  write_file(dir / std::string(lirn_lib::shell::kTreeMarker), "lirn application tree\n");
  write_file(dir / "resources" / "version.txt", version);
}

fs::path make_archive(const fs::path& tree, const fs::path& out) {
  auto r = lirn_test::run_tool({"tar", "-C", tree.string(), "-cJf", out.string(), "."});
  EXPECT_EQ(r.status, 0);
  return out;
}

bool leftovers_beside(const fs::path& tree) {
  for (const auto& e : fs::directory_iterator(tree.parent_path()))
    if (e.path().filename().string().rfind("." + tree.filename().string() + ".", 0) == 0) return true;
  return false;
}

// Answers one request with a Content-Length that promises more than it sends, then closes.
class TruncatingServer {
 public:
  explicit TruncatingServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TruncatingServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                         "\r\nConnection: close\r\n\r\n";
      std::string half = head + body_.substr(0, body_.size() / 2);
      (void)!::write(c, half.data(), half.size());
      ::close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, bool with_platform = true) {
  lirn_test::Json m{{"version", version}, {"notes", "Faster search"}, {"date", "2026-12-01T10:00:00Z"}};
  m["platforms"] = lirn_test::Json::object();
  m["platforms"]["darwin-aarch64"] = {{"url", "https://example.invalid/a.tar.gz"}, {"signature", "x"}};
  if (with_platform) m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
  return m.dump();
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lirn_test::have_tool("minisign")) GTEST_SKIP() << "minisign is not installed";
    signer_ = std::make_unique<Signer>(tmp_ / "keys");
    tree_ = tmp_ / "prefix" / "lib" / "lirn";
    make_tree(tree_, "0.2.10");
    make_tree(tmp_ / "new", "0.3.0");
    archive_ = make_archive(tmp_ / "new", tmp_ / "lirn-0.3.0.tar.xz");
    signature_ = signer_->sign(archive_);
  }

  up::Settings settings(const std::string& base) {
    up::Settings s;
    s.manifest_url = base + "/api/updates/latest.json";
    s.key = signer_->key();
    s.current_version = "0.2.10";
    s.is_newer = lirn::config::is_newer_version;
    s.tree = tree_;
    s.executable_name = "lirn";
    return s;
  }

  // Serves the manifest and whatever `files` holds, by path.
  FakeHttpServer::Handler serve(std::string manifest, std::map<std::string, std::string> files) {
    return [manifest = std::move(manifest), files = std::move(files)](const FakeHttpServer::Request& r)
               -> FakeHttpServer::Reply {
      if (r.target == "/api/updates/latest.json") return {200, manifest};
      if (auto it = files.find(r.target); it != files.end())
        return {200, it->second, {{"Content-Type", "application/octet-stream"}}};
      return {404, "{}"};
    };
  }

  lirn::platform::Result<std::optional<up::Update>> check(up::Updater& u) {
    return harness_.run(u.check());
  }

  std::string tree_version() { return read_file(tree_ / "resources" / "version.txt"); }

  TempDir tmp_{"lirn-updater"};
  lirn_test::AppHarness harness_;
  std::unique_ptr<Signer> signer_;
  fs::path tree_, archive_;
  std::string signature_;
};

TEST(Minisign, VerifiesWhatMinisignSignedAndRefusesEveryAlteration) {
  if (!lirn_test::have_tool("minisign")) GTEST_SKIP() << "minisign is not installed";
  TempDir tmp;
  Signer signer(tmp / "keys");
  Signer other(tmp / "other");
  write_file(tmp / "data", "the release archive");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = up::parse_signature(signer.sign(tmp / "data", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_TRUE(up::verify(signer.key(), *sig, "the release archive"));
    EXPECT_TRUE(up::verify_file(signer.key(), *sig, tmp / "data"));

    EXPECT_EQ(up::verify(signer.key(), *sig, "the release archivE").error(),
              "the file does not match its signature");
    EXPECT_NE(up::verify(other.key(), *sig, "the release archive").error().message.find("not with the configured key"),
              std::string::npos);
    auto forged = *sig;
    forged.trusted_comment = "lirn 9.9.9";
    EXPECT_EQ(up::verify(signer.key(), forged, "the release archive").error(),
              "its trusted comment does not match its global signature");
  }
}

TEST(Minisign, ParseErrorsNameTheLineAtFault) {
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "it is empty"},
      {"untrusted comment: x\nRWQ=\n", "it has 2 lines instead of 4"},
      {"comment\nAAAA\ntrusted comment: t\nAAAA\n", "it does not begin with an untrusted comment line"},
      {"untrusted comment: x\n!!!!\ntrusted comment: t\nAAAA\n", "its signature line is not a minisign signature"},
      {"untrusted comment: x\n" + std::string(100, 'A') + "\ntrusted comment: t\nAAAA\n",
       "its signature line is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = up::parse_signature(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(UpdateManifest, ReadsOurFormatWithTheRecordRules) {
  auto m = up::parse_manifest(manifest_json("0.3.0", "https://h/lirn.tar.xz", "sig"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.3.0");
  EXPECT_EQ(m->notes, "Faster search");
  EXPECT_EQ(m->date, "2026-12-01T10:00:00Z");
  ASSERT_TRUE(m->release);
  EXPECT_EQ(m->release->url, "https://h/lirn.tar.xz");

  auto other_only = up::parse_manifest(manifest_json("0.3.0", "", "", false));
  ASSERT_TRUE(other_only);
  EXPECT_FALSE(other_only->release);
  auto bare = up::parse_manifest(R"({"version":"1.0.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, "");

  for (const char* bad : {R"({"notes":"x","platforms":{}})", R"({"version":"1","version":"2","platforms":{}})",
                          R"({"version":1,"platforms":{}})", R"([1,2)", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})"})
    EXPECT_FALSE(up::parse_manifest(bad)) << bad;
}

TEST(UpdateVersions, NewerBySemanticVersionPrecedence) {
  const struct {
    const char *candidate, *current;
    bool newer;
  } cases[] = {
      {"0.3.0", "0.2.10", true},  {"0.2.10", "0.2.10", false}, {"0.2.9", "0.2.10", false},
      {"0.2.11", "0.2.10", true}, {"1.0.0", "0.99.99", true},  {"0.3.0-beta.1", "0.2.10", true},
      {"0.3.0-beta.1", "0.3.0", false}, {"0.3.0", "0.3.0-beta.1", true},
      {"0.3.0-beta.11", "0.3.0-beta.2", true}, {"0.3.0-beta", "0.3.0-alpha.5", true},
      {"0.3.0-alpha.1", "0.3.0-alpha", true}, {"0.2.10+build.7", "0.2.10", false},
  };
  for (const auto& c : cases) {
    auto r = lirn::config::is_newer_version(c.candidate, c.current);
    ASSERT_TRUE(r) << c.candidate;
    EXPECT_EQ(*r, c.newer) << c.candidate << " vs " << c.current;
  }
  EXPECT_FALSE(lirn::config::is_newer_version("0.3", "0.2.10"));
}

TEST_F(UpdaterTest, CheckAnswersANewerReleaseOnlyAndNamesEachKindOfFault) {
  lirn::platform::http::Client client(harness_.runtime());
  {
    FakeHttpServer newer(serve(manifest_json("0.3.0", "http://h/lirn-0.3.0.tar.xz", signature_), {}));
    up::Updater u(client, settings(newer.base_url()));
    auto found = check(u);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.3.0");
    EXPECT_EQ(lirn_lib::shell::update_json(*found),
              (lirn_test::Json{{"version", "0.3.0"}, {"currentVersion", "0.2.10"},
                               {"notes", "Faster search"}, {"date", "2026-12-01T10:00:00Z"}}));
  }

  const struct {
    std::string name, manifest;
    int status;
    std::string error;  // empty: nothing found
  } cases[] = {
      {"same version", manifest_json("0.2.10", "http://h/a.tar.xz", signature_), 200, ""},
      {"older version", manifest_json("0.2.9", "http://h/a.tar.xz", signature_), 200, ""},
      {"no release for this platform", manifest_json("0.3.0", "", "", false), 200,
       "The update manifest has no release for linux-x86_64"},
      {"no signature", manifest_json("0.3.0", "http://h/a.tar.xz", ""), 200,
       "The update's signature is not valid: it is empty"},
      {"garbled signature", manifest_json("0.3.0", "http://h/a.tar.xz", "untrusted comment: x\nAAAA\nB\nC"), 200,
       "The update's signature is not valid: its signature line is not a minisign signature"},
      {"not JSON", "<html>", 200, "The update manifest is not valid: "},
      {"not a version", manifest_json("latest", "http://h/a.tar.xz", signature_), 200,
       "The update manifest is not valid: invalid version \"latest\""},
      {"not an archive", manifest_json("0.3.0", "http://h/a.exe", signature_), 200,
       "The update manifest is not valid: the archive address"},
      {"server error", "{}", 503, "Could not reach the update server: The server at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeHttpServer::Request&) -> FakeHttpServer::Reply {
      return {c.status, c.manifest};
    });
    up::Updater u(client, settings(server.base_url()));
    auto r = check(u);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(starts(r.error(), c.error.size()), c.error) << r.error();
    }
  }

  Signer other(tmp_ / "other-key");
  FakeHttpServer wrong_key(serve(manifest_json("0.3.0", "http://h/a.tar.xz", other.sign(archive_)), {}));
  up::Updater u(client, settings(wrong_key.base_url()));
  auto r = check(u);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("The update's signature is not valid: it was made with key"), std::string::npos);

  // Nothing listens on the port of a server that has gone.
  std::string gone;
  { FakeHttpServer s(serve("", {})); gone = s.base_url(); }
  up::Updater offline(client, settings(gone));
  auto net = check(offline);
  ASSERT_FALSE(net);
  EXPECT_EQ(starts(net.error(), up::kNetworkError.size()), up::kNetworkError);
}

TEST_F(UpdaterTest, InstallsAVerifiedArchiveWithProgressAndTheRestartRunsTheNewVersion) {
  const std::string bytes = read_file(archive_);
  FakeHttpServer server(serve("", {{"/lirn-0.3.0.tar.xz", bytes}}));
  FakeHttpServer manifest(serve(manifest_json("0.3.0", server.base_url() + "/lirn-0.3.0.tar.xz", signature_), {}));
  lirn::platform::http::Client client(harness_.runtime());
  up::Updater u(client, settings(manifest.base_url()));
  auto found = check(u);
  ASSERT_TRUE(found && *found) << (found ? "nothing found" : found.error().message);

  std::mutex m;
  std::vector<up::DownloadEvent> events;
  auto done = harness_.run(u.download_and_install(**found, [&](const up::DownloadEvent& e) {
    std::lock_guard lk(m);
    events.push_back(e);
  }));
  ASSERT_TRUE(done) << done.error();

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, up::DownloadEvent::Kind::started);
  EXPECT_EQ(events.front().content_length, bytes.size());
  EXPECT_EQ(events.back().kind, up::DownloadEvent::Kind::finished);
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, up::DownloadEvent::Kind::progress);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, bytes.size());
  EXPECT_EQ(lirn_lib::shell::download_event_json(events.front()),
            (lirn_test::Json{{"event", "started"}, {"contentLength", bytes.size()}}));

  EXPECT_EQ(tree_version(), "0.3.0");
  EXPECT_FALSE(leftovers_beside(tree_));

  // The restart re-executes the installed path, which now holds the new executable.
  const fs::path out = tmp_ / "restarted";
  pid_t pid = ::fork();
  if (pid == 0) {
    auto failed = up::relaunch(tree_ / "lirn", {"lirn", out.string()});
    ::_exit(failed ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(out), "0.3.0 " + out.string() + "\n");
}

TEST_F(UpdaterTest, EveryFailedInstallLeavesTheInstalledTreeAsItWas) {
  const std::string bytes = read_file(archive_);
  make_tree(tmp_ / "noexe", "0.3.0");
  fs::remove(tmp_ / "noexe" / "lirn");
  const auto noexe = make_archive(tmp_ / "noexe", tmp_ / "noexe.tar.xz");
  const std::string noexe_sig = signer_->sign(noexe);
  write_file(tmp_ / "other", "another file");
  const std::string other_sig = signer_->sign(tmp_ / "other");

  FakeHttpServer files(serve("", {{"/good.tar.xz", bytes}, {"/noexe.tar.xz", read_file(noexe)}}));
  TruncatingServer truncating(bytes);
  lirn::platform::http::Client client(harness_.runtime());

  const struct {
    std::string name, url, signature, error;
  } cases[] = {
      {"signature of another file", files.base_url() + "/good.tar.xz", other_sig,
       "The update's signature is not valid: the file does not match its signature"},
      {"truncated download", truncating.url("/good.tar.xz"), signature_, "The update could not be downloaded: "},
      {"missing archive", files.base_url() + "/gone.tar.xz", signature_,
       "The update could not be downloaded: The server at "},
      {"archive without the executable", files.base_url() + "/noexe.tar.xz", noexe_sig,
       "The update could not be installed: the archive holds no executable \"lirn\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer manifest(serve(manifest_json("0.3.0", c.url, c.signature), {}));
    up::Updater u(client, settings(manifest.base_url()));
    auto found = check(u);
    ASSERT_TRUE(found && *found) << (found ? "nothing found" : found.error().message);
    auto done = harness_.run(u.download_and_install(**found, [](const up::DownloadEvent&) {}));
    ASSERT_FALSE(done);
    EXPECT_EQ(starts(done.error(), c.error.size()), c.error) << done.error();
    EXPECT_EQ(tree_version(), "0.2.10");
    EXPECT_TRUE(fs::exists(tree_ / "lirn"));
    EXPECT_FALSE(leftovers_beside(tree_));
  }

  // A tree that was not installed is never replaced.
  FakeHttpServer manifest(serve(manifest_json("0.3.0", files.base_url() + "/good.tar.xz", signature_), {}));
  auto s = settings(manifest.base_url());
  s.tree.clear();
  up::Updater u(client, s);
  auto found = check(u);
  ASSERT_TRUE(found && *found);
  auto done = harness_.run(u.download_and_install(**found, [](const up::DownloadEvent&) {}));
  ASSERT_FALSE(done);
  EXPECT_EQ(starts(done.error(), up::kInstallError.size()), up::kInstallError);
  EXPECT_EQ(tree_version(), "0.2.10");
}

}  // namespace
