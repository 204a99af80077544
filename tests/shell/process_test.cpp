// Process control from a page: restart runs the application again in the same process, exit
// ends it with the status asked for. Suites of their own, each with its own display, because
// the application leaves the WebDriver session behind.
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

template <class F>
bool within(std::chrono::seconds limit, F done) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A display, a D-Bus session and a WebDriver session on `binary` of their own.
struct Session {
  lirn_test::TempDir tmp{"lirn-process"};
  fs::path work;
  std::unique_ptr<lirn_test::GuiSession> gui;
  std::unique_ptr<lirn_test::WebDriver> driver;

  ~Session() {
    driver.reset();
    gui.reset();
    stop_session_services(tmp.path());
  }

  std::string start(const std::string& binary) {
    if (auto s = start_app_session(tmp.path(), {}, work, gui, driver); !s) return s.error();
    auto session =
        driver->start_session(binary, Json::array({"--automation"}), std::chrono::seconds(60));
    return session ? std::string() : session.error();
  }

  std::string log() {
    std::error_code ec;
    auto path = tmp.path() / "state/dev.lirn.desktop/logs/lirn.log";
    return fs::exists(path, ec) ? lirn_test::read_file(path) : std::string();
  }

  std::string window_pid() {
    auto r = gui->run_tool({"xdotool", "search", "--onlyvisible", "--name", "^lirn$", "getwindowpid"});
    return r.ok() && !r->empty() ? r->substr(0, r->find('\n')) : std::string();
  }
};

// The descriptors of process `pid` that name `file`.
int descriptors_on(const std::string& pid, const fs::path& file) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + pid + "/fd", ec))
    if (fs::read_symlink(e.path(), ec) == file) ++n;
  return n;
}

TEST(AppProcess, RestartRunsTheApplicationAgainInItsProcessWithNothingOfTheOldRun) {
  if (auto missing = lirn_test::gui_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  Session s;
  // Started holding a descriptor it did not open, as a launcher may leave one: the restart
  // must not hand it on.
  auto held = s.tmp.path() / "held-open";
  lirn_test::write_file(held, "");
  auto wrapper = s.tmp.path() / "lirn-holding.sh";
  lirn_test::write_file(wrapper, "#!/bin/sh\nexec 7<'" + held.string() + "'\nexec '" +
                                     std::string(kAppBinary) + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ASSERT_EQ(s.start(wrapper.string()), "");
  std::string pid = s.window_pid();
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
    return count_of(s.log(), "Window main painted its first page") == 1;
  })) << s.log();
  ASSERT_EQ(count_of(s.log(), "lirn 0.2.10 starting"), 1u);
  ASSERT_EQ(descriptors_on(pid, held), 1);

  // Asked after the call has returned, so the page's answer is not lost in the restart.
  auto asked = s.driver->execute(
      "setTimeout(() => window.lirn.service('process', 'restart'), 100); return null");
  ASSERT_TRUE(asked.ok()) << asked.error();
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
    return count_of(s.log(), "Window main painted its first page") >= 2;
  })) << s.log();
  EXPECT_EQ(count_of(s.log(), "lirn 0.2.10 starting"), 2u);
  EXPECT_NE(s.log().find("Restart asked by window main"), std::string::npos);
  EXPECT_EQ(s.window_pid(), pid) << "the same process runs the new application";
  EXPECT_EQ(descriptors_on(pid, held), 0) << "a descriptor was left open across the restart";

  ::kill(std::stoi(pid), SIGTERM);
  s.driver->end_session();
}

TEST(AppProcess, ExitEndsTheApplicationWithTheStatusAskedFor) {
  if (auto missing = lirn_test::gui_tools_missing(); !missing.empty()) GTEST_SKIP() << missing;
  Session s;
  // The driver starts the application through a script that keeps its exit status.
  auto status = s.tmp.path() / "status";
  auto wrapper = s.tmp.path() / "lirn-and-status.sh";
  lirn_test::write_file(wrapper, "#!/bin/sh\n'" + std::string(kAppBinary) + "' \"$@\"\necho $? > '" +
                                     status.string() + ".tmp'\nmv '" + status.string() + ".tmp' '" +
                                     status.string() + "'\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ASSERT_EQ(s.start(wrapper.string()), "");

  struct Case {
    const char* args;
    Json answer;
  };
  // Refused codes leave the application running.
  const Case refused[] = {
      {"{ code: 256 }", "process.exit: \"code\" must be a number from 0 to 255"},
      {"{ code: 'x' }", "process.exit: \"code\" must be a number from 0 to 255"},
  };
  for (const auto& c : refused) {
    auto r = s.driver->execute_async(
        std::string("const done = arguments[0]; window.lirn.service('process', 'exit', ") + c.args +
        ").then(() => done('exited'), (e) => done(e));");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.answer) << c.args;
  }
  auto asked = s.driver->execute(
      "setTimeout(() => window.lirn.service('process', 'exit', { code: 3 }), 100); return null");
  ASSERT_TRUE(asked.ok()) << asked.error();
  std::error_code ec;
  ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return fs::exists(status, ec); })) << s.log();
  EXPECT_EQ(lirn_test::read_file(status), "3\n");
  EXPECT_NE(s.log().find("Exit with status 3 asked by window main"), std::string::npos) << s.log();
  s.driver->end_session();
}

}  // namespace
