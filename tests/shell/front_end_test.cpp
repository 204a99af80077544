// The React front end in the real application under Xvfb, driven through WebKitWebDriver:
// token bootstrap, layouts, the tab bar, the settings button, the symbol font and, with the
// real local services, the role of the window's gateway requests.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using lirn_shell_test::output_dir;
using lirn_test::Json;

// A session of its own: the database and gateway it installs and starts must not meet
// another suite's.
class FrontEnd : public lirn_shell_test::AppWindow {
 protected:
  static void SetUpTestSuite() {
    start_suite({{"LIRN_POSTGRES_PORT", std::to_string(lirn_test::free_port())}});
  }

  // Failures are answers here: pages reload under some of these calls.
  static Json eval(const std::string& js) {
    auto r = driver().execute(js);
    return r.ok() ? *r : Json("error: " + r.error());
  }

  static Json invoke(const std::string& call, std::chrono::seconds timeout) {
    auto r = driver().request(
        "POST", "/session/" + driver().session_id() + "/execute/async",
        {{"script", "const done = arguments[arguments.length - 1]; window.lirn.invoke(" + call +
                        ").then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e) }));"},
         {"args", Json::array()}},
        timeout);
    return r.ok() ? *r : Json({{"error", r.error()}});
  }

  // Loads a route as a fresh document and waits until its page (rendered only once the
  // window has its token) is there.
  static void load(const std::string& route, const std::string& ready_selector) {
    ASSERT_TRUE(driver().post("/url", {{"url", "app://localhost" + route}}).ok());
    ASSERT_TRUE(eventually([&] {
      return eval("return document.querySelector('" + ready_selector + "') !== null") == true;
    })) << route << " did not render " << ready_selector;
  }

  // The root layout holds only the toaster until the window has its token; then the page.
  static constexpr const char* kPageRendered = "#root > :not(section)";

  static Json window_rect() {
    auto rect = driver().get("/window/rect");
    return rect.ok() ? *rect : Json();
  }

  // The screen, kept under the test outputs, and a crop of the main window from it.
  static fs::path screenshot(const std::string& name) {
    auto screen = output_dir() / ("front-end-" + name + ".png");
    EXPECT_TRUE(gui_->screenshot(screen).ok());
    return screen;
  }

  static int colours_in(const fs::path& png, int x, int y, int w, int h) {
    auto r = gui_->run_tool({"convert", png.string(), "-crop",
                             std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) +
                                 "+" + std::to_string(y),
                             "+repage", "-format", "%k", "info:"});
    return r.ok() ? std::stoi(*r) : -1;
  }

  // The crop of one element of the page as a PNG of its own.
  static fs::path crop_element(const fs::path& screen, const std::string& selector,
                               const std::string& name) {
    auto rect = window_rect();
    auto box = eval("const r = document.querySelector('" + selector +
                    "').getBoundingClientRect(); return [Math.floor(r.left), Math.floor(r.top), "
                    "Math.ceil(r.width), Math.ceil(r.height)]");
    EXPECT_TRUE(box.is_array()) << box.dump();
    if (!box.is_array()) return {};
    auto out = output_dir() / ("front-end-" + name + ".png");
    auto r = gui_->run_tool(
        {"convert", screen.string(), "-crop",
         std::to_string(box[2].get<int>()) + "x" + std::to_string(box[3].get<int>()) + "+" +
             std::to_string(rect["x"].get<int>() + box[0].get<int>()) + "+" +
             std::to_string(rect["y"].get<int>() + box[1].get<int>()),
         "+repage", out.string()});
    EXPECT_TRUE(r.ok()) << r.error();
    return out;
  }

};

TEST_F(FrontEnd, MainWindowRendersTheFirstRouteAfterItsToken) {
  load("/", kPageRendered);
  EXPECT_EQ(eval("return document.documentElement.lang"), "en");
  EXPECT_EQ(eval("return getComputedStyle(document.body).backgroundColor"), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(eval("return getComputedStyle(document.body).flexDirection"), "column");
  EXPECT_EQ(eval("return document.title"), "");
  // The route's HTML names its own page chunk and no other page's (the page itself may load
  // the next page's code later, which adds links of its own to the document).
  auto served = driver().execute_async(
      "const done = arguments[arguments.length - 1];"
      "fetch('/').then((r) => r.text()).then((t) => done((t.match(/rel=\"modulepreload\"[^>]*\\/assets\\/page-/g) || []).length),"
      " (e) => done(String(e)));");
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(*served, 1);
  auto rect = window_rect();
  auto screen = screenshot("root-layout");
  EXPECT_GT(colours_in(screen, rect["x"], rect["y"], 500, 400), 16);
}

TEST_F(FrontEnd, EveryLayoutDrawsItsRoute) {
  struct Case {
    const char* route;
    const char* ready;
    const char* name;
  };
  const Case cases[] = {
      {"/start", "[data-lirn-drag-region]", "start-layout"},
      {"/popups/settings", "[data-lirn-drag-region]", "popups-layout"},
      {"/tabs/home", "nav a[aria-current=page]", "tabs-layout"},
      {"/no/such/route", "main h1", "not-found"},
  };
  for (const auto& c : cases) {
    load(c.route, c.ready);
    auto rect = window_rect();
    auto screen = screenshot(c.name);
    EXPECT_GT(colours_in(screen, rect["x"], rect["y"], 500, 400), 16) << c.route;
  }
  EXPECT_EQ(eval("return document.querySelector('main h1').textContent"),
            "This page could not be found.");
}

TEST_F(FrontEnd, TabBarMovesItsIndicatorBetweenTheTabRoutesWithoutAReload) {
  load("/tabs/home", "nav a[aria-current=page]");
  eval("window.__sameDocument = true; return null");
  const char* routes[][2] = {{"/tabs/search", "Search"},
                             {"/tabs/plugins", "Plugins"},
                             {"/tabs/collections", "Collections"},
                             {"/tabs/home", "Home"}};
  for (const auto& [route, name] : routes) {
    eval(std::string("document.querySelector('nav a[aria-label=\"") + name +
         "\"]').click(); return null");
    const std::string check = std::string(R"JS(
      const link = document.querySelector('nav a[aria-label=")JS") + name + R"JS("]');
      const pill = document.querySelector('[data-testid=tab-indicator]');
      const a = link.getBoundingClientRect(), b = pill.getBoundingClientRect();
      return location.pathname === ")JS" + route + R"JS(" && link.getAttribute("aria-current") === "page"
        && Math.abs(a.left - b.left) < 0.5 && Math.abs(a.width - b.width) < 0.5
        && getComputedStyle(pill).visibility === "visible";
    )JS";
    ASSERT_TRUE(eventually([&] { return eval(check) == true; }, std::chrono::seconds(5)))
        << route << ": " << eval(check).dump();
    EXPECT_EQ(eval("return getComputedStyle(document.querySelector('[data-testid=tab-indicator]'))"
                   ".transitionDuration"),
              "0.3s");
    EXPECT_EQ(eval("return window.__sameDocument === true"), true) << "the document reloaded";
    screenshot(std::string("tab-") + name);
  }
}

// Transparent windows under a compositor: what a route drew is gone once another route
// replaces it. The region is compared with the same route drawn in a fresh document.
TEST_F(FrontEnd, ARouteChangeLeavesNoPixelsOfTheEarlierRoute) {
  const int rx = 20, ry = 300, rw = 460, rh = 80;  // below what either page draws
  auto region = [&](const std::string& name) {
    auto rect = window_rect();
    auto out = output_dir() / ("front-end-ghost-" + name + ".png");
    auto screen = screenshot("ghost-screen");
    auto r = gui_->run_tool({"convert", screen.string(), "-crop",
                             std::to_string(rw) + "x" + std::to_string(rh) + "+" +
                                 std::to_string(rect["x"].get<int>() + rx) + "+" +
                                 std::to_string(rect["y"].get<int>() + ry),
                             "+repage", out.string()});
    EXPECT_TRUE(r.ok()) << r.error();
    return out;
  };
  // Pixels that differ by more than a rounding step (compare writes the count on standard
  // error and exits 1 when there are any).
  auto differing = [](const fs::path& a, const fs::path& b) {
    auto out = gui_->run_tool({"sh", "-c", "compare -metric AE -fuzz 2% '" + a.string() + "' '" +
                                              b.string() + "' null: 2>&1; true"});
    try {
      return out.ok() ? std::stol(*out) : -1L;
    } catch (const std::exception&) {
      return -1L;
    }
  };

  load("/tabs/collections", "nav a[aria-current=page]");
  fs::path clean;
  // The page settles (its first reads finish) before it is the reference.
  ASSERT_TRUE(eventually([&] {
    auto a = region("clean-a");
    auto b = region("clean");
    clean = b;
    return differing(a, b) == 0;
  }));

  load("/tabs/home", "nav a[aria-current=page]");
  eval(std::string("const page = document.querySelector('[data-testid=tab-page] > *');"
                   "const d = document.createElement('div'); d.id = 'ghost-text';"
                   "d.textContent = 'EARLIER ROUTE EARLIER ROUTE';"
                   "d.style = 'position:fixed;left:") + std::to_string(rx) + "px;top:" +
       std::to_string(ry) + "px;width:" + std::to_string(rw) + "px;height:" +
       std::to_string(rh) + "px;font:bold 36px sans-serif;color:#fff';"
       "page.appendChild(d); return null");
  ASSERT_TRUE(eventually([&] { return differing(region("earlier"), clean) > 500; }))
      << "the earlier route's text never showed";

  eval("document.querySelector('nav a[aria-label=\"Collections\"]').click(); return null");
  ASSERT_TRUE(eventually([] {
    return eval("return location.pathname === '/tabs/collections' && "
                "!document.getElementById('ghost-text')") == true;
  }));
  fs::path after;
  EXPECT_TRUE(eventually([&] {
    after = region("after");
    return differing(after, clean) == 0;
  }, std::chrono::seconds(5)))
      << "pixels of the earlier route stayed: " << differing(after, clean) << " differ; see "
      << after;
}

TEST_F(FrontEnd, SymbolsAreDrawnAsGlyphsOfTheSymbolFont) {
  load("/tabs/home", "nav a[aria-current=page]");
  ASSERT_TRUE(eventually([] {
    return eval("return document.fonts.status === 'loaded' && [...document.fonts].some((f) => "
                "f.family.includes('lirn-symbols') && f.status === 'loaded')") == true;
  }));
  auto count = [](const fs::path& p) {
    auto r = gui_->run_tool({"convert", p.string(), "-format", "%k", "info:"});
    return r.ok() ? std::stoi(*r) : -1;
  };
  auto signature = [](const fs::path& p) {
    auto r = gui_->run_tool({"identify", "-format", "%#", p.string()});
    return r.ok() ? *r : std::string();
  };
  // A loaded font is not yet a painted frame: the screen may still show the page before it.
  fs::path gear;
  ASSERT_TRUE(eventually([&] {
    gear = crop_element(screenshot("symbols"), "[data-testid=settings-button]", "gear");
    return count(gear) > 4;
  }, std::chrono::seconds(5))) << "the gear is blank; see " << gear;
  // The same character without the symbol font is what a missing glyph looks like here.
  eval("document.querySelector('[data-testid=settings-button]').style.fontFamily = "
       "'Inter, sans-serif'; return null");
  // Until the change reaches the screen the crop stays the gear; a gear drawn as the missing
  // glyph never changes.
  EXPECT_TRUE(eventually([&] {
    auto missing = crop_element(screenshot("symbols-missing"), "[data-testid=settings-button]",
                                "gear-missing");
    return count(missing) > 4 && signature(missing) != signature(gear);
  }, std::chrono::seconds(5))) << "the gear is drawn as a missing glyph";
  eval("document.querySelector('[data-testid=settings-button]').style.fontFamily = ''; return null");
}

TEST_F(FrontEnd, GearOpensOneSettingsWindowAt400By500) {
  load("/tabs/home", "nav a[aria-current=page]");
  // The gear opens its window through the shell's services: without them it does nothing.
  ASSERT_EQ(eval("return typeof window.lirn.service"), "function");
  auto main_handle = driver().get("/window");
  ASSERT_TRUE(main_handle.ok());
  auto handles = [] {
    auto r = driver().get("/window/handles");
    return r.ok() ? *r : Json::array();
  };
  ASSERT_EQ(handles().size(), 1u);
  // A real pointer click on the gear: the window buttons sit at the other end of the bar.
  auto rect = window_rect();
  auto at = eval("const r = document.querySelector('[data-testid=settings-button]')"
                 ".getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
                 "Math.round(r.top + r.height / 2)]");
  ASSERT_TRUE(at.is_array()) << at.dump();
  const std::string gear_x = std::to_string(rect["x"].get<int>() + at[0].get<int>());
  const std::string gear_y = std::to_string(rect["y"].get<int>() + at[1].get<int>());
  auto click = [&] { return gui_->run_tool({"xdotool", "mousemove", gear_x, gear_y, "click", "1"}); };
  const std::string x = std::to_string(rect["x"].get<int>() + 250);
  const std::string y = std::to_string(rect["y"].get<int>() + 200);

  ASSERT_TRUE(click().ok());
  ASSERT_TRUE(eventually([&] { return handles().size() == 2; })) << handles().dump();
  std::string settings;
  for (const auto& h : handles())
    if (h != *main_handle) settings = h.get<std::string>();
  ASSERT_TRUE(driver().post("/window", {{"handle", settings}}).ok());
  ASSERT_TRUE(eventually([] { return eval("return document.readyState") == "complete"; }));
  auto url = driver().get("/url");
  EXPECT_EQ(url.ok() ? *url : Json(), "app://localhost/popups/settings");
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({400, 500}));
  screenshot("settings-window");

  // A second click and the menu's shortcut focus the open window.
  ASSERT_TRUE(driver().post("/window", {{"handle", *main_handle}}).ok());
  const auto forward = "Window /popups/settings brought forward";
  const auto before = log_count(forward);
  ASSERT_TRUE(click().ok());
  ASSERT_TRUE(eventually([&] { return log_count(forward) == before + 1; })) << app_log();
  ASSERT_TRUE(gui_->run_tool({"xdotool", "mousemove", x, y, "key", "ctrl+comma"}).ok());
  ASSERT_TRUE(eventually([&] { return log_count(forward) == before + 2; })) << app_log();
  EXPECT_EQ(handles().size(), 2u);

  ASSERT_TRUE(driver().post("/window", {{"handle", settings}}).ok());
  ASSERT_TRUE(driver().request("DELETE", "/session/" + driver().session_id() + "/window").ok());
  EXPECT_TRUE(eventually([&] { return handles().size() == 1; }));
  ASSERT_TRUE(driver().post("/window", {{"handle", *main_handle}}).ok());
}

TEST_F(FrontEnd, TheWindowsGatewayRequestsRunAsAppuser) {
  load("/no/such/route", "main h1");
  auto installed = invoke("'initialize'", std::chrono::seconds(240));
  ASSERT_TRUE(installed.contains("ok")) << installed.dump();
  auto started = invoke("'start_processes'", std::chrono::seconds(120));
  ASSERT_TRUE(started.contains("ok")) << started.dump();

  // start_processes answers before the gateway listens; the page's reads give up after a few
  // quick retries, so wait for it (a path that is no table, to keep /settings to the window).
  ASSERT_TRUE(eventually([] {
    auto r = driver().execute_async(R"JS(
      const done = arguments[0];
      fetch("http://127.0.0.1:55000/lirn_ready_probe").then((r) => done(r.status !== 503), () => done(false));
    )JS");
    return r.ok() && *r == true;
  }, std::chrono::seconds(60)));

  // The tab layout reads the settings row for the model status as soon as it renders.
  load("/tabs/home", "nav a[aria-current=page]");
  auto log_path = work_dir_ / "gui-session.log";
  auto settings_lines = [&] {
    std::string log = lirn_test::read_file(log_path);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while ((pos = log.find("\"GET /settings", pos)) != std::string::npos) {
      auto begin = log.rfind('\n', pos);
      auto end = log.find('\n', pos);
      lines.push_back(log.substr(begin == std::string::npos ? 0 : begin + 1,
                                 end == std::string::npos ? std::string::npos : end - begin - 1));
      pos = end == std::string::npos ? log.size() : end;
    }
    return lines;
  };
  ASSERT_TRUE(eventually([&] {
    auto lines = settings_lines();
    return !lines.empty() && lines.back().find(" 200 ") != std::string::npos;
  }, std::chrono::seconds(60)))
      << [&] {
           auto log = lirn_test::read_file(log_path);
           return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
         }();
  auto lines = settings_lines();
  EXPECT_NE(lines.front().find("appuser \"GET /settings"), std::string::npos) << lines.front();
  for (const auto& l : lines) EXPECT_EQ(l.find("- \"GET"), std::string::npos) << l;
  screenshot("tabs-with-services");
}

}  // namespace
