/*
 * Tests the install settings file and the commands that read it. On first use install_settings
 * creates a database password and a signing secret in a file under the data directory. Later or
 * concurrent callers get the same values. on_window_open signs an appuser token with that secret
 * whether or not AppState exists, and answers from a thread other than the caller's.
 * get_app_state_debug reports the stored state fields.
 */
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.hpp"
#include "support/app_harness.hpp"
#include "utils/install_settings.hpp"

namespace {
namespace fs = std::filesystem;
using lirn_test::AppHarness;
using lirn_test::Json;
using lirn_test::TempDir;

TEST(InstallSettings, AreMadeOnceWithTheirFormsAndAPrivateFile) {
  TempDir tmp;
  auto dir = (tmp / "new" / "data").string();
  // Racing first users all end up with the same values.
  std::vector<std::thread> threads;
  // Each slot starts as a failed result and is overwritten only by its own thread, so no two
  // threads write the same slot.
  std::vector<lirn::platform::Result<lirn_lib::utils::InstallSettings>> seen(8, lirn::platform::error(""));
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = lirn_lib::utils::install_settings(dir); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen[0].ok()) << seen[0].error();
  for (auto& s : seen) {
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->db_password, seen[0]->db_password);
    EXPECT_EQ(s->jwt_secret, seen[0]->jwt_secret);
  }
  // Expected forms: a password of 8 lowercase letters and a secret of 38 lowercase hex digits.
  EXPECT_EQ(seen[0]->db_password.size(), 8u);
  EXPECT_EQ(seen[0]->db_password.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(seen[0]->jwt_secret.size(), 38u);
  EXPECT_EQ(seen[0]->jwt_secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(lirn_lib::utils::install_settings_path(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary files are left beside it.
  int entries = 0;
  // A count of one means the settings file is the only entry in the newly created directory.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(InstallSettings, ADamagedFileIsReportedAndKept) {
  TempDir tmp;
  auto dir = (tmp / "data").string();
  // The stored values have the wrong forms, so the file reads as damaged. The message must not
  // contain them, and the file must not be rewritten.
  lirn_test::write_file(lirn_lib::utils::install_settings_path(dir), R"({"db_password":"SHORT","jwt_secret":"x"})");
  auto s = lirn_lib::utils::install_settings(dir);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("damaged"), std::string::npos);
  EXPECT_EQ(s.error().find("SHORT"), std::string::npos);  // never echo a secret
  EXPECT_EQ(lirn_test::read_file(lirn_lib::utils::install_settings_path(dir)),
            R"({"db_password":"SHORT","jwt_secret":"x"})");
}

TEST(InstallSettings, AnUnreadableFileIsNotCalledDamaged) {
  TempDir tmp;
  auto dir = (tmp / "data").string();
  const auto path = lirn_lib::utils::install_settings_path(dir);
  fs::create_directories(path);  // a folder where the file belongs
  auto s = lirn_lib::utils::install_settings(dir);
  ASSERT_FALSE(s.ok());
  // A read error gives the path and the system's reason rather than calling the file damaged, and
  // the directory stays where it was.
  EXPECT_EQ(s.error(), "Failed to read " + path + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(OnWindowOpen, AnswersTheSameAppuserTokenBeforeAndAfterState) {
  TempDir tmp;
  AppHarness h(tmp / "data");
  // The token does not depend on AppState: the answer before state exists must equal the one
  // after.
  auto first = h.call("on_window_open");  // no AppState yet
  ASSERT_TRUE(first.ok()) << first.error();
  h.install_state((tmp / "data").string());
  auto second = h.call("on_window_open");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value(), second.value());

  // The token has three dot-separated parts: a base64url header, a base64url payload and a
  // signature. The signature must verify with the stored secret and fail with any other.
  std::string token = first.value().at("jwtToken").get<std::string>();
  auto dot1 = token.find('.');
  auto dot2 = token.find('.', dot1 + 1);
  ASSERT_NE(dot2, std::string::npos);
  using namespace lirn::platform::crypto;
  EXPECT_EQ(*base64url_decode(token.substr(0, dot1)), R"({"alg":"HS256"})");
  EXPECT_EQ(*base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1)), R"({"role":"appuser"})");
  auto secret = lirn_lib::utils::install_settings((tmp / "data").string())->jwt_secret;
  auto verified = jwt_verify_hs256(token, secret);
  ASSERT_TRUE(verified.ok);
  EXPECT_EQ(verified.claims, Json({{"role", "appuser"}}));
  EXPECT_FALSE(jwt_verify_hs256(token, secret + "0").ok);
}

// The calling thread is the window's main thread: the settings read (which may wait for a
// task creating the file) happens elsewhere, and the answer comes back from there.
TEST(OnWindowOpen, ReadsTheSettingsOffTheCallingThread) {
  TempDir tmp;
  AppHarness h(tmp / "data");
  std::promise<std::pair<std::thread::id, lirn_test::Answer>> answered;
  lirn_lib::commands::Invocation inv;
  inv.command = "on_window_open";
  // resolve records the thread it runs on, and the promise carries that thread and the answer back
  // to the test.
  inv.resolve = [&answered](lirn_test::Answer a) {
    answered.set_value({std::this_thread::get_id(), std::move(a)});
  };
  lirn_lib::commands::invoke(h.app(), std::move(inv));
  auto fut = answered.get_future();
  // The bounded wait makes a missing answer fail the test instead of hanging it.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [thread, answer] = fut.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_TRUE(answer.value().at("jwtToken").is_string());
}

TEST(AppStateDebug, ReflectsTheStoredFields) {
  AppHarness h;
  auto state = h.install_state("/data/dir");
  auto fresh = h.call("get_app_state_debug");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.value(), Json::parse(R"({"data_dir":"/data/dir","is_initialized":false,
      "database_status":"Not Connected","queue_worker_status":"Not Running",
      "queue_worker_pid":null,"queue_worker_start_time":null})"));
  // Keys come out sorted.
  EXPECT_EQ(fresh.value().dump().rfind(R"({"data_dir")", 0), 0u);

  // A start time is shown only with a pid. Without a pid the worker reads as Not Running, and
  // queue_worker_pid is null.
  struct Case {
    std::optional<int> pid;
    std::optional<long long> start;
    const char* text;
  };
  const Case cases[] = {{42, 100, "Running (PID: 42, Started: 100)"},
                        {42, std::nullopt, "Running (PID: 42, Start time unknown)"},
                        {std::nullopt, 100, "Not Running"}};
  for (const auto& c : cases) {
    {
      // The guard lives in an inner scope and is released before the command runs.
      auto g = h.run(state->lock());
      g->queue_worker_pid = c.pid;
      g->queue_worker_start_time = c.start;
    }
    auto a = h.call("get_app_state_debug");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value()["queue_worker_status"], c.text);
    EXPECT_EQ(a.value()["queue_worker_pid"], c.pid ? Json(*c.pid) : Json(nullptr));
  }
}

}  // namespace
