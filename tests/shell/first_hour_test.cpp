// What a new user meets in the first hour, measured from the layout of the real application:
// a toast over the tab page stays clear of the window's controls, the onboarding panel's
// status lines are whole, Search and Ask each take the whole free height through switches
// back and forth, Home's count follows inserts while the Settings window has the focus, and
// the Settings window's long texts wrap at word boundaries.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "real_app_items.hpp"

namespace lirn_shell_test {
namespace {

using namespace std::chrono_literals;

class FirstHourApp : public ItemsApp {};

constexpr const char* kUrlFields = "input[placeholder='http://127.0.0.1:11434']";

// Rectangles of the layout as [left, top, right, bottom] (CSS pixels of the window).
const char* kRectOf = "const rect = (el) => { if (!el) return null; const r = el.getBoundingClientRect();"
                      " return [r.left, r.top, r.right, r.bottom]; };";

bool overlaps(const Json& a, const Json& b) {
  return a[0].get<double>() < b[2].get<double>() && b[0].get<double>() < a[2].get<double>() &&
         a[1].get<double>() < b[3].get<double>() && b[1].get<double>() < a[3].get<double>();
}

// Words of the element's text that the layout breaks over two lines where it need not: a line
// may end inside a token only right after a "/" or a hyphen of it, or inside a part of it
// (between its "/"s) wider than the whole line.
Json words_broken_inside(const std::string& selector) {
  return RealApp::eval(
      "const rectsOf = (n, a, b) => { const r = document.createRange(); r.setStart(n, a); r.setEnd(n, b);"
      " return [...r.getClientRects()].filter((x) => x.width > 0); };"
      "const out = []; for (const el of document.querySelectorAll(" + Json(selector).dump() + ")) {"
      " const width = el.getBoundingClientRect().width;"
      " const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);"
      " for (let n = walker.nextNode(); n; n = walker.nextNode()) {"
      "  const re = /\\S+/g; let m;"
      "  while ((m = re.exec(n.data))) {"
      "   const s = m.index, w = m[0]; let prev = null;"
      "   for (let i = 0; i < w.length; i++) {"
      "    const r = rectsOf(n, s + i, s + i + 1)[0]; if (!r) continue; const top = Math.round(r.top);"
      "    if (prev !== null && top > prev + 2 && !'/-'.includes(w[i - 1])) {"
      "     const a = w.lastIndexOf('/', i - 1) + 1; let b = w.indexOf('/', i); b = b < 0 ? w.length : b + 1;"
      "     const natural = rectsOf(n, s + a, s + b).reduce((t, x) => t + x.width, 0);"
      "     if (natural < width - 1) { out.push(w); break; }"
      "    }"
      "    prev = top;"
      "   } } } } return out;");
}

// The right edge of the shell's window buttons at the window's top left, found in a
// screenshot taken with the page's tab pill hidden (the window sits at the screen's top left):
// the bounding box of what stands out from the dark background there.
std::optional<int> window_buttons_right(const fs::path& png) {
  const std::string cmd = "convert '" + png.string() +
                          "' -crop 250x44+0+0 +repage -colorspace Gray -threshold 16% -format '%@' info: 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  char buf[128] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  int w = 0, h = 0, x = 0, y = 0;
  if (n == 0 || std::sscanf(buf, "%dx%d+%d+%d", &w, &h, &x, &y) != 4 || w == 0) return std::nullopt;
  return x + w;
}

// The onboarding page as the suite's first start left it: both blocks on the fake Ollama
// service, whose list lacks the assistant's model. A pull runs while the user goes on to Home;
// its toast comes up over the tab page.
TEST_F(FirstHourApp, OnboardingStatusLinesAreWholeAndAToastStaysClearOfTheWindowControls) {
  ASSERT_EQ(path(), "/start/models");
  ASSERT_TRUE(wait_for_text("Welcome")) << text();
  for (int i = 1; i >= 0; --i) ASSERT_EQ(set_input(kUrlFields, i, ollama_->url()), true);
  ASSERT_TRUE(eventually([] { return has_text("Not installed") && has_text("Installed"); })) << text();

  // Each status line lies whole inside the scroll panel once the panel shows it: scrolled to
  // its end, and at its top for the assistant's.
  for (const char* place : {"0", "el.scrollHeight"}) {
    auto cut = eval(std::string(kRectOf) +
                    "const lines = [...document.querySelectorAll('p')].filter((p) =>"
                    " /^(Installed|Not installed|Checking\\.\\.\\.)$/.test(p.textContent.trim()));"
                    "const el = lines[0] && lines[0].closest('.overflow-y-auto'); if (!el) return 'no panel';"
                    "el.scrollTop = " + place + "; const panel = el.getBoundingClientRect();"
                    "const inner = panel.bottom - parseFloat(getComputedStyle(el).borderBottomWidth);"
                    "return lines.filter((p) => { const r = p.getBoundingClientRect();"
                    " return r.bottom > panel.top && r.top < inner && (r.bottom > inner + 0.5 || r.height < p.scrollHeight - 0.5); })"
                    ".map((p) => [p.textContent, rect(p), [panel.top, inner]]);");
    EXPECT_EQ(cut, Json::array()) << "scrolled to " << place;
  }
  eval("document.querySelector('.overflow-y-auto').scrollTop = 0; return true;");
  screenshot("first-hour-onboarding-top");
  eval("const el = document.querySelector('.overflow-y-auto'); el.scrollTop = el.scrollHeight; return true;");
  screenshot("first-hour-onboarding-end");

  ASSERT_EQ(click_button("Pull"), true);
  ASSERT_TRUE(eventually([] {
    return eval("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '40%')") ==
           true;
  })) << text();
  ASSERT_EQ(click_button("Continue"), true);
  ASSERT_TRUE(eventually([] { return path() == "/tabs/home"; })) << path();
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('nav a[aria-current=page]')") == true; }));
  ollama_->finish_pulls();

  // The toast once it has slid into place (its transitions take 0.4 s).
  ASSERT_TRUE(eventually([] {
    return eval("const t = document.querySelector('[data-sonner-toast][data-mounted=true]');"
                " return !!t && t.textContent.includes('Model downloaded successfully')") == true;
  })) << text();
  std::this_thread::sleep_for(600ms);
  auto layout = eval(std::string(kRectOf) +
                     "const nav = document.querySelector('nav');"
                     "return { toast: rect(document.querySelector('[data-sonner-toast]')), bar: rect(nav.parentElement),"
                     " pill: rect(nav), settings: rect(document.querySelector('[data-testid=settings-button]')),"
                     " width: innerWidth, height: innerHeight,"
                     " font: parseFloat(getComputedStyle(document.querySelector('[data-sonner-toast]')).fontSize) };");
  ASSERT_TRUE(layout.is_object() && layout["toast"].is_array()) << layout.dump();
  screenshot("first-hour-toast-over-home");
  const auto& toast = layout["toast"];
  const double width = layout["width"].get<double>();
  // The window buttons and the menu button sit over the tab bar's strip, at its left end.
  EXPECT_GE(toast[1].get<double>(), layout["bar"][3].get<double>()) << "below the tab bar: " << layout.dump();
  EXPECT_FALSE(overlaps(toast, layout["pill"])) << layout.dump();
  EXPECT_FALSE(overlaps(toast, layout["settings"])) << layout.dump();
  // Top right, at a width of its own, in small text.
  EXPECT_LE(toast[2].get<double>(), width) << layout.dump();
  EXPECT_GE(toast[2].get<double>(), width - 24) << layout.dump();
  EXPECT_GE(toast[0].get<double>(), width / 3) << layout.dump();
  EXPECT_LE(toast[1].get<double>(), layout["height"].get<double>() / 4) << layout.dump();
  EXPECT_LE(layout["font"].get<double>(), 13) << layout.dump();
}

TEST_F(FirstHourApp, TheTabPillLeavesTheWindowButtonsAndTheMenuButtonUncovered) {
  if (::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_TRUE(open_tab("/tabs/home"));
  ASSERT_EQ(eval("return [screenX, screenY]"), Json::array({0, 0}));
  // Hidden at once, the tab indicator's transition included.
  ASSERT_EQ(eval("for (const el of document.querySelectorAll('nav, nav *')) el.style.transition = 'none';"
                 " document.querySelector('nav').style.visibility = 'hidden'; return true;"),
            true);
  std::this_thread::sleep_for(500ms);
  auto bare = screenshot("first-hour-window-buttons");
  ASSERT_EQ(eval("for (const el of document.querySelectorAll('nav, nav *')) el.style.transition = '';"
                 " document.querySelector('nav').style.visibility = ''; return true;"),
            true);
  std::this_thread::sleep_for(300ms);
  auto right = window_buttons_right(bare);
  ASSERT_TRUE(right.has_value()) << "no window buttons found in " << bare;
  // Close, minimise (and maximise) and the menu button: more than two buttons' width.
  EXPECT_GT(*right, 60);
  auto pill = eval(std::string(kRectOf) + "return rect(document.querySelector('nav'));");
  ASSERT_TRUE(pill.is_array()) << pill.dump();
  EXPECT_GE(pill[0].get<double>(), *right + 2) << "the pill " << pill.dump() << " against the buttons' right edge " << *right;
  EXPECT_LE(pill[2].get<double>(), eval("return innerWidth").get<double>() - 56) << "clear of the settings area";
  screenshot("first-hour-tab-bar");
}

// The fake model's long answer: twenty paragraphs, taller than the window.
std::vector<std::string> long_answer() {
  std::vector<std::string> pieces;
  for (int i = 1; i <= 20; ++i)
    pieces.push_back("Paragraph " + std::to_string(i) +
                     ": the lantern keeper trimmed the wick and wrote the night down <source id=\"0\"/>.\n\n");
  pieces.push_back("The last lantern went out at dawn.");
  return pieces;
}

// The heights of the page's column, the input's row and both areas, and whether the current
// panel's own contents keep their heights.
Json search_layout() {
  return RealApp::eval(
      "const conv = document.querySelector('[data-area=conversation]');"
      "const res = document.querySelector('[data-area=results]');"
      "const column = conv.parentElement; const input = conv.nextElementSibling;"
      "const h = (el) => el.getBoundingClientRect().height;"
      "const user = document.querySelector('[data-role=user]');"
      "const answer = document.querySelector('[data-role=assistant]');"
      "return { free: h(column) - h(input), conversation: h(conv), results: h(res),"
      " inputTop: input.getBoundingClientRect().top - column.getBoundingClientRect().top,"
      " user: user ? [h(user), user.scrollHeight] : null, answer: answer ? [h(answer), answer.scrollHeight] : null,"
      " resultsScroller: res.firstElementChild ? h(res.firstElementChild) : null,"
      " cards: document.querySelectorAll('[data-area=results] [data-item-id]').length };");
}

bool switch_mode() {
  return RealApp::eval("const b = document.querySelector('button[aria-pressed]');"
                       "if (!b || !b.textContent.endsWith('Ask')) return false; b.click(); return true") == true;
}

std::string placeholder() {
  auto p = RealApp::eval("return document.querySelector('textarea').placeholder");
  return p.is_string() ? p.get<std::string>() : "";
}

TEST_F(FirstHourApp, SearchAndAskEachTakeTheWholeFreeHeightThroughFourSwitches) {
  ASSERT_TRUE(sql("DELETE FROM items; INSERT INTO items (content, meta) SELECT 'Lantern note ' || n ||"
                  " ': the keeper lit the lantern at dusk', '{}' FROM generate_series(1, 60) AS n;"));
  ASSERT_TRUE(sql("UPDATE settings SET meta = jsonb_set(meta, '{models,assistant,options,ollama,url}', '" +
                  Json(ollama_->url()).dump() + "');"));
  ollama_->set_chat({"lantern keeper"}, long_answer());
  ASSERT_TRUE(open_tab("/tabs/search"));
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('textarea')") == true; }));
  ASSERT_TRUE(submit_search("lantern"));
  ASSERT_TRUE(eventually([] { return has_text("Found 10 results for"); })) << text();
  for (int shown = 20; shown <= 60; shown += 10) {
    ASSERT_EQ(click_button("Show more results"), true) << shown;
    ASSERT_TRUE(eventually([&] { return has_text("Found " + std::to_string(shown) + " results for"); })) << text();
  }

  ASSERT_TRUE(switch_mode());
  ASSERT_TRUE(eventually([] { return placeholder() == "Ask lirn"; }));
  ASSERT_TRUE(submit_search("When did the keeper light the lantern?"));
  ASSERT_TRUE(eventually([] { return has_text("The last lantern went out at dawn."); }, 30s)) << text();

  // After each switch the areas have settled (0.3 s of growing, 0.4 s of fading).
  for (int round = 1; round <= 4; ++round) {
    for (const std::string mode : {"search", "ask"}) {
      ASSERT_TRUE(switch_mode());
      ASSERT_TRUE(eventually([&] { return placeholder() == (mode == "ask" ? "Ask lirn" : "Search lirn"); }));
      std::this_thread::sleep_for(900ms);
      auto l = search_layout();
      ASSERT_TRUE(l.is_object()) << l.dump();
      const double free = l["free"].get<double>();
      const std::string where = "round " + std::to_string(round) + ", " + mode + ": " + l.dump();
      EXPECT_GT(free, 200) << where;
      if (mode == "search") {
        EXPECT_NEAR(l["results"].get<double>(), free, 1) << where;
        EXPECT_NEAR(l["conversation"].get<double>(), 0, 1) << where;
        EXPECT_NEAR(l["inputTop"].get<double>(), 0, 1) << "no gap above the input: " << where;
        EXPECT_NEAR(l["resultsScroller"].get<double>(), free, 1) << where;
        EXPECT_EQ(l["cards"], 60) << where;
      } else {
        EXPECT_NEAR(l["conversation"].get<double>(), free, 1) << where;
        EXPECT_NEAR(l["results"].get<double>(), 0, 1) << where;
        // The question's bubble and the answer keep the heights of their text.
        ASSERT_TRUE(l["user"].is_array() && l["answer"].is_array()) << where;
        EXPECT_GE(l["user"][0].get<double>(), l["user"][1].get<double>() - 1) << where;
        EXPECT_GE(l["user"][0].get<double>(), 20) << where;
        EXPECT_GE(l["answer"][0].get<double>(), l["answer"][1].get<double>() - 1) << where;
        EXPECT_GT(l["answer"][0].get<double>(), free) << "the long answer scrolls: " << where;
      }
      if (round == 1 || round == 4) screenshot("first-hour-" + mode + "-round-" + std::to_string(round));
    }
  }
}

// The count of "– N Items" appearing in the main window, with the time and whether the window
// had the focus then; the window's blur and focus events on the way.
void watch_for_count(long long expected) {
  RealApp::eval("window.__focusLog = []; window.__seen = null;"
                "addEventListener('blur', () => window.__focusLog.push('blur'));"
                "addEventListener('focus', () => window.__focusLog.push('focus'));"
                "const want = '– " + std::to_string(expected) + " Items';"
                "const timer = setInterval(() => { if (document.body.innerText.includes(want)) {"
                " window.__seen = { at: Date.now(), focused: document.hasFocus() }; clearInterval(timer); } }, 50);"
                "return true;");
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(FirstHourApp, HomeCountsItemsInsertedWhileTheSettingsWindowHasTheFocus) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(open_tab("/tabs/home"));
  const long long before = std::stoll(sql_value("SELECT count(*) FROM items"));
  ASSERT_TRUE(eventually([&] {
    return before == 0 ? has_text("No items yet") : has_text("– " + std::to_string(before) + " Items");
  })) << text();
  watch_for_count(before + 5);

  ASSERT_EQ(eval("const b = document.querySelector('[data-testid=settings-button]'); if (!b) return false;"
                 " b.click(); return true;"),
            true);
  ASSERT_TRUE(select_window("/popups/settings")) << "the Settings window did not open";
  auto id = gui_->run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Settings$"});
  ASSERT_TRUE(id.ok()) << id.error().message;
  std::string window = *id;
  window = window.substr(0, window.find('\n'));
  // Beside the main window, so that the screenshots show both.
  ASSERT_TRUE(gui_->run_tool({"xdotool", "windowmove", window, "520", "0"}).ok());
  ASSERT_TRUE(gui_->run_tool({"xdotool", "windowfocus", "--sync", window}).ok());
  ASSERT_TRUE(eventually([] { return eval("return document.hasFocus()") == true; })) << "Settings has the focus";

  const long long inserted = now_ms();
  ASSERT_TRUE(sql("INSERT INTO items (content, meta) SELECT 'inserted behind Settings ' || n, '{}'"
                  " FROM generate_series(1, 5) AS n;"));
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(eval("return document.hasFocus()"), true) << "Settings kept the focus";
  screenshot("first-hour-settings-over-home");

  // Settings' long texts wrap between words: the update check's error here (no update host
  // answers this suite) and the developer information.
  if (has_text("Try Again")) {
    EXPECT_EQ(words_broken_inside("[role=tabpanel] .text-red-400"), Json::array()) << text();
    screenshot("first-hour-settings-update-error");
  }
  ASSERT_EQ(press("[role=tab]", "Advanced"), true);
  ASSERT_TRUE(wait_for_text("Enable developer mode")) << text();
  if (!has_text("Refresh Debug Info")) {
    ASSERT_EQ(eval("const c = document.querySelector('input[type=checkbox]'); if (!c) return false; c.click(); return true;"),
              true);
  }
  ASSERT_TRUE(wait_for_text("Queue Worker:")) << text();
  EXPECT_EQ(words_broken_inside(".font-mono > div"), Json::array()) << text();
  // The box has been laid out; give the window a frame to draw it.
  std::this_thread::sleep_for(500ms);
  screenshot("first-hour-settings-debug-info");

  ASSERT_TRUE(select_window("main"));
  auto seen = eval("return window.__seen");
  ASSERT_TRUE(seen.is_object()) << "the count never showed: " << text();
  EXPECT_LE(seen["at"].get<long long>() - inserted, 4000) << seen.dump();
  EXPECT_EQ(seen["focused"], false) << seen.dump();
  EXPECT_NE(eval("return window.__focusLog").dump().find("blur"), std::string::npos);
  EXPECT_TRUE(has_text("– " + std::to_string(before + 5) + " Items")) << text();
  screenshot("first-hour-home-counted");
}

}  // namespace
}  // namespace lirn_shell_test
