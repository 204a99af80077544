#pragma once
// The real application under Xvfb, driven through WebKitWebDriver: one session for every
// test of the suite `AppWindow`, whichever file it is in. Tests leave the main window
// selected, on its first page, with no other window open.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app_session.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace lirn_shell_test {

using lirn_test::Json;

// Calls window.lirn.invoke with the given JavaScript argument list; the answer comes back as
// {"ok": value} or {"error": reason}.
inline constexpr const char* kInvokeScript = R"JS(
  const done = arguments[arguments.length - 1];
  try {
    window.lirn.invoke(@CALL@).then((v) => done({ ok: v === undefined ? null : v }),
                                     (e) => done({ error: e }));
  } catch (e) {
    done({ thrown: String(e) });
  }
)JS";

// The same through window.lirn.service(service, command, args).
inline constexpr const char* kServiceScript = R"JS(
  const done = arguments[arguments.length - 1];
  try {
    window.lirn.service(@CALL@).then((v) => done({ ok: v === undefined ? null : v }),
                                      (e) => done({ error: e }));
  } catch (e) {
    done({ thrown: String(e) });
  }
)JS";

// A route of the main window that stays where it is (the first page moves on to start-up
// after a few seconds); tests that need a page that holds still go there first.
inline constexpr const char* kQuietPage = "app://localhost/tabs/home";

class AppWindow : public testing::Test {
 public:
  /// Where the suite's application sends OpenAI calls (nothing listens there).
  static constexpr const char* kOpenaiStandIn = "http://127.0.0.1:9/openai/v1";

  static void SetUpTestSuite() { start_suite({}); }

  /// Starts the session of a suite, with `extra` added to the application's environment.
  static void start_suite(const std::map<std::string, std::string>& extra) {
    skip_ = lirn_test::gui_tools_missing();
    if (!skip_.empty()) return;
    try {
      start(extra);
    } catch (const std::exception& e) {
      failure_ = std::string("setting up the GUI session failed: ") + e.what();
    }
  }

  static void start(const std::map<std::string, std::string>& extra) {
    tmp_ = std::make_unique<lirn_test::TempDir>("lirn-shell");
    install_fake_opener(tmp_->path());
    std::map<std::string, std::string> env = {{"LIRN_OPENAI_BASE_URL", kOpenaiStandIn}};
    for (const auto& [k, v] : extra) env[k] = v;
    auto started = start_app_session(tmp_->path(), env, work_dir_, gui_, driver_);
    if (!started) {
      failure_ = started.error();
      return;
    }
    auto s = driver_->start_session(kAppBinary, Json::array({"--automation"}),
                                    std::chrono::seconds(60));
    if (!s) failure_ = "no WebDriver session on lirn --automation: " + s.error();
  }

  // The system's default handler for web, mail and phone links, as the desktop knows it: a
  // script that records what it was asked to open.
  static void install_fake_opener(const fs::path& root) {
    opened_ = root / "opened.txt";
    auto script = root / "record-open.sh";
    lirn_test::write_file(
        script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    lirn_test::write_file(root / "data/applications/lirn-test-opener.desktop",
                          "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" +
                              script.string() +
                              " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;"
                              "x-scheme-handler/https;x-scheme-handler/mailto;"
                              "x-scheme-handler/tel;x-scheme-handler/file;\n");
    lirn_test::write_file(root / "config/mimeapps.list",
                          "[Default Applications]\n"
                          "x-scheme-handler/http=lirn-test-opener.desktop\n"
                          "x-scheme-handler/https=lirn-test-opener.desktop\n"
                          "x-scheme-handler/mailto=lirn-test-opener.desktop\n"
                          "x-scheme-handler/tel=lirn-test-opener.desktop\n"
                          "x-scheme-handler/file=lirn-test-opener.desktop\n");
  }

  /// The application's log so far.
  static std::string app_log() {
    std::error_code ec;
    auto log = tmp_->path() / "state/dev.lirn.desktop/logs/lirn.log";
    return fs::exists(log, ec) ? lirn_test::read_file(log) : std::string();
  }

  /// How often `what` occurs in the application's log.
  static std::size_t log_count(const std::string& what) {
    const std::string log = app_log();
    std::size_t n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }

  static std::string opened() {
    std::error_code ec;
    return fs::exists(opened_, ec) ? lirn_test::read_file(opened_) : std::string();
  }

  static void TearDownTestSuite() {
    if (driver_) driver_->end_session();
    driver_.reset();
    gui_.reset();
    if (tmp_) stop_session_services(tmp_->path());
    tmp_.reset();
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static lirn_test::WebDriver& driver() { return *driver_; }

  static Json invoke(const std::string& js_arguments) {
    std::string script = kInvokeScript;
    script.replace(script.find("@CALL@"), 6, js_arguments);
    auto r = driver().execute_async(script);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }

  static Json service(const std::string& js_arguments) {
    std::string script = kServiceScript;
    script.replace(script.find("@CALL@"), 6, js_arguments);
    auto r = driver().execute_async(script);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }

  /// The driver's window handles.
  static Json handles() {
    auto r = driver().get("/window/handles");
    return r.ok() ? *r : Json::array();
  }

  static bool select(const std::string& handle) {
    return driver().post("/window", {{"handle", handle}}).ok();
  }

  /// The handle of the window labelled `label` (selecting each in turn), or empty; leaves
  /// that window selected when found.
  static std::string select_label(const std::string& label) {
    for (const auto& h : handles()) {
      if (!select(h.get<std::string>())) continue;
      auto r = driver().execute("return window.lirn ? window.lirn.label : null");
      if (r.ok() && *r == label) return h.get<std::string>();
    }
    return {};
  }

  /// Puts the selected window on kQuietPage, loaded.
  static void stay_on_quiet_page() {
    if (current_url() != kQuietPage) (void)driver().post("/url", {{"url", kQuietPage}});
    eventually([] { return eval("return document.readyState") == "complete"; });
  }

  /// Closes every window but the main one and selects the main window on kQuietPage.
  static void back_to_main() {
    std::string main = select_label("main");
    for (const auto& h : handles()) {
      if (h == main || !select(h.get<std::string>())) continue;
      (void)driver().request("DELETE", "/session/" + driver().session_id() + "/window");
    }
    eventually([] { return handles().size() == 1; });
    select(main);
    stay_on_quiet_page();
  }

  static Json eval(const std::string& js) {
    auto r = driver().execute(js);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
  }

  static std::string current_url() {
    auto r = driver().get("/url");
    return r.ok() && r->is_string() ? r->get<std::string>() : std::string("?");
  }

  // Waits (bounded) until `done` holds; the application works asynchronously.
  template <class F>
  static bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    return lirn_test::eventually(std::move(done), limit, std::chrono::milliseconds(100));
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline std::unique_ptr<lirn_test::TempDir> tmp_;
  static inline fs::path work_dir_;
  static inline fs::path opened_;
  static inline std::unique_ptr<lirn_test::GuiSession> gui_;
  static inline std::unique_ptr<lirn_test::WebDriver> driver_;
};

}  // namespace lirn_shell_test
