/*
 * Tests the download_plugins command, which reads a package listing from the registry at
 * LIRN_REGISTRY_URL and installs chosen files of each dir package into <data>/store/<name>.
 * FakeRegistry serves the listing, each package's file list and each file's reply from an HTTP
 * server. The RegistryDownload fixture points TMPDIR and LIRN_REGISTRY_URL at test values and runs
 * the command through an AppHarness. Tests check the store's contents, info and error lines caught
 * by LogCapture, the targets the server saw, and that the temporary directory is left empty.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "plugins/registry.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lirn::log::Level;
using lirn_test::FakeHttpServer;
using lirn_test::Json;
using lirn_test::read_file;
using lirn_test::TempDir;
using lirn_test::write_file;

// The registry's three kinds of answer, served from what the test puts here.
class FakeRegistry {
 public:
  // The server's handler calls answer, so every request is served from the maps below under m_.
  FakeRegistry() : server_([this](const FakeHttpServer::Request& r) { return answer(r); }) {}

  // Adds an entry to the top listing; only entries of type dir are treated as packages.
  void add_package(const std::string& name, const std::string& type = "dir") {
    std::lock_guard lk(m_);
    listing_.push_back({{"name", name}, {"type", type}, {"url", "u"}, {"download_url", nullptr}});
  }
  /// Lists `file` in the package and serves it with `content` (base64, broken into lines).
  void add_file(const std::string& package, const std::string& file, const std::string& content,
                const std::string& encoding = "base64") {
    std::string b64 = lirn::platform::crypto::base64_encode(content);
    // Puts a newline after each eight characters. Each insert shifts the rest by one, so the next
    // break is 9 further on: ABCDEFGHIJKL becomes ABCDEFGH, newline, IJKL.
    for (std::size_t at = 8; at < b64.size(); at += 9) b64.insert(at, "\n");
    add_raw_file(package, file,
                 {200, Json{{"name", file}, {"type", "file"}, {"url", "u"}, {"content", b64},
                            {"encoding", encoding}}.dump()});
  }
  void add_raw_file(const std::string& package, const std::string& file, FakeHttpServer::Reply reply) {
    std::lock_guard lk(m_);
    files_[package].push_back({{"name", file}, {"type", "file"}, {"url", "u"}});
    replies_[package + "/" + file] = std::move(reply);
  }
  // Adds a listing entry with no reply behind it.
  void list_entry(const std::string& package, Json entry) {
    std::lock_guard lk(m_);
    files_[package].push_back(std::move(entry));
  }
  // Written without the lock, so it must be set before the command runs.
  void fail_listing(int status) { listing_status_ = status; }

  std::string base() const { return server_.base_url() + "/api"; }
  std::vector<std::string> targets() const { return server_.targets(); }

 private:
  FakeHttpServer::Reply answer(const FakeHttpServer::Request& r) {
    std::lock_guard lk(m_);
    const std::string prefix = "/api/packages";
    if (r.target == prefix) return {listing_status_, listing_.dump()};
    if (r.target.rfind(prefix + "/", 0) != 0) return {404, "{}"};
    std::string rest = r.target.substr(prefix.size() + 1);
    if (auto it = replies_.find(rest); it != replies_.end()) return it->second;
    if (auto it = files_.find(rest); it != files_.end()) return {200, it->second.dump()};
    return {404, R"({"message": "Not Found"})"};
  }

  std::mutex m_;
  Json listing_ = Json::array();
  int listing_status_ = 200;
  std::map<std::string, Json> files_;
  std::map<std::string, FakeHttpServer::Reply> replies_;
  // Declared last, so the server is destroyed before the maps its handler reads.
  FakeHttpServer server_;
};

// A data directory, a private temporary directory and the registry address in the
// environment, for calls through the command.
class RegistryDownload : public ::testing::Test {
 protected:
  // TMPDIR points at a private folder, so tmp_is_empty can show that no staging files were left.
  // The earlier value is saved for TearDown to restore.
  void SetUp() override {
    tmp_ = root_ / "tmp";
    fs::create_directories(tmp_);
    data_ = root_ / "data";
    fs::create_directories(data_);
    store_ = data_ / "store";
    saved_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("LIRN_REGISTRY_URL", registry_.base().c_str(), 1);
    h_.install_state(data_.string());
  }
  void TearDown() override {
    ::unsetenv("LIRN_REGISTRY_URL");
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  lirn_test::Answer download() { return h_.call("download_plugins"); }
  bool tmp_is_empty() const { return fs::is_empty(tmp_); }
  // The error line logged for a package that fails, while the command as a whole still succeeds.
  std::string failure_line(const std::string& name, const std::string& why) const {
    return "Failed to download and install plugin " + name + ": " + why;
  }

  TempDir root_;
  fs::path tmp_, data_, store_;
  std::optional<std::string> saved_tmpdir_;
  FakeRegistry registry_;
  lirn_test::AppHarness h_;
};

const Json kSuccess = {{"success", true}};

// With no packages, the command still makes the store folder and answers success.
TEST_F(RegistryDownload, EmptyListingCreatesTheStore) {
  auto a = download();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), kSuccess);
  EXPECT_TRUE(fs::is_directory(store_));
}

TEST_F(RegistryDownload, InstallsTheWantedFilesByteForByte) {
  const std::string manifest = R"({"name": "alpha", "version": "1.0.0"})";
  // Non-ASCII bytes and CRLF check that the decoded file is written unchanged.
  const std::string script = "console.log('\xC3\xA9');\r\n\x00\x01 end";
  registry_.add_package("alpha");
  registry_.add_package("README.md", "file");
  registry_.add_file("alpha", "package.json", manifest);
  registry_.add_file("alpha", "index.ts", script);
  registry_.add_file("alpha", "other.ts", "not wanted");
  // deno.json is listed as a dir, so it is not fetched as a file.
  registry_.list_entry("alpha", {{"name", "deno.json"}, {"type", "dir"}, {"url", "u"}});
  lirn_test::LogCapture log("lirn_lib::plugins");

  auto a = download();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(read_file(store_ / "alpha" / "package.json"), manifest);
  EXPECT_EQ(read_file(store_ / "alpha" / "index.ts"), script);
  EXPECT_FALSE(fs::exists(store_ / "alpha" / "other.ts"));
  EXPECT_FALSE(fs::exists(store_ / "alpha" / "deno.json"));
  EXPECT_FALSE(fs::exists(store_ / "README.md"));
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_TRUE(log.contains(Level::info, "Successfully installed plugin alpha to " + (store_ / "alpha").string()));
  EXPECT_TRUE(log.at(Level::error).empty());
  for (const auto& t : registry_.targets()) {
    EXPECT_EQ(t.find("README"), std::string::npos) << "an entry of type file is not fetched";
    EXPECT_EQ(t.find("other.ts"), std::string::npos);
  }
}

// A package folder that already has package.json counts as installed: it is skipped without a
// request. One without it is fetched into a fresh folder, and what was there is dropped.
TEST_F(RegistryDownload, CompleteEntriesAreSkippedAndIncompleteOnesReplaced) {
  write_file(store_ / "done" / "package.json", "old manifest");
  write_file(store_ / "half" / "stray.txt", "left by an earlier run");
  registry_.add_package("done");
  registry_.add_package("half");
  registry_.add_file("done", "package.json", "new manifest");
  registry_.add_file("half", "package.json", "{}");
  registry_.add_package("script-only");
  registry_.add_file("script-only", "index.ts", "x");
  lirn_test::LogCapture log("lirn_lib::plugins");

  ASSERT_TRUE(download().ok());
  EXPECT_EQ(read_file(store_ / "done" / "package.json"), "old manifest");
  EXPECT_TRUE(log.contains(Level::info, "Plugin done already exists, skipping."));
  for (const auto& t : registry_.targets()) EXPECT_EQ(t.find("/done"), std::string::npos) << t;
  EXPECT_EQ(read_file(store_ / "half" / "package.json"), "{}");
  EXPECT_FALSE(fs::exists(store_ / "half" / "stray.txt"));
  EXPECT_EQ(read_file(store_ / "script-only" / "index.ts"), "x");

  // Without a manifest the entry counts as absent and is fetched again.
  auto before = registry_.targets().size();
  ASSERT_TRUE(download().ok());
  auto after = registry_.targets();
  // Only requests after the first run are counted: script-only's list is fetched exactly once
  // more.
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(before), after.end(), "/api/packages/script-only"), 1);
  EXPECT_TRUE(tmp_is_empty());
}

// Each failing package is logged and skipped while the command still succeeds, and nothing of it
// reaches the store.
TEST_F(RegistryDownload, AFailingPackageLeavesTheStoreAsItWas) {
  struct Case {
    std::string name;
    std::function<void(FakeRegistry&, const std::string&)> setup;
    std::function<std::string(const FakeRegistry&, const std::string&)> why;
  };
  const Case cases[] = {
      {"capital-encoding",
       [](FakeRegistry& r, const std::string& p) { r.add_file(p, "package.json", "{}", "BASE64"); },
       [](const FakeRegistry&, const std::string&) {
         // Encoding names are compared exactly, so BASE64 is refused.
         return std::string("Unsupported encoding 'BASE64' for package.json");
       }},
      {"crlf-content",
       [](FakeRegistry& r, const std::string& p) {
         r.add_raw_file(p, "package.json",
                        {200, R"({"name":"package.json","type":"file","url":"u","content":"e30=\r\ne30=","encoding":"base64"})"});
       },
       [](const FakeRegistry&, const std::string&) {
         // The expected text comes from decoding the same content with its newline gone: the
         // newline is dropped, but the CR left behind breaks decoding.
         return std::string("Base64 decode error for package.json: ") +
                lirn::platform::crypto::base64_decode("e30=\re30=").error();
       }},
      {"third-file-fails",
       [](FakeRegistry& r, const std::string& p) {
         r.add_file(p, "package.json", "{}");
         r.add_file(p, "deno.json", "{}");
         // The 500 on deno.lock ends the package, and index.ts, listed after it, is never
         // requested.
         r.add_raw_file(p, "deno.lock", {500, "boom"});
         r.add_file(p, "index.ts", "x");
       },
       [](const FakeRegistry& r, const std::string& p) {
         std::string address = r.base() + "/packages/" + p + "/deno.lock";
         return "HTTP error for " + address + ": The server at " + address +
                " answered 500 Internal Server Error.";
       }},
      {"no-content",
       [](FakeRegistry& r, const std::string& p) {
         // content is absent and encoding is null, so there is nothing to decode.
         r.add_raw_file(p, "package.json", {200, R"({"name":"package.json","type":"file","url":"u","encoding":null})"});
       },
       [](const FakeRegistry&, const std::string&) { return std::string("Missing content/encoding for package.json"); }},
      {"not-a-record",
       [](FakeRegistry& r, const std::string& p) { r.add_raw_file(p, "package.json", {200, R"({"name":"x"})"}); },
       [](const FakeRegistry& r, const std::string& p) {
         return "JSON parse error for " + r.base() + "/packages/" + p +
                "/package.json: missing field `type` at line 1 column 12";
       }},
  };
  for (const auto& c : cases) {
    registry_.add_package(c.name);
    c.setup(registry_, c.name);
  }
  lirn_test::LogCapture log("lirn_lib::plugins");
  auto a = download();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), kSuccess);
  auto errors = log.at(Level::error);
  for (const auto& c : cases) {
    EXPECT_FALSE(fs::exists(store_ / c.name)) << c.name;
    std::string want = failure_line(c.name, c.why(registry_, c.name));
    EXPECT_NE(std::find(errors.begin(), errors.end(), want), errors.end()) << want;
  }
  // Exactly one error line per case.
  EXPECT_EQ(errors.size(), std::size(cases));
  EXPECT_TRUE(tmp_is_empty()) << "every temporary directory was removed";
  auto targets = registry_.targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/api/packages/third-file-fails/index.ts"), 0)
      << "files after the failure are not fetched";
}

// A failed listing fails the command itself, logs no error and requests nothing more. An address
// with nothing listening gives a connection error instead.
TEST_F(RegistryDownload, AFailedListingFailsTheCommand) {
  registry_.fail_listing(500);
  registry_.add_package("never");
  lirn_test::LogCapture log("lirn_lib::plugins");
  auto a = download();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "The server at " + registry_.base() + "/packages answered 500 Internal Server Error.");
  EXPECT_TRUE(log.at(Level::error).empty());
  EXPECT_EQ(registry_.targets().size(), 1u);

  ::setenv("LIRN_REGISTRY_URL", "http://127.0.0.1:1/api", 1);
  auto refused = download();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("The request to http://127.0.0.1:1/api/packages could not be reached", 0), 0u)
      << refused.error();
}

// Names that contain .., that are absolute, or that are . or empty are refused before any request,
// so neither the store nor data/evil changes.
TEST_F(RegistryDownload, NamesThatAreNotPlainFolderNamesTouchNothingOutside) {
  fs::path outside = data_ / "evil";
  write_file(outside / "keep.txt", "mine");
  const std::string names[] = {"../evil", (data_ / "evil").string(), "..", ".", ""};
  for (const auto& n : names) {
    registry_.add_package(n);
    registry_.add_file(n, "package.json", "{}");
  }
  lirn_test::LogCapture log("lirn_lib::plugins");
  auto a = download();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(outside / "package.json"));
  EXPECT_TRUE(fs::is_empty(store_));
  EXPECT_TRUE(tmp_is_empty());
  auto errors = log.at(Level::error);
  ASSERT_EQ(errors.size(), std::size(names));
  for (const auto& n : names)
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        failure_line(n, "The package name is not a plain folder name, so it is not installed.")),
              errors.end())
        << n;
  EXPECT_EQ(registry_.targets().size(), 1u) << "only the listing was fetched";
}

TEST_F(RegistryDownload, ATemporaryDirectoryOnAnotherFileSystemStillInstalls) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir shm_parent("lirn-shm-check");
  struct stat a {}, b {};
  ::stat("/dev/shm", &a);
  ::stat(data_.c_str(), &b);
  // The test needs TMPDIR on a different file system from the store, where a rename between them
  // fails, so it skips when both share a device.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the data directory's file system";
  fs::path shm_tmp = fs::path("/dev/shm") / ("lirn-test-" + std::to_string(::getpid()));
  fs::create_directories(shm_tmp);
  ::setenv("TMPDIR", shm_tmp.c_str(), 1);
  registry_.add_package("moved");
  registry_.add_file("moved", "package.json", "{\"version\": \"1\"}");
  registry_.add_file("moved", "index.ts", "x");
  auto answer = download();
  bool empty = fs::is_empty(shm_tmp);
  // Removed before the asserts, since a failed ASSERT returns early and would leave the folder in
  // /dev/shm.
  fs::remove_all(shm_tmp);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(read_file(store_ / "moved" / "index.ts"), "x");
  EXPECT_TRUE(empty);
  EXPECT_EQ(std::distance(fs::directory_iterator(store_), fs::directory_iterator()), 1)
      << "no staging folder is left in the store";
}

// Store folders starting with .partial- or ending in .partial are staging leftovers.
// get_plugins_list skips them, and a download removes them while keeping real.
TEST_F(RegistryDownload, StagingFoldersLeftByACrashAreNotPluginsAndGoAway) {
  for (const char* left : {".partial-crashed-a1B2c3", ".crashed.partial"})
    lirn_test::write_file(store_ / left / "package.json", "{\"version\": \"1\"}");
  lirn_test::write_file(store_ / "real" / "package.json", "{\"version\": \"1\"}");
  auto listed = h_.call("get_plugins_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u) << listed.value().dump();
  EXPECT_EQ(listed.value()[0]["url"], (store_ / "real").string());

  auto a = download();
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_FALSE(fs::exists(store_ / ".partial-crashed-a1B2c3"));
  EXPECT_FALSE(fs::exists(store_ / ".crashed.partial"));
  EXPECT_TRUE(fs::exists(store_ / "real" / "package.json"));
}

// read_gh_items and read_gh_item accept only the expected shapes and report errors with a line and
// column. Extra keys such as sha are ignored, and unset fields show as None in debug_string.
TEST(RegistryRecords, GhItemsReadStrictly) {
  auto items = lirn_lib::plugins::read_gh_items(
      R"([{"name": "a", "type": "dir", "url": "u", "download_url": null, "sha": "x"}])");
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->at(0).name, "a");
  EXPECT_EQ(lirn_lib::plugins::debug_string(items->at(0)),
            R"(GhItem { name: "a", item_type: "dir", download_url: None, url: "u", content: None, encoding: None })");
  auto bad = lirn_lib::plugins::read_gh_items(R"([{"name": "a", "type": 1, "url": "u"}])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string at line 1 column 24");
  auto not_list = lirn_lib::plugins::read_gh_items(R"({"message": "rate limited"})");
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence at line 1 column 0");
  auto record = lirn_lib::plugins::read_gh_item("5");
  ASSERT_FALSE(record.ok());
  EXPECT_EQ(record.error(), "invalid type: integer `5`, expected struct GhItem at line 1 column 1");
}

}  // namespace
