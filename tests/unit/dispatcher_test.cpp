#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "support/app_harness.hpp"

namespace {

using lirn_lib::commands::find_command;
using lirn_test::AppHarness;
using lirn_test::Json;

// on_window_open reads the installation's settings file, which a first start may still be
// creating: it runs as a task, so only greet is answered inline.
TEST(CommandTable, HoldsTheTwentyFourCommandsWithOnlyGreetInline) {
  using lirn_lib::commands::Mode;
  auto table = lirn_lib::commands::command_table();
  ASSERT_EQ(table.size(), 24u);
  std::vector<std::string_view> inline_names;
  for (const auto& e : table) {
    EXPECT_GE(e.name.size(), 5u);
    EXPECT_LE(e.name.size(), 24u);
    EXPECT_EQ(find_command(e.name), &e);
    // Each entry has exactly the body its mode runs.
    EXPECT_EQ(e.sync_body != nullptr, e.mode == Mode::sync) << e.name;
    EXPECT_EQ(e.async_body != nullptr, e.mode == Mode::async) << e.name;
    if (e.mode == Mode::sync) inline_names.push_back(e.name);
  }
  EXPECT_EQ(inline_names, std::vector<std::string_view>{"greet"});
}

TEST(CommandTable, MatchesOnlyExactNames) {
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"greet", true},
      {"Greet", false},
      {"GREET", false},
      {"greet ", false},
      {" greet", false},
      {"gree", false},                       // 4 bytes
      {"get_vectorization_statu", false},    // 23 bytes, not a name
      {"get_vectorization_status", true},    // 24 bytes
      {"get_vectorization_status_", false},  // 25 bytes
      {"", false},
      {std::string("greet\0", 6), false},
      {"gr\xC3\xA9t", false},
      {"\xFF\xFE\xFD\xFC\xFB", false},
      {"search_fts", true},
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name) != nullptr, c.found) << c.name;
}

TEST(Dispatcher, GreetAnswersTheWorkingDirectory) {
  AppHarness h;
  auto a = h.call("greet");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.value(), Json("Current working directory: " + std::filesystem::current_path().string()));
}

TEST(Dispatcher, GreetReportsARemovedWorkingDirectory) {
  lirn_test::TempDir tmp;
  auto gone = tmp / "gone";
  std::filesystem::create_directory(gone);
  auto before = std::filesystem::current_path();
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  std::filesystem::remove(gone);
  AppHarness h;
  auto a = h.call("greet");
  std::filesystem::current_path(before);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message.rfind("Failed to get current working directory: ", 0), 0u) << a.error();
}

TEST(Dispatcher, UnknownNamesAreRejectedAsNotFound) {
  AppHarness h;
  for (std::string name : {"Greet", "gree", "get_vectorization_status_", "\x01\x02\x03\x04\x05\x06"}) {
    auto a = h.call(name);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), lirn_lib::commands::not_found_error(name));
  }
}

TEST(Dispatcher, StateIsRequiredUntilInstalled) {
  AppHarness h;
  auto before = h.call("status");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), lirn_lib::commands::state_not_managed_error("status"));
  EXPECT_NE(before.error().message.find("`state`"), std::string::npos);
  EXPECT_NE(before.error().message.find("status"), std::string::npos);

  h.install_state();
  auto after = h.call("status");
  ASSERT_FALSE(after.ok());  // the body's own answer now, not the shell's
  EXPECT_NE(after.error(), lirn_lib::commands::state_not_managed_error("status"));
}

TEST(Dispatcher, ArgumentsAreCheckedBeforeTheBody) {
  AppHarness h;
  h.install_state();
  using lirn_lib::commands::invalid_argument_error;
  using lirn_lib::commands::missing_argument_error;

  auto missing = h.call("run_plugin", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), missing_argument_error("run_plugin", "pluginId"));

  auto wrong_type = h.call("run_plugin", {{"pluginId", 7}});
  ASSERT_FALSE(wrong_type.ok());
  EXPECT_EQ(wrong_type.error().message.rfind(invalid_argument_error("run_plugin", "pluginId", ""), 0), 0u);

  // Not an object at all: the first key is named.
  auto not_object = h.call("get_run_logs", Json::array({1, 2}));
  ASSERT_FALSE(not_object.ok());
  EXPECT_NE(not_object.error().message.find("`runId`"), std::string::npos);
  EXPECT_NE(not_object.error().message.find("get_run_logs"), std::string::npos);

  auto bad_limit = h.call("search_fts", {{"query", "x"}, {"limit", -1}});
  ASSERT_FALSE(bad_limit.ok());
  EXPECT_NE(bad_limit.error().message.find("`limit`"), std::string::npos);
  auto big_limit = h.call("search_fts", {{"query", "x"}, {"limit", 4294967296LL}});
  ASSERT_FALSE(big_limit.ok());
  EXPECT_NE(big_limit.error().message.find("`limit`"), std::string::npos);
}

TEST(Dispatcher, ASlowCommandHoldsUpNeitherGreetNorOtherCommands) {
  AppHarness h;
  auto state = h.install_state();
  // While the state is locked every state-taking command waits, without taking a thread.
  auto guard = h.run(state->lock());
  std::vector<std::future<lirn_test::Answer>> waiting;
  for (int i = 0; i < 16; ++i) waiting.push_back(h.call_async("get_app_state_debug"));
  auto greet = h.call_async("greet");
  ASSERT_EQ(greet.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(greet.get().ok());
  auto token = h.call_async("on_window_open");
  ASSERT_EQ(token.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  guard.release();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(w.get().ok());
  }
}

TEST(Dispatcher, OptionalArgumentsMayBeOmittedOrNull) {
  AppHarness h;
  h.install_state();
  for (Json args : {Json{{"pluginId", "p"}}, Json{{"pluginId", "p"}, {"inputs", nullptr}}}) {
    auto a = h.call("run_plugin", args);
    // Reaches the body: whatever it answers, it is not the shell's argument error.
    ASSERT_FALSE(a.ok() && a.value().is_null());
    if (!a.ok()) {
      EXPECT_EQ(a.error().message.find("invalid argument"), std::string::npos) << a.error();
    }
  }
  for (Json args : {Json{{"query", "cats"}}, Json{{"query", "cats"}, {"limit", nullptr}}}) {
    auto a = h.call("search_fts", args);
    if (!a.ok()) {
      EXPECT_EQ(a.error().message.find("invalid argument"), std::string::npos) << a.error();
    }
  }
}

}  // namespace
