// Windows, grants and the opener as pages use them, in the real application.
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/service_dispatch.hpp"

namespace {

using namespace lirn_shell_test;

// Window events of the given labels, recorded in window.__seen as [event, payload].
void record_window_events(const std::vector<std::string>& labels) {
  // The labels are dumped as a JSON array literal into the script, so each reaches the page as a
  // quoted string; `window.__seen || []` keeps earlier records when this runs again, and the
  // script returns null so the eval has a plain answer.
  Json list = labels;
  AppWindow::eval("window.__seen = window.__seen || [];"
       "for (const label of " + list.dump() + ") {"
       "  for (const e of ['created', 'create-failed', 'close-requested', 'destroyed']) {"
       "    window.lirn.listen('window:' + e, (p) => window.__seen.push([e, p]), label);"
       "  }"
       "}"
       "return null");
}

// An empty array when nothing has been recorded on this page yet.
Json seen() { return AppWindow::eval("return window.__seen || []"); }

// A payload without a label counts as the empty label, so it never matches a real one.
bool saw(const std::string& event, const std::string& label) {
  for (const auto& e : seen())
    if (e[0] == event && e[1].value("label", "") == label) return true;
  return false;
}

// Builds the argument text of a service call for a 400 by 500 popup; label and url are pasted
// between single quotes as they are, so neither may contain a quote.
std::string popup(const std::string& label, const std::string& url) {
  return "'webview', 'create_webview_window', { label: '" + label + "', options: { url: '" + url +
         "', title: 'Plugin Details', width: 400, height: 500, focus: true, maximizable: false, "
         "resizable: false, titleBarStyle: 'overlay', transparent: true, closable: true } }";
}

const std::string kA = "/popups/plugins/pidpidA";
const std::string kB = "/popups/plugins/pidpidB";

// Opens two popups from the main page, checks that a duplicate label and bad requests add no
// window, inspects popup A, then closes B by request and A through its close button.
TEST_F(AppWindow, PagesOpenPopupsByLabelAndAskedClosesGoToTheirListener) {
  stay_on_quiet_page();
  // At the start the driver's current window must be the one labelled main.
  ASSERT_EQ(select_label("main"), driver().get("/window").value().get<std::string>());
  record_window_events({kA, kB});
  // The listeners are registered by now: the next message is answered after them.
  ASSERT_EQ(service(popup(kA, "/popups/plugins/pid?pid=A")), Json({{"ok", nullptr}}));
  ASSERT_EQ(service(popup(kB, "/popups/plugins/pid?pid=B")), Json({{"ok", nullptr}}));
  // Creation is reported asynchronously through events, so this polls; on failure the whole record
  // is printed.
  ASSERT_TRUE(eventually([] { return saw("created", kA) && saw("created", kB); })) << seen();
  EXPECT_EQ(handles().size(), 3u);
  // Arrays compare in order, so this also fixes the order of the answer: both popups ahead of
  // main.
  EXPECT_EQ(service("'webview', 'get_all_webviews'"),
            Json({{"ok", Json::array({kA, kB, "main"})}}));

  // A again: the event says why, and no window is added.
  ASSERT_EQ(service(popup(kA, "/popups/plugins/pid?pid=A")), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([] { return saw("create-failed", kA); })) << seen();
  for (const auto& e : seen())
    if (e[0] == "create-failed")
      EXPECT_EQ(e[1]["error"], "a window with the label " + kA + " already exists");
  EXPECT_EQ(handles().size(), 3u);

  // Bad requests fail the same way, or are refused when unreadable.
  auto outside = service(popup("/popups/x", "https://example.invalid/"));
  EXPECT_EQ(outside, Json({{"ok", nullptr}}));
  auto odd_label = service(popup("a b", "/popups/settings"));
  EXPECT_EQ(odd_label, Json({{"ok", nullptr}}));
  EXPECT_EQ(service("'webview', 'create_webview_window', { label: 'x', options: { width: 'wide' } }"),
            Json({{"error", "webview.create_webview_window: \"width\" must be a number"}}));
  EXPECT_EQ(handles().size(), 3u);

  // The page of A sees its own label; its window has the size it asked for.
  std::string main = select_label("main");
  // An empty answer would mean A could not be selected, which fails the test here.
  std::string a = select_label(kA);
  ASSERT_FALSE(a.empty());
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
  EXPECT_EQ(current_url(), "app://localhost/popups/plugins/pid?pid=A");
  // The inner size matches the 400 by 500 asked for in popup().
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({400, 500}));
  // The rect is read while A is selected, because the click further down needs A's position on
  // screen.
  auto rect = driver().get("/window/rect");
  ASSERT_TRUE(rect.ok()) << rect.error();

  // B, on top of A, closes at once when a page asks: that page has decided.
  select(main);
  EXPECT_EQ(service("'window', 'close', { label: '" + kB + "' }"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(eventually([] { return saw("destroyed", kB); })) << seen();
  // Asked through the service, B goes straight to destroyed, unlike A below, whose close comes
  // from its button.
  EXPECT_FALSE(saw("close-requested", kB));
  // The main page listens to A's close: the close button leaves it to the page, which closes A
  // and shows its own window again.
  select(main);
  // The listener is bound to A's label and records handled only after both the close and the show
  // have answered, so seeing handled means both took effect.
  eval("window.lirn.listen('window:close-requested', (p) => {"
       "  window.lirn.service('window', 'close', { label: p.label })"
       "    .then(() => window.lirn.service('webview', 'webview_show', { label: 'main' }))"
       "    .then(() => window.__seen.push(['handled', p]));"
       "}, '" + kA + "'); return null");
  service("'app', 'version'");  // the listener is registered once this answers
  // Without xdotool the click and the checks on A's close are skipped.
  if (::system("command -v xdotool >/dev/null 2>&1") == 0) {
    // The close button is the first of the window buttons at the top left.
    int x = (*rect)["x"].get<int>() + 16;
    int y = (*rect)["y"].get<int>() + 16;
    ASSERT_TRUE(gui_->run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y),
                                "click", "1"})
                    .ok());
    ASSERT_TRUE(eventually([] { return saw("handled", kA) && saw("destroyed", kA); })) << seen();
    EXPECT_TRUE(saw("close-requested", kA));
    // Only main remains once A is destroyed.
    EXPECT_EQ(handles().size(), 1u);
  }

  back_to_main();
  // Reloading drops window.__seen and the listener added above from the main page; the test waits
  // until the reload has completed.
  eval("window.location.reload(); return null");
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
}

// Opens popup A and makes calls while A is selected: some are granted, others refused; then checks
// that a page not belonging to the application cannot use the channel at all.
TEST_F(AppWindow, PopupsHoldTheGrantsAndNothingMore) {
  stay_on_quiet_page();
  std::string main = select_label("main");
  ASSERT_EQ(service(popup(kA, "/popups/plugins/pid?pid=A")), Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([] { return !select_label(kA).empty(); }));
  struct Case {
    std::string call;
    Json answer;
  };
  // Each case pairs a service call with its exact answer: focus and a known effect pass, an
  // unknown effect is refused by name, size and position are not granted, and an unknown label is
  // reported.
  const Case cases[] = {
      {"'window', 'set_focus'", {{"ok", nullptr}}},
      {"'window', 'set_effects', { effects: ['headerView'], radius: 12 }", {{"ok", nullptr}}},
      {"'window', 'set_effects', { effects: ['mica'] }",
       {{"error", "window.set_effects: unknown window effect \"mica\""}}},
      {"'app', 'version'", {{"ok", "0.2.10"}}},
      {"'window', 'set_size', { width: 10, height: 10 }",
       {{"error", lirn_lib::shell::not_granted_error("window", "set_size")}}},
      {"'window', 'set_position', { x: 0, y: 0 }",
       {{"error", lirn_lib::shell::not_granted_error("window", "set_position")}}},
      {"'window', 'set_focus', { label: '/nowhere' }",
       {{"error", "No window with the label /nowhere"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(service(c.call), c.answer) << c.call;
  // The refused set_size left the popup at the size it asked for.
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({400, 500}));

  // A page that is not the application's: its messages, service calls too, are refused.
  ASSERT_TRUE(driver().post("/url", {{"url", "about:blank"}}).ok());
  auto foreign = driver().execute_async(R"JS(
    const done = arguments[0];
    window.webkit.messageHandlers.lirn.postMessage(JSON.stringify(
        { kind: "service", service: "window", command: "close", args: {} }))
      .then((r) => done({ lirn: typeof window.lirn, reply: JSON.parse(r) }),
            (e) => done({ rejected: String(e) }));
  )JS");
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  // The call is answered with an error rather than rejected, and window.lirn is undefined on that
  // page.
  EXPECT_EQ(*foreign, Json({{"lirn", "undefined"},
                            {"reply", {{"error", lirn_lib::shell::kForeignCallError}}}}));
  // The refused close left A open next to main.
  EXPECT_EQ(handles().size(), 2u);
  back_to_main();
  ASSERT_EQ(handles().size(), 1u);
  select(main);
}

// Opens the settings window from the page, then presses Ctrl+comma twice over the screen; the test
// expects that neither press adds a second settings window.
TEST_F(AppWindow, SettingsMenuAndPagesReachOneSettingsWindow) {
  stay_on_quiet_page();
  if (::system("command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool is not installed";
  std::string main = select_label("main");
  ASSERT_EQ(service("'webview', 'create_webview_window', { label: '/popups/settings', options: "
                    "{ url: '/popups/settings', title: 'Settings', width: 400, height: 500 } }"),
            Json({{"ok", nullptr}}));
  ASSERT_TRUE(eventually([] { return handles().size() == 2; }));
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(gui_->run_tool({"xdotool", "mousemove", "250", "200", "key", "ctrl+comma"}).ok());
  select(main);
  // The answer is discarded; the call only waits until the page handles messages again.
  service("'app', 'version'");
  EXPECT_EQ(service("'webview', 'get_all_webviews'"),
            Json({{"ok", Json::array({"/popups/settings", "main"})}}));
  EXPECT_EQ(handles().size(), 2u);
  back_to_main();
}

// URLs marked true must answer ok and are appended, one per line, to the expected record of opened
// URLs; the rest must answer with opener_refusal for that exact URL.
TEST_F(AppWindow, OpenerHandsOnItsScopeAndRefusesTheRest) {
  stay_on_quiet_page();
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.invalid/a?b=1", true},
      {"mailto:someone@example.invalid", true},
      {"file:///etc/hostname", false},
      {"javascript:alert(1)", false},
      {"/popups/settings", false},
      {"HTTPS://EXAMPLE.INVALID/upper", true},
  };
  std::string before = opened();
  std::string expected = before;
  for (const auto& c : cases) {
    // Json(...).dump() quotes and escapes the URL, so it reaches the script as one string literal.
    auto answer = service("'opener', 'open_url', { url: " + Json(c.url).dump() + " }");
    if (c.opens) {
      EXPECT_EQ(answer, Json({{"ok", nullptr}})) << c.url;
      expected += c.url + "\n";
    } else {
      EXPECT_EQ(answer, Json({{"error", lirn_lib::shell::opener_refusal(c.url)}})) << c.url;
    }
  }
  // The record is written asynchronously, so this polls; URLs must appear in the order they were
  // sent.
  EXPECT_TRUE(eventually([&] { return opened() == expected; })) << opened();
  // Opening URLs must not have navigated the page itself.
  EXPECT_EQ(current_url(), kQuietPage);
}

TEST_F(AppWindow, PageLogLinesReachTheNativeLogWithTheirLevel) {
  stay_on_quiet_page();
  // The C++ literal yields backslash-n in the script, which the single-quoted JS string reads as a
  // real newline; the log is then expected to hold it escaped, keeping the record on one line.
  EXPECT_EQ(service("'log', 'log', { level: 'warn', message: 'from the page\\nsecond line' }"),
            Json({{"ok", nullptr}}));
  // An unknown level is refused with an error that names it.
  EXPECT_EQ(service("'log', 'log', { level: 'loud', message: 'x' }"),
            Json({{"error", "log.log: unknown level \"loud\""}}));
  auto log = tmp_->path() / "state/dev.lirn.desktop/logs/lirn.log";
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    if (!fs::exists(log, ec)) return false;
    auto text = lirn_test::read_file(log);
    return text.find("[main] from the page\\nsecond line") != std::string::npos;
  })) << log;
  auto text = lirn_test::read_file(log);
  auto at = text.find("[main] from the page");
  ASSERT_NE(at, std::string::npos);
  // The line's prefix runs from the preceding newline to the message, and the level must appear
  // there; on the file's first line rfind answers npos, npos + 1 wraps to 0, and the prefix starts
  // at the beginning.
  auto line_start = text.rfind('\n', at);
  std::string line = text.substr(line_start + 1, at - line_start - 1);
  EXPECT_NE(line.find("warn"), std::string::npos) << line;
}

}  // namespace
