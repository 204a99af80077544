// The plugin screens in the real application: the store fed by a registry on 127.0.0.1, an
// install with an environment value and a default collection, real Deno runs started from the
// run popup with a dragged file, the run's log in colour, a failed run re-processed, a local
// plugin added through the file dialog, and a rename and a delete through the details popup.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/crypto/crypto.hpp"
#include "drag_source.hpp"
#include "real_app_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace lirn_shell_test {
namespace {

using lirn_test::FakeHttpServer;

const fs::path kFixtures = fs::path(LIRN_SOURCE_DIR) / "tests/fixtures/plugins-app";

// The registry's listing, file listings and files, served from the fixture folders named here.
FakeHttpServer::Reply registry_answer(const FakeHttpServer::Request& r) {
  static const std::vector<std::string> packages = {"file-notes", "broken-feed"};
  const std::string prefix = "/api/packages";
  auto entry = [](const std::string& name, const char* type) {
    return Json{{"name", name}, {"type", type}, {"url", "u"}, {"download_url", nullptr}};
  };
  if (r.target == prefix) {
    Json list = Json::array();
    for (const auto& p : packages) list.push_back(entry(p, "dir"));
    return {200, list.dump()};
  }
  for (const auto& p : packages) {
    if (r.target == prefix + "/" + p) {
      Json list = Json::array();
      for (const auto& f : fs::directory_iterator(kFixtures / p))
        list.push_back(entry(f.path().filename().string(), "file"));
      return {200, list.dump()};
    }
    for (const auto& f : fs::directory_iterator(kFixtures / p)) {
      const auto name = f.path().filename().string();
      if (r.target != prefix + "/" + p + "/" + name) continue;
      Json file = entry(name, "file");
      file["content"] = lirn::platform::crypto::base64_encode(lirn_test::read_file(f.path()));
      file["encoding"] = "base64";
      return {200, file.dump()};
    }
  }
  return {404, R"({"message": "Not Found"})"};
}

class PluginsApp : public RealApp {
 public:
  static void SetUpTestSuite() {
    registry_ = std::make_unique<FakeHttpServer>(registry_answer);
    extra_env_ = {{"LIRN_REGISTRY_URL", registry_->base_url() + "/api"}};
    failure_.clear();
    RealApp::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    RealApp::TearDownTestSuite();
    extra_env_.clear();
    registry_.reset();
  }

  static Json handles() {
    auto r = driver().get("/window/handles");
    return r.ok() ? *r : Json::array();
  }
  static std::string handle() {
    auto r = driver().get("/window");
    return r.ok() && r->is_string() ? r->get<std::string>() : std::string();
  }
  static bool switch_to(const std::string& h) {
    if (!driver().post("/window", {{"handle", h}}).ok()) return false;
    return eventually([] { return eval("return document.readyState") == "complete"; });
  }
  // Waits for a window that is not `main` and selects it.
  static bool switch_to_popup(const std::string& main) {
    std::string popup;
    if (!eventually([&] {
          for (const auto& h : handles())
            if (h != main) popup = h.get<std::string>();
          return !popup.empty();
        }))
      return false;
    return switch_to(popup);
  }
  static bool only_main_left() {
    return eventually([] { return handles().size() == 1; }, std::chrono::seconds(20));
  }

  // The X window of the given title, or empty.
  static std::string x_window(const std::string& title) {
    auto found = gui_->run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!found.ok() || found->empty()) return {};
    return found->substr(0, found->find('\n'));
  }
  // Gives the window the keyboard focus, as the user's click on it would.
  static bool focus(const std::string& title) {
    std::string id;
    if (!eventually([&] { return !(id = x_window(title)).empty(); })) return false;
    return gui_->run_tool({"xdotool", "windowfocus", "--sync", id}).ok();
  }

  // Leaves the main window for another program's window and comes back to it, as the user
  // does, until `done` holds: the tab reads again on a return of focus at most every 5 s.
  template <class F>
  static bool back_to_main_until(F done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        DragSource other(*gui_, {"/"});
        if (std::string id = other.window(); !id.empty())
          (void)gui_->run_tool({"xdotool", "windowfocus", "--sync", id});
      }
      if (!focus("lirn")) return false;
      if (eventually(done, std::chrono::seconds(3))) return true;
    }
    return done();
  }

  static bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
  static bool wait_for_text(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return eventually([&] { return contains(needle); }, limit);
  }

  // Clicks the button of that text, once it is there.
  static Json press(const std::string& label) {
    Json clicked = false;
    eventually([&] { return (clicked = click_button(label)) == true; }, std::chrono::seconds(10));
    return clicked;
  }
  // Clicks the nearest button around the element whose own text is `label`, once it is there.
  static Json click_text(const std::string& label) {
    Json clicked = false;
    eventually([&] { return (clicked = try_click_text(label)) == true; }, std::chrono::seconds(10));
    return clicked;
  }
  static Json try_click_text(const std::string& label) {
    return eval("const el = [...document.querySelectorAll('body *')].find((e) => "
                "[...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() === " +
                Json(label).dump() +
                ")); const b = el && el.closest('button, [role=button], a'); if (!b) return false;"
                " b.click(); return true;");
  }
  // Clicks the element that `selector` finds, once it is there.
  static Json click(const std::string& selector) {
    Json clicked = false;
    eventually([&] { return (clicked = try_click(selector)) == true; }, std::chrono::seconds(10));
    return clicked;
  }
  static Json try_click(const std::string& selector) {
    return eval("const b = document.querySelector(" + Json(selector).dump() +
                "); if (!b) return false; b.click(); return true;");
  }
  static std::string card(const std::string& name) {
    return "[role=button][aria-label=" + Json(name).dump() + "]";
  }
  static Json dot_colour(const std::string& name) {
    return eval("const d = document.querySelector(" + Json(card(name) + " button[aria-label='Show logs']").dump() +
                "); return d ? getComputedStyle(d).backgroundColor : null;");
  }
  static std::string card_text(const std::string& name) {
    auto r = eval("const c = document.querySelector(" + Json(card(name)).dump() +
                  "); return c ? c.innerText : '';");
    return r.is_string() ? r.get<std::string>() : std::string();
  }
  static std::string one(const std::string& statement) {
    auto out = sql(statement);
    if (!out) return "(psql failed)";
    std::string s = *out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  static std::string latest_state(const std::string& plugin) {
    return one("SELECT coalesce((SELECT r.state FROM runs r JOIN plugins p ON p.id = r.plugin_id WHERE p.name = '" +
               plugin + "' ORDER BY r.updated_at DESC LIMIT 1), 'none')");
  }

  // From the first start to the Plugins tab.
  static void open_plugins_tab() {
    ASSERT_TRUE(eventually([] { return path() == "/start/models"; }, std::chrono::seconds(400)))
        << path() << ": " << text();
    ASSERT_TRUE(wait_for_text("Continue")) << text();
    ASSERT_EQ(press("Continue"), true);
    ASSERT_TRUE(eventually([] { return path() == "/tabs/home"; })) << path();
    ASSERT_EQ(click_text("Plugins"), true) << text();
    ASSERT_TRUE(eventually([] { return path() == "/tabs/plugins"; })) << path();
    ASSERT_TRUE(wait_for_text("No plugins installed")) << text();
    screenshot("plugins-empty");
  }

  // Opens the store from the tab, picks `name`, types `env` into the drawer and adds it.
  static void install_from_store(const std::string& main, const std::string& name,
                                 const std::map<std::string, std::string>& env, bool shots) {
    ASSERT_EQ(click_text("Add Plugin"), true) << text();
    ASSERT_TRUE(switch_to_popup(main));
    EXPECT_EQ(eval("return location.pathname"), "/popups/plugins/add");
    ASSERT_TRUE(wait_for_text("Broken Feed", std::chrono::seconds(30))) << text();
    ASSERT_TRUE(contains("File Notes")) << text();
    if (shots) {
      EXPECT_TRUE(contains("Text files as notes")) << text();
      screenshot("store");
    }
    ASSERT_EQ(click_text(name), true);
    ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('[role=dialog]')") == true; }));
    for (const auto& [field, value] : env)
      ASSERT_EQ(set_input("input[placeholder=" + Json("Enter " + field).dump() + "]", 0, value), true) << text();
    if (shots) {
      EXPECT_TRUE(contains("Required Environment Variables")) << text();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the sheet slides in
      screenshot("store-drawer");
    }
    ASSERT_EQ(press("Add Plugin"), true);
    ASSERT_TRUE(only_main_left()) << "the store stayed open: " << text();
    ASSERT_TRUE(switch_to(main));
  }

  // Opens the run popup of `name`, optionally drops `file` on it, runs it; the popup closes.
  static void run_from_popup(const std::string& main, const std::string& name, const std::string& file) {
    ASSERT_EQ(click(card(name) + " button[aria-label=Run]"), true) << text();
    ASSERT_TRUE(switch_to_popup(main));
    EXPECT_EQ(eval("return location.pathname"), "/popups/plugins/run/pid");
    ASSERT_TRUE(wait_for_text("Remember these inputs for future runs")) << text();
    if (!file.empty()) {
      ASSERT_TRUE(wait_for_text("Drag and drop a file or folder")) << text();
      screenshot("run-popup");
      ASSERT_NO_FATAL_FAILURE(drop_on("Run Plugin", file));
      ASSERT_TRUE(wait_for_text(fs::path(file).filename().string())) << text();
      screenshot("run-popup-dropped");
    }
    ASSERT_EQ(press("Run"), true);
    ASSERT_TRUE(only_main_left()) << "the run popup stayed open: " << text();
    ASSERT_TRUE(switch_to(main));
  }

  // A real drag of `file` from another program onto the middle of the window titled `title`.
  static void drop_on(const std::string& title, const std::string& file) {
    std::string target = x_window(title);
    ASSERT_FALSE(target.empty()) << "no window " << title;
    auto geometry = gui_->run_tool({"xdotool", "getwindowgeometry", "--shell", target});
    ASSERT_TRUE(geometry.ok());
    auto value = [&](const std::string& key) {
      auto at = geometry->find(key + "=");
      return at == std::string::npos ? 0 : std::stoi(geometry->substr(at + key.size() + 1));
    };
    const int x = value("X") + value("WIDTH") / 2, y = value("Y") + value("HEIGHT") / 2;

    DragSource source(*gui_, {file});
    ASSERT_TRUE(source.drag_to(x, y, 900).ok());
  }

  static inline std::unique_ptr<FakeHttpServer> registry_;
};

TEST_F(PluginsApp, StoreInstallRunsLogsReprocessingLocalPluginsAndDetails) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_NO_FATAL_FAILURE(open_plugins_tab());
  const std::string main = handle();

  // The store lists the registry's plugins; the install takes the typed value and the default
  // collection, and the store closes.
  ASSERT_NO_FATAL_FAILURE((install_from_store(main, "File Notes", {{"Note Prefix", "From the drop: "}}, true)));
  EXPECT_EQ(one("SELECT meta->'env'->>'NOTE_PREFIX' FROM plugins WHERE name = 'File Notes'"), "From the drop: ");
  EXPECT_EQ(one("SELECT meta->>'color' FROM collections WHERE name = 'field notes'"), "#22c55e");

  // Back on the main window, the tab reads the plugins again and shows the new card.
  ASSERT_TRUE(back_to_main_until([] { return !card_text("File Notes").empty(); })) << text();
  EXPECT_EQ(dot_colour("File Notes"), nullptr) << "no run yet";
  screenshot("plugins-card");

  // A run with a dropped file: a real Deno run that stores the file as a note.
  const auto drop = tmp_->path() / "dropped note.txt";
  lirn_test::write_file(drop, "gathered by hand");
  ASSERT_NO_FATAL_FAILURE(run_from_popup(main, "File Notes", drop.string()));
  ASSERT_TRUE(eventually([] { return latest_state("File Notes") == "processed"; }, std::chrono::seconds(60)))
      << latest_state("File Notes");
  EXPECT_EQ(one("SELECT count(*) FROM items WHERE content = 'From the drop: gathered by hand'"), "1");

  ASSERT_TRUE(back_to_main_until([] { return dot_colour("File Notes") == "rgb(34, 197, 94)"; }))
      << dot_colour("File Notes") << " " << card_text("File Notes");
  EXPECT_NE(card_text("File Notes").find("Imported One Note"), std::string::npos) << card_text("File Notes");
  screenshot("plugins-processed");

  // The log dialog: the run's log, its escape sequences turned into colour.
  ASSERT_EQ(click(card("File Notes") + " button[aria-label='Show logs']"), true);
  ASSERT_TRUE(wait_for_text("Failed Run: File Notes")) << text();
  ASSERT_TRUE(wait_for_text("imported one note")) << text();
  EXPECT_EQ(eval("const s = [...document.querySelectorAll('[role=dialog] span')].find((e) => "
                 "e.textContent.includes('imported one note')); return s ? getComputedStyle(s).color : null"),
            "rgb(34, 197, 94)");
  EXPECT_FALSE(contains("[32m")) << text();
  EXPECT_FALSE(contains("Re-process Run")) << "a processed run is not re-processed";
  screenshot("log-dialog");
  ASSERT_EQ(click("[role=dialog] button[aria-label=Close]"), true);
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('[role=dialog]')") == false; }));

  // A failing plugin: red, its log in red, and re-processed from the dialog.
  ASSERT_NO_FATAL_FAILURE((install_from_store(main, "Broken Feed", {}, false)));
  ASSERT_TRUE(back_to_main_until([] { return !card_text("Broken Feed").empty(); })) << text();
  ASSERT_NO_FATAL_FAILURE(run_from_popup(main, "Broken Feed", ""));
  ASSERT_TRUE(eventually([] { return latest_state("Broken Feed") == "failed"; }, std::chrono::seconds(60)))
      << latest_state("Broken Feed");
  ASSERT_TRUE(back_to_main_until([] { return dot_colour("Broken Feed") == "rgb(239, 68, 68)"; }))
      << dot_colour("Broken Feed") << " " << card_text("Broken Feed");
  ASSERT_EQ(click(card("Broken Feed") + " button[aria-label='Show logs']"), true);
  ASSERT_TRUE(wait_for_text("feed unreachable")) << text();
  EXPECT_EQ(eval("const s = [...document.querySelectorAll('[role=dialog] span')].find((e) => "
                 "e.textContent.includes('feed unreachable')); return s ? getComputedStyle(s).color : null"),
            "rgb(239, 68, 68)");
  ASSERT_TRUE(contains("Re-process Run")) << text();
  screenshot("log-dialog-failed");
  // Re-processed as it is, the cut-off output fails again; once mended, it is stored.
  ASSERT_EQ(press("Re-process Run"), true);
  ASSERT_TRUE(eventually([] { return contains("Re-process Run"); })) << text();
  EXPECT_EQ(latest_state("Broken Feed"), "failed");
  const std::string run = one(
      "SELECT r.id FROM runs r JOIN plugins p ON p.id = r.plugin_id WHERE p.name = 'Broken Feed'");
  const auto output = data_home_ / "dev.lirn.desktop/runs" / run / "out/feed.json";
  ASSERT_TRUE(fs::exists(output)) << output;
  lirn_test::write_file(output, R"({"content": "broken feed entry"})");
  ASSERT_EQ(press("Re-process Run"), true);
  ASSERT_TRUE(eventually([] { return latest_state("Broken Feed") == "processed"; }, std::chrono::seconds(30)))
      << latest_state("Broken Feed");
  EXPECT_EQ(one("SELECT count(*) FROM items WHERE content = 'broken feed entry'"), "1");
  ASSERT_TRUE(eventually([] { return dot_colour("Broken Feed") == "rgb(34, 197, 94)"; })) << dot_colour("Broken Feed");
  ASSERT_TRUE(eventually([] { return !contains("Re-process Run"); })) << text();
  ASSERT_EQ(click("[role=dialog] button[aria-label=Close]"), true);

  // Developer mode: "Add Local Plugin" picks the fixture's manifest in the real file dialog.
  EXPECT_FALSE(contains("Add Local Plugin"));
  ASSERT_EQ(one("WITH u AS (UPDATE settings SET meta = jsonb_set(meta, '{advanced}', "
                "coalesce(meta->'advanced', '{}') || '{\"developer_mode\": true}') RETURNING id) "
                "INSERT INTO settings (meta) SELECT '{\"advanced\": {\"developer_mode\": true}}' "
                "WHERE NOT EXISTS (SELECT 1 FROM u); "
                "SELECT count(*) FROM settings WHERE meta->'advanced'->>'developer_mode' = 'true'"),
            "1");
  eval("location.reload(); return null");
  ASSERT_TRUE(wait_for_text("Add Local Plugin", std::chrono::seconds(30))) << text();
  ASSERT_EQ(click_text("Add Local Plugin"), true);
  ASSERT_TRUE(eventually([] { return !x_window("Select Plugin Folder").empty(); })) << "no file dialog";
  screenshot("file-dialog");
  ASSERT_TRUE(focus("Select Plugin Folder"));
  ASSERT_TRUE(gui_->run_tool({"xdotool", "key", "ctrl+l", "type", "--delay", "15",
                              (kFixtures / "local-note/package.json").string()})
                  .ok());
  ASSERT_TRUE(gui_->run_tool({"xdotool", "key", "Return"}).ok());
  ASSERT_TRUE(wait_for_text("Local plugin added successfully!")) << text();
  ASSERT_TRUE(eventually([] { return !card_text("local-note").empty(); })) << text();
  screenshot("local-plugin-added");

  // The details popup renames the plugin, then deletes it after the confirmation.
  ASSERT_EQ(click(card("local-note")), true);
  ASSERT_TRUE(switch_to_popup(main));
  ASSERT_TRUE(wait_for_text("Plugin Information")) << text();
  EXPECT_TRUE(contains("Entry File:")) << text();
  screenshot("details");
  ASSERT_EQ(click_text("local-note"), true);
  ASSERT_TRUE(eventually([] { return eval("return document.activeElement?.getAttribute('aria-label')") == "Plugin name"; }));
  ASSERT_EQ(set_input("input[aria-label='Plugin name']", 0, "Renamed Note"), true);
  ASSERT_TRUE(eventually([] { return one("SELECT count(*) FROM plugins WHERE name = 'Renamed Note'") == "1"; }))
      << text();
  screenshot("details-renamed");

  ASSERT_EQ(click_text("Delete Plugin"), true);
  ASSERT_TRUE(eventually([] { return !x_window("Delete Plugin").empty(); })) << "no confirmation dialog";
  screenshot("delete-confirm");
  ASSERT_TRUE(focus("Delete Plugin"));
  ASSERT_TRUE(gui_->run_tool({"xdotool", "key", "alt+y"}).ok());
  ASSERT_TRUE(only_main_left()) << "the details popup stayed open: " << text();
  EXPECT_EQ(one("SELECT count(*) FROM plugins WHERE name IN ('Renamed Note', 'local-note')"), "0");
  ASSERT_TRUE(switch_to(main));
  ASSERT_TRUE(back_to_main_until([] { return card_text("Renamed Note").empty() && card_text("local-note").empty(); }))
      << text();
  EXPECT_FALSE(card_text("File Notes").empty());
}

}  // namespace
}  // namespace lirn_shell_test
