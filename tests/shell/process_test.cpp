// Process control from a page: restart runs the application again in the same process. A
// suite of its own, with its own display, because the restarted application leaves the
// WebDriver session behind.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

using namespace lirn_shell_test;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AppProcess, RestartRunsTheApplicationAgainInItsProcess) {
  if (auto missing = lirn_test::gui_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  lirn_test::TempDir tmp("lirn-process");
  auto work = tmp.path() / "work";
  fs::create_directories(work);
  auto runtime_dir = tmp.path() / "run";
  fs::create_directories(runtime_dir);
  ::chmod(runtime_dir.c_str(), 0700);
  lirn_test::GuiSession gui;
  ASSERT_TRUE(gui.start(work, {{"HOME", (tmp.path() / "home").string()},
                               {"XDG_DATA_HOME", (tmp.path() / "data").string()},
                               {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                               {"XDG_RUNTIME_DIR", runtime_dir.string()},
                               {"LIRN_CRASH_DSN", ""},
                               {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}})
                  .ok());
  lirn_test::WebDriver driver(gui.port());
  ASSERT_TRUE(driver.wait_until_ready(std::chrono::seconds(20)));
  ASSERT_TRUE(
      driver.start_session(kAppBinary, Json::array({"--automation"}), std::chrono::seconds(60)).ok());

  auto window_pid = [&]() -> std::string {
    auto r = gui.run_tool({"xdotool", "search", "--onlyvisible", "--name", "^lirn$", "getwindowpid"});
    return r.ok() && !r->empty() ? r->substr(0, r->find('\n')) : std::string();
  };
  std::string pid = window_pid();
  ASSERT_FALSE(pid.empty());
  auto log = tmp.path() / "state/dev.lirn.desktop/logs/lirn.log";
  auto log_text = [&] {
    std::error_code ec;
    return fs::exists(log, ec) ? lirn_test::read_file(log) : std::string();
  };
  ASSERT_EQ(count_of(log_text(), "lirn 0.2.10 starting"), 1u);

  // Asked after the call has returned, so the page's answer is not lost in the restart.
  auto asked = driver.execute(
      "setTimeout(() => window.lirn.service('process', 'restart'), 100); return null");
  ASSERT_TRUE(asked.ok()) << asked.error();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool again = false;
  while (!again && std::chrono::steady_clock::now() < until) {
    again = count_of(log_text(), "Window main painted its first page") >= 2;
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(again) << log_text();
  EXPECT_EQ(count_of(log_text(), "lirn 0.2.10 starting"), 2u);
  EXPECT_NE(log_text().find("Restart asked by window main"), std::string::npos);
  EXPECT_EQ(window_pid(), pid) << "the same process runs the new application";

  ::kill(std::stoi(pid), SIGTERM);
  driver.end_session();
}

}  // namespace
