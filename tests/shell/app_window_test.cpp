// The real application under Xvfb, driven through WebKitWebDriver.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "config/assets.hpp"
#include "app_fixture.hpp"
#include "gui_session.hpp"
#include "local_http_server.hpp"
#include "shell/bridge.hpp"
#include "shell/service_dispatch.hpp"
#include "support/temp_dir.hpp"
#include "webdriver.hpp"

namespace {

using namespace lirn_shell_test;
namespace fs = std::filesystem;

TEST_F(AppWindow, MainWindowShowsTheFirstPageAt500By400) {
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
  EXPECT_EQ(current_url(), "app://localhost/");
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({500, 400}));

  // The page is the asset set's index.html, byte for byte.
  auto served = driver().execute_async(R"JS(
    const done = arguments[0];
    fetch("/").then((r) => r.text()).then(done, (e) => done("fetch failed: " + e));
  )JS");
  ASSERT_TRUE(served.ok()) << served.error();
  auto index = lirn::config::resolve_asset("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(served->get<std::string>(), index->bytes);
  EXPECT_EQ(eval("return document.documentElement.outerHTML.length > 0"), true);

  auto rect = driver().get("/window/rect");
  ASSERT_TRUE(rect.ok()) << rect.error();
  EXPECT_EQ((*rect)["width"], 500);
  EXPECT_EQ((*rect)["height"], 400);

  // The screen is kept for people to look at; the window's part of it must show a painted
  // page (text gives many shades), not one flat colour.
  auto screen = output_dir() / "shell-main-window.png";
  ASSERT_TRUE(gui_->screenshot(screen).ok());
  std::string crop = "500x400+" + std::to_string((*rect)["x"].get<int>()) + "+" +
                     std::to_string((*rect)["y"].get<int>());
  auto colours = gui_->run_tool({"convert", screen.string(), "-crop", crop, "+repage",
                                 "-format", "%k", "info:"});
  ASSERT_TRUE(colours.ok()) << colours.error();
  EXPECT_GT(std::stoi(*colours), 16) << "the window shows " << *colours << " colours";
}

TEST_F(AppWindow, GreetIsAnsweredThroughTheBridge) {
  auto answer = invoke("'greet'");
  EXPECT_EQ(answer, Json({{"ok", "Current working directory: " + work_dir_.string()}}))
      << answer.dump();
}

TEST_F(AppWindow, OddCommandNamesAreNotFound) {
  struct Case {
    const char* js;       // the name as the page writes it
    std::string native;   // the name as the dispatcher sees it
  };
  const Case cases[] = {
      {"'Greet'", "Greet"},
      {"'greet '", "greet "},
      {"'gree'", "gree"},
      {"'x'.repeat(25)", std::string(25, 'x')},
      {"'gre\\u0000et'", std::string("gre\0et", 6)},
      {"'gr\\u00e9et'", "gr\xC3\xA9" "et"},
      {"String.fromCharCode(0xD800) + 'greet'", "\xEF\xBF\xBDgreet"},
      {"'\\uFFFF\\uFFFE\\u202E'", "\xEF\xBF\xBF\xEF\xBF\xBE\xE2\x80\xAE"},
      {"42", "42"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.js);
    EXPECT_EQ(answer, Json({{"error", lirn_lib::commands::not_found_error(c.native)}}))
        << c.js << " -> " << answer.dump();
  }
  EXPECT_TRUE(invoke("'greet'").contains("ok"));  // still answering
}

TEST_F(AppWindow, ArgumentsThatAreNotAnObjectGetTheArgumentError) {
  // Asynchronous commands take the state first; wait until the application has installed it.
  const auto not_managed = lirn_lib::commands::state_not_managed_error("get_app_state_debug");
  ASSERT_TRUE(eventually(
      [&] { return invoke("'get_app_state_debug'") != Json({{"error", not_managed}}); }));

  using lirn_lib::commands::invalid_argument_error;
  struct Case {
    const char* js;
    std::string expected;
  };
  const Case cases[] = {
      {"'get_run_logs', [1, 2]",
       invalid_argument_error("get_run_logs", "runId", "the arguments are not an object")},
      {"'get_run_logs', 'run'",
       invalid_argument_error("get_run_logs", "runId", "the arguments are not an object")},
      {"'get_run_logs', null",
       invalid_argument_error("get_run_logs", "runId", "the arguments are not an object")},
      {"'search_fts', 7",
       invalid_argument_error("search_fts", "query", "the arguments are not an object")},
      {"'get_run_logs', {}", lirn_lib::commands::missing_argument_error("get_run_logs", "runId")},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.js);
    EXPECT_EQ(answer, Json({{"error", c.expected}})) << c.js << " -> " << answer.dump();
  }
}

TEST_F(AppWindow, CrashReportBridgeServesTheAppsPages) {
  EXPECT_EQ(service("'crash', 'breadcrumb', { breadcrumb: { message: 'from the page' } }"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(service("'crash', 'explode', {}"),
            Json({{"error", lirn_lib::shell::not_granted_error("crash", "explode")}}));
}

TEST_F(AppWindow, PagesGetTheEndpointSettingsTheApplicationRunsWith) {
  stay_on_quiet_page();
  // The suite sets the DSN empty and moves the OpenAI address; the rest are compiled in.
  EXPECT_EQ(eval("return window.lirn.endpoints"),
            (Json{{"crashDsn", ""},
                  {"officialAuthor", "lirn-dev"},
                  {"pluginDocsUrl", "https://lirn.dev/docs/plugins"},
                  {"twitterUrl", "https://twitter.com"},
                  {"ollamaWebsite", "https://ollama.com"},
                  {"openaiBaseUrl", kOpenaiStandIn},
                  {"anthropicBaseUrl", "https://api.anthropic.com/v1"}}));
  EXPECT_EQ(eval("'use strict'; try { window.lirn.endpoints.openaiBaseUrl = 'http://x/'; } "
                 "catch (e) { return e instanceof TypeError && window.lirn.endpoints.openaiBaseUrl; }"
                 " return 'changed'"),
            kOpenaiStandIn);
}

TEST_F(AppWindow, SettingsShortcutOpensTheSettingsWindowOnce) {
  stay_on_quiet_page();
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  auto main_handle = driver().get("/window");
  ASSERT_TRUE(main_handle.ok()) << main_handle.error();
  auto handles = [] {
    auto r = driver().get("/window/handles");
    return r.ok() ? *r : Json::array();
  };
  ASSERT_EQ(handles().size(), 1u);
  // Keys go to the window under the pointer (no window manager here).
  auto press = [] {
    return gui_->run_tool({"xdotool", "mousemove", "250", "200", "key", "ctrl+comma"});
  };

  ASSERT_TRUE(press().ok());
  ASSERT_TRUE(eventually([&] { return handles().size() == 2; })) << handles().dump();
  std::string settings;
  for (const auto& h : handles())
    if (h != *main_handle) settings = h.get<std::string>();
  ASSERT_TRUE(driver().post("/window", {{"handle", settings}}).ok());
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
  EXPECT_EQ(current_url(), "app://localhost/popups/settings");
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({400, 500}));
  EXPECT_EQ(eval("return document.title"), "");

  // Pressed again: the open window is focused, no second one appears.
  const auto forward = "Window /popups/settings brought forward";
  const auto before = log_count(forward);
  ASSERT_TRUE(press().ok());
  ASSERT_TRUE(eventually([&] { return log_count(forward) == before + 1; })) << app_log();
  EXPECT_EQ(handles().size(), 2u);

  ASSERT_TRUE(driver().request("DELETE", "/session/" + driver().session_id() + "/window").ok());
  EXPECT_TRUE(eventually([&] { return handles().size() == 1; })) << handles().dump();
  ASSERT_TRUE(driver().post("/window", {{"handle", *main_handle}}).ok());
  EXPECT_EQ(current_url(), kQuietPage);
}

TEST_F(AppWindow, ClickedLinksOfTheOpenerScopeGoToTheDefaultHandler) {
  stay_on_quiet_page();
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  ASSERT_EQ(current_url(), kQuietPage);
  eval(R"JS(
    for (const [id, href] of [["web", "https://example.invalid/page?q=1"],
                              ["mail", "mailto:someone@example.invalid"],
                              ["file", "file:///etc/hostname"]]) {
      const a = document.createElement("a");
      a.id = "link-" + id;
      a.href = href;
      a.textContent = id;
      a.style = `display:block;position:fixed;left:10px;top:${120 + 30 * document.querySelectorAll("a[id^=link-]").length}px;z-index:2147483647;padding:4px;background:#fff`;
      document.body.prepend(a);
    }
    return null;
  )JS");
  // A real pointer click (the driver's own clicks are not supported here); the web view
  // fills the window, so page coordinates plus the window's position are screen coordinates.
  auto rect = driver().get("/window/rect");
  ASSERT_TRUE(rect.ok()) << rect.error();
  // Each click is followed by what it must cause. The page's navigations are decided in the
  // order of its clicks, so the mail link's record also says the file link was decided.
  auto click = [&](const std::string& id, auto handled) {
    auto at = eval("const r = document.getElementById('" + id +
                   "').getBoundingClientRect(); return [Math.round(r.left + 10), "
                   "Math.round(r.top + r.height / 2)]");
    ASSERT_TRUE(at.is_array()) << at.dump();
    int x = (*rect)["x"].get<int>() + at[0].get<int>();
    int y = (*rect)["y"].get<int>() + at[1].get<int>();
    auto r = gui_->run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                             "click", "1"});
    ASSERT_TRUE(r.ok()) << id << ": " << r.error();
    ASSERT_TRUE(eventually(handled)) << id << ": " << opened() << app_log();
  };
  click("link-web", [] { return opened() == "https://example.invalid/page?q=1\n"; });
  click("link-file", [] { return true; });
  click("link-mail", [] { return opened().find("mailto:") != std::string::npos; });
  EXPECT_EQ(opened(), "https://example.invalid/page?q=1\nmailto:someone@example.invalid\n")
      << "a file: link is outside the opener's scope";
  EXPECT_EQ(current_url(), kQuietPage);
  eval("for (const a of document.querySelectorAll('a[id^=link-]')) a.remove(); return null");
}

TEST_F(AppWindow, ForeignOriginsNeverGetInOrReachTheBridge) {
  stay_on_quiet_page();
  lirn_test::LocalHttpServer site;
  ASSERT_GT(site.port(), 0);
  ASSERT_EQ(current_url(), kQuietPage);

  // The page itself tries to leave, open a window and frame the foreign site.
  eval("location.href = '" + site.url("/navigated") + "'; return null");
  EXPECT_EQ(eval("return window.open('" + site.url("/opened") + "') === null"), true);
  eval("const f = document.createElement('iframe'); f.id = 'foreign-frame'; f.src = '" +
       site.url("/framed") + "'; document.body.appendChild(f); return null");
  // The navigation and the frame are refused, and say so, before anything reaches the site;
  // window.open was refused at once.
  for (const char* path : {"/navigated", "/framed"})
    EXPECT_TRUE(eventually([&] { return log_count(site.url(path)) > 0; })) << path << app_log();
  EXPECT_EQ(current_url(), kQuietPage);
  EXPECT_TRUE(site.requests().empty()) << site.requests().front();
  EXPECT_EQ(opened().find("127.0.0.1"), std::string::npos) << "opened without a user gesture";

  // A sandboxed frame has an origin of its own: it sees no bridge, and the handler, which
  // every frame can reach, refuses it.
  auto frame = driver().execute_async(R"JS(
    const done = arguments[0];
    window.addEventListener("message", (e) => done(e.data), { once: true });
    const f = document.createElement("iframe");
    f.sandbox = "allow-scripts";
    f.srcdoc = `<script>
      const h = window.webkit.messageHandlers.lirn;
      h.postMessage(JSON.stringify({ cmd: "greet", args: {} })).then(
        (r) => parent.postMessage({ bridge: typeof window.lirn, reply: JSON.parse(r) }, "*"),
        (e) => parent.postMessage({ bridge: typeof window.lirn, rejected: String(e) }, "*"));
    <\/script>`;
    document.body.appendChild(f);
  )JS");
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(*frame, Json({{"bridge", "undefined"},
                          {"reply", {{"error", lirn_lib::shell::kForeignCallError}}}}))
      << frame->dump();

  // Even on the app's page, a message without the view's token is refused.
  auto tokenless = driver().execute_async(R"JS(
    const done = arguments[0];
    window.webkit.messageHandlers.lirn.postMessage(JSON.stringify({ cmd: "greet", args: {} }))
      .then((r) => done(JSON.parse(r)), (e) => done({ rejected: String(e) }));
  )JS");
  ASSERT_TRUE(tokenless.ok()) << tokenless.error();
  EXPECT_EQ(*tokenless, Json({{"error", lirn_lib::shell::kForeignCallError}}));

  // A top-level page that is not the application's: the bridge refuses its calls.
  auto nav = driver().post("/url", {{"url", "about:blank"}});
  ASSERT_TRUE(nav.ok()) << nav.error();
  ASSERT_EQ(current_url(), "about:blank");
  auto refused = driver().execute_async(R"JS(
    const done = arguments[0];
    window.webkit.messageHandlers.lirn.postMessage(JSON.stringify({ cmd: "greet", args: {} })).then(
      (r) => done({ reply: JSON.parse(r) }), (e) => done({ rejected: String(e) }));
  )JS");
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(*refused, Json({{"reply", {{"error", lirn_lib::shell::kForeignCallError}}}}))
      << refused->dump();

  // Back home, the bridge answers again.
  ASSERT_TRUE(driver().post("/url", {{"url", kQuietPage}}).ok());
  EXPECT_TRUE(invoke("'greet'").contains("ok"));
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
