// The Settings window of the real application, installed with `cmake --install` into a
// temporary prefix, against a local update host: the update row when nothing is newer, a
// failed check with "Try Again", the developer information, an edit made while the gateway
// does not answer yet, and an update found, installed and restarted into. The installed copy
// trusts a test key of our own in place of the release key, so the update host can sign what
// it serves. The session has a Secret Service of its own, so the API keys are really stored.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "config/updater_config.hpp"
#include "real_app_fixture.hpp"
#include "shell/services/updater_service.hpp"
#include "support/fake_http_server.hpp"
#include "support/pg_cluster.hpp"

extern char** environ;

namespace lirn_shell_test {
namespace {

// Runs argv with its output in `log`; the exit status, or -1 when it ran past `limit`.
int run(const std::vector<std::string>& argv, const fs::path& log,
        std::chrono::seconds limit = std::chrono::seconds(120)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Replaces every copy of `from` in the file by `to` (of the same length); the count replaced.
int replace_in_file(const fs::path& file, const std::string& from, const std::string& to) {
  std::string bytes = lirn_test::read_file(file);
  int count = 0;
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++count;
  }
  auto perms = fs::status(file).permissions();
  lirn_test::write_file(file, bytes);
  fs::permissions(file, perms);
  return count;
}

class SettingsApp : public RealApp {
 public:
  enum class Manifest { same_version, server_error, newer };

  static void SetUpTestSuite() {
    if (!lirn_test::gui_tools_missing().empty()) return RealApp::SetUpTestSuite();
    if (auto s = prepare(); !s) {
      failure_ = s.error();
      return;
    }
    RealApp::SetUpTestSuite();
  }

  static void TearDownTestSuite() {
    RealApp::TearDownTestSuite();
    host_.reset();
    install_.reset();
  }

  // The installed copy with the test key, the archive of the next version signed with it, and
  // the update host.
  static lirn::platform::Status prepare() {
    install_ = std::make_unique<lirn_test::TempDir>("lirn-settings-install");
    const fs::path log = *install_ / "prepare.log";
    const fs::path prefix = *install_ / "prefix";
    if (run({LIRN_CMAKE_COMMAND, "--install", LIRN_BINARY_DIR, "--prefix", prefix.string()}, log) != 0)
      return lirn::platform::error("cmake --install failed: " + lirn_test::read_file(log));
    tree_ = prefix / "lib" / "lirn";

    const fs::path keys = *install_ / "keys";
    fs::create_directories(keys);
    if (run({"minisign", "-G", "-W", "-p", (keys / "key.pub").string(), "-s", (keys / "key.sec").string()},
            log) != 0)
      return lirn::platform::error("minisign -G failed: " + lirn_test::read_file(log));
    const std::string test_key = lirn::platform::crypto::base64_encode(lirn_test::read_file(keys / "key.pub"));
    const std::string release_key(lirn::config::updater_public_key());
    if (test_key.size() != release_key.size())
      return lirn::platform::error("the test key's setting has " + std::to_string(test_key.size()) +
                                   " characters, the release key's " + std::to_string(release_key.size()));
    if (replace_in_file(tree_ / "lirn", release_key, test_key) == 0)
      return lirn::platform::error("the installed executable holds no updater key to replace");

    // The next version's tree: the installed one whose command is a script that records how it
    // was started before it runs the application.
    const fs::path next = *install_ / "next";
    fs::copy(tree_, next, fs::copy_options::recursive);
    fs::rename(next / "lirn", next / "lirn-0.3.0");
    restarts_ = *install_ / "restarts.txt";
    lirn_test::write_file(next / "lirn", "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> '" + restarts_.string() +
                                             "'\nexec \"$(dirname \"$0\")/lirn-0.3.0\" \"$@\"\n");
    fs::permissions(next / "lirn", fs::perms(0755));
    const fs::path archive = *install_ / "lirn-0.3.0.tar.xz";
    if (run({"env", "XZ_OPT=-0 -T2", "tar", "-C", next.string(), "-cJf", archive.string(), "."}, log) != 0)
      return lirn::platform::error("tar failed: " + lirn_test::read_file(log));
    if (run({"minisign", "-S", "-s", (keys / "key.sec").string(), "-m", archive.string(), "-t",
             "lirn 0.3.0"},
            log) != 0)
      return lirn::platform::error("minisign -S failed: " + lirn_test::read_file(log));
    const std::string signature = lirn_test::read_file(archive.string() + ".minisig");
    archive_bytes_ = lirn_test::read_file(archive);

    host_ = std::make_unique<lirn_test::FakeHttpServer>(
        [signature](const lirn_test::FakeHttpServer::Request& r) -> lirn_test::FakeHttpServer::Reply {
          if (r.target == "/lirn-0.3.0.tar.xz")
            return {200, archive_bytes_, {{"Content-Type", "application/octet-stream"}}};
          if (r.target != "/api/updates/latest.json") return {404, "{}"};
          switch (manifest_.load()) {
            case Manifest::server_error:
              return {503, "{}"};
            case Manifest::same_version:
              return {200, manifest("0.2.10", host_->base_url() + "/lirn-0.3.0.tar.xz", signature)};
            case Manifest::newer:
              return {200, manifest("0.3.0", host_->base_url() + "/lirn-0.3.0.tar.xz", signature)};
          }
          return {500, "{}"};
        });
    extra_env_["LIRN_UPDATE_HOST"] = host_->base_url();
    extra_env_["LIRN_E2E_KEYRING_PASSWORD"] = "settings-e2e";
    binary_ = (tree_ / "lirn").string();
    return {};
  }

  static std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
    Json m{{"version", version}, {"notes", "Faster search"}, {"date", "2026-12-01T10:00:00Z"}};
    m["platforms"] = Json::object();
    m["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", sig}};
    return m.dump();
  }

  // The main window from its first page to the tabs, once per suite; then the Settings window
  // from the gear, selected.
  static void open_settings() {
    if (!select_window("main", std::chrono::seconds(5))) return ADD_FAILURE() << "no main window";
    if (path().rfind("/tabs/", 0) != 0) {
      ASSERT_TRUE(wait_for_text("Welcome", std::chrono::seconds(300))) << path() << ": " << text();
      ASSERT_EQ(click_button("Continue"), true);
      ASSERT_TRUE(eventually([] { return path() == "/tabs/home"; })) << path();
    }
    ASSERT_TRUE(eventually([] {
      return eval("const b = document.querySelector('button[aria-label=Settings], "
                  "button[aria-label^=Ollama], button[aria-label^=Required], button[aria-label^=API]');"
                  " if (!b) return false; b.click(); return true;") == true;
    })) << text();
    ASSERT_TRUE(select_window("/popups/settings")) << "the Settings window did not open";
    // General is rebuilt, which checks for updates again, even in a window left open on it.
    ASSERT_TRUE(eventually([] { return press("[role=tab]", "Advanced") == true; })) << text();
    ASSERT_TRUE(wait_for_text("Enable developer mode")) << text();
    ASSERT_TRUE(eventually([] { return press("[role=tab]", "General") == true; })) << text();
    ASSERT_TRUE(wait_for_text("Assistant Model")) << text();
  }

  static bool shows_last_checked() {
    static const std::regex kLastChecked(R"(Last checked: .*\d{1,2}:\d{2})");
    return std::regex_search(text(), kLastChecked);
  }

  // The REST gateway the application started: the process whose executable is the data
  // directory's postgrest.
  static pid_t gateway_pid() {
    std::error_code ec;
    const fs::path data = fs::canonical(data_home_, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (!ec && exe.filename() == "postgrest" && exe.string().rfind(data.string() + "/", 0) == 0)
        return static_cast<pid_t>(std::stol(name));
    }
    return 0;
  }

  // A keychain service command from the selected window's page: {"ok": answer} or {"error": text}.
  static Json keychain(const std::string& command, const Json& args) {
    auto r = driver().execute_async(
        "const done = arguments[arguments.length - 1]; window.lirn.service('keychain', " +
        Json(command).dump() + ", " + args.dump() +
        ").then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));");
    return r.ok() ? *r : Json{{"error", r.error()}};
  }

  static Json stored_models() {
    auto models = sql("SELECT meta->'models' FROM settings");
    return models ? Json::parse(*models, nullptr, false) : Json();
  }

  static inline std::unique_ptr<lirn_test::TempDir> install_;
  static inline std::unique_ptr<lirn_test::FakeHttpServer> host_;
  static inline std::atomic<Manifest> manifest_{Manifest::same_version};
  static inline std::string archive_bytes_;
  static inline fs::path tree_;
  static inline fs::path restarts_;
};

TEST_F(SettingsApp, UpdateRowReportsTheLatestVersionThenAFailedCheckWithTryAgain) {
  manifest_ = Manifest::same_version;
  open_settings();
  ASSERT_TRUE(eventually(shows_last_checked)) << text();
  EXPECT_NE(text().find("The latest app version is installed"), std::string::npos) << text();
  screenshot("settings-latest");

  // The General tab checks again whenever it is selected.
  manifest_ = Manifest::server_error;
  ASSERT_EQ(press("[role=tab]", "Advanced"), true);
  ASSERT_TRUE(wait_for_text("Enable developer mode")) << text();
  ASSERT_EQ(press("[role=tab]", "General"), true);
  ASSERT_TRUE(wait_for_text("Try Again")) << text();
  EXPECT_NE(text().find("Could not reach the update server"), std::string::npos) << text();
  EXPECT_EQ(text().find("The latest app version is installed"), std::string::npos) << text();
  auto red = colour_of_text("Could not reach the update server");
  ASSERT_TRUE(red.is_array() && red.size() == 3) << red.dump();
  EXPECT_GT(red[0].get<double>(), red[1].get<double>() + 50) << red.dump();
  screenshot("settings-check-failed");

  manifest_ = Manifest::same_version;
  ASSERT_EQ(click_button("Try Again"), true);
  ASSERT_TRUE(eventually(shows_last_checked)) << text();
  EXPECT_EQ(text().find("Try Again"), std::string::npos);
}

TEST_F(SettingsApp, DeveloperModeShowsTheConnectedDatabaseInGreen) {
  open_settings();
  ASSERT_EQ(press("[role=tab]", "Advanced"), true);
  ASSERT_TRUE(wait_for_text("Enable developer mode")) << text();
  if (text().find("Refresh Debug Info") == std::string::npos)
    ASSERT_EQ(eval("const c = document.querySelector('input[type=checkbox]'); if (!c) return false; "
                   "c.click(); return true;"),
              true);
  ASSERT_TRUE(wait_for_text("Connected")) << text();
  auto green = colour_of_text("Connected");
  ASSERT_TRUE(green.is_array() && green.size() == 3) << green.dump();
  EXPECT_GT(green[1].get<double>(), green[0].get<double>() + 50) << green.dump();
  EXPECT_GT(green[1].get<double>(), green[2].get<double>() + 30) << green.dump();
  EXPECT_NE(text().find(data_home_.string()), std::string::npos) << "the data directory: " << text();
  screenshot("settings-developer-mode");

  // Stored once half a second after the change, in the settings row's meta.
  ASSERT_TRUE(eventually([] {
    return sql("SELECT meta->'advanced'->>'developer_mode' FROM settings") == std::optional<std::string>("true\n");
  })) << sql("SELECT meta FROM settings").value_or("?");
}

// Opened while the gateway does not answer, the window shows the defaults; an edit made then
// lands on the stored configuration once the gateway answers, and the stored keys stay.
TEST_F(SettingsApp, AnEditMadeBeforeTheGatewayAnswersChangesOnlyThatField) {
  open_settings();
  Json stored = stored_models();
  ASSERT_TRUE(stored.is_object()) << sql("SELECT meta FROM settings").value_or("?");
  stored["assistant"]["selected"] = "openai";
  stored["assistant"]["options"]["openai"]["model"] = "gpt-4.1";
  stored["assistant"]["options"]["ollama"]["model"] = "llama3.2";
  stored["embedding"]["options"]["ollama"]["model"] = "mxbai-embed-large";
  const Json keys = {{"assistant-openai", "sk-e2e-assistant"}, {"embedding-openai", "sk-e2e-embedding"}};
  for (const auto& [entry, key] : keys.items())
    ASSERT_EQ(keychain("set", {{"entry", entry}, {"key", key}}), Json({{"ok", nullptr}})) << entry;

  const pid_t gateway = gateway_pid();
  ASSERT_GT(gateway, 0) << "no gateway process under " << data_home_;
  {
    lirn_test::StoppedProcess stopped(gateway);
    ASSERT_TRUE(stopped.stopped());
    // Written past the gateway, straight into the database.
    ASSERT_TRUE(sql("UPDATE settings SET meta = jsonb_set(meta, '{models}', '" + stored.dump() + "'::jsonb)"));
    ASSERT_EQ(eval("window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;"), true);
    ASSERT_TRUE(eventually([] {
      return eval("return window.beforeReload === undefined && "
                  "[...document.querySelectorAll('input')].some((i) => i.value === 'nomic-embed-text')") == true;
    })) << text();
    // Still the defaults: the row has not been read.
    EXPECT_EQ(eval("return document.querySelector('select').value"), "ollama");
    ASSERT_EQ(eval("const el = [...document.querySelectorAll('input')].find((i) => i.value === 'nomic-embed-text');"
                   " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
                   " set.call(el, 'all-minilm'); el.dispatchEvent(new Event('input', { bubbles: true })); return true;"),
              true);
    screenshot("settings-edit-before-gateway");
  }

  Json expected = stored;
  expected["embedding"]["options"]["ollama"]["model"] = "all-minilm";
  ASSERT_TRUE(eventually([&] { return stored_models() == expected; }))
      << "stored: " << stored_models().dump() << "\nexpected: " << expected.dump();
  ASSERT_TRUE(eventually([] { return eval("return document.querySelector('select').value") == "openai"; })) << text();
  EXPECT_EQ(eval("return [...document.querySelectorAll('input')].map((i) => i.value)"),
            Json({"sk-e2e-assistant", "gpt-4.1", stored["embedding"]["options"]["ollama"]["url"], "all-minilm"}))
      << "the form after the gateway answered";
  // The keys stay, also after the save that follows the read has had time to touch them.
  auto keys_kept = [&] {
    for (const auto& [entry, key] : keys.items())
      if (keychain("get", {{"entry", entry}}) != Json({{"ok", key}})) return false;
    return true;
  };
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(keys_kept()) << keychain("get", {{"entry", "assistant-openai"}}).dump()
                             << keychain("get", {{"entry", "embedding-openai"}}).dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(stored_models(), expected);
  eval("document.querySelector('[role=tabpanel]').scrollTop = 1e6; return true;");
  screenshot("settings-edit-after-gateway");
}

TEST_F(SettingsApp, AFoundUpdateIsInstalledAndTheApplicationRestartsIntoIt) {
  manifest_ = Manifest::newer;
  open_settings();
  ASSERT_TRUE(wait_for_text("Update 0.3.0 available")) << text();
  screenshot("settings-update-found");

  ASSERT_EQ(click_button("Update"), true);
  // The restart runs the installed path, which now holds the next version's command.
  ASSERT_TRUE(eventually(
      [] {
        std::error_code ec;
        return fs::exists(restarts_, ec) && !lirn_test::read_file(restarts_).empty();
      },
      std::chrono::seconds(120)))
      << "no restart into the new tree";
  EXPECT_EQ(lirn_test::read_file(restarts_), (tree_ / "lirn").string() + " --automation\n");
  EXPECT_TRUE(fs::exists(tree_ / "lirn-0.3.0"));
  EXPECT_TRUE(fs::is_regular_file(tree_ / std::string(lirn_lib::shell::kTreeMarker)));
  // The restarted application shows its main window's first page again.
  ASSERT_TRUE(eventually(
      [] {
        const std::string log = lirn_test::read_file(work_dir_ / "gui-session.log");
        auto restarted = log.find("Restarting ");
        return restarted != std::string::npos &&
               log.find("Window rendered its route", restarted) != std::string::npos;
      },
      std::chrono::seconds(60)))
      << lirn_test::read_file(work_dir_ / "gui-session.log").substr(0, 4000);
  screenshot("settings-restarted");
}

}  // namespace
}  // namespace lirn_shell_test
