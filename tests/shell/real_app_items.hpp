#pragma once
// What the search, Home and collection tests of the real application share: a first start
// brought to its tabs, a record of the calls a page makes to the native side, the pages'
// routes, rows written straight into the database and a real drag from another program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "real_app_fixture.hpp"

namespace lirn_shell_test {

class ItemsApp : public RealApp {
 public:
  // One cold start per suite: the first start installs and starts the services, then asks
  // for the models; the tests go to the tabs from there.
  static void SetUpTestSuite() {
    RealApp::SetUpTestSuite();
    if (!skip_.empty() || !failure_.empty()) return;
    if (!eventually([] { return path() == "/start/models"; }, std::chrono::seconds(400)))
      failure_ = "the first start did not reach the model page: " + path() + ": " + text();
  }

  // Runs SQL (any statements, writes included) as the cluster's owner; the answer is every
  // row of the last statement, its values joined by "|", one line each, or an empty optional
  // (and a failure of the test) when a statement failed.
  static std::optional<std::string> sql(const std::string& statement) {
    fs::path settings;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_home_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_directory() && it->path().filename() == "db") it.disable_recursion_pending();
      if (it->path().filename() == "installation.json") settings = it->path();
    }
    auto installation = settings.empty() ? Json() : Json::parse(lirn_test::read_file(settings), nullptr, false);
    if (!installation.is_object() || !installation["db_password"].is_string()) {
      ADD_FAILURE() << "no installation settings under " << data_home_;
      return std::nullopt;
    }
    const std::string password = installation["db_password"].get<std::string>();
    const std::string port = std::to_string(postgres_port_);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {"127.0.0.1", port.c_str(), "postgres", password.c_str(), "lirn", nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    std::optional<std::string> out;
    if (PQstatus(conn) != CONNECTION_OK) {
      ADD_FAILURE() << "no database connection: " << PQerrorMessage(conn);
    } else {
      PGresult* r = PQexec(conn, statement.c_str());
      auto st = PQresultStatus(r);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        ADD_FAILURE() << "SQL failed: " << PQerrorMessage(conn);
      } else {
        std::string rows;
        for (int i = 0; i < PQntuples(r); ++i) {
          for (int j = 0; j < PQnfields(r); ++j) {
            if (j > 0) rows += '|';
            rows += PQgetvalue(r, i, j);
          }
          rows += '\n';
        }
        out = rows;
      }
      PQclear(r);
    }
    PQfinish(conn);
    return out;
  }

  // Loads a route of the application in the current window; the page is ready once `ready`
  // (a script expression) holds.
  static bool open(const std::string& route, const std::string& ready) {
    if (!driver().post("/url", {{"url", "app://localhost" + route}}).ok()) return false;
    return eventually([&] { return eval("return !!(" + ready + ")") == true; }, std::chrono::seconds(30));
  }

  static bool open_tab(const std::string& route) {
    return open(route, "document.querySelector('nav a[aria-current=page]')");
  }

  // From now on the page keeps every command and service call it sends, as [name, args], in
  // window.__calls. The record sits on the native message port, below the (frozen) bridge, so
  // it also sees calls made by anything else on the page.
  static bool record_calls() {
    return eval(R"JS(
      const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lirn;
      if (!port) return false;
      window.__calls = [];
      const proto = Object.getPrototypeOf(port);
      if (!proto.__recorded) {
        const post = proto.postMessage;
        proto.postMessage = function (text) {
          try {
            const m = JSON.parse(text);
            if (m.kind === "invoke") window.__calls.push([m.cmd, m.args]);
            else if (m.kind === "service") window.__calls.push([m.service + "." + m.command, m.args]);
          } catch (_) {}
          return post.call(this, text);
        };
        proto.__recorded = true;
      }
      return true;)JS") == true;
  }

  static Json calls(const std::string& name) {
    return eval("return (window.__calls || []).filter((c) => c[0] === " + Json(name).dump() + ")");
  }

  // Fills the Search page's input and presses Enter, as a user types it.
  static bool submit_search(const std::string& value) {
    return eval("const el = document.querySelector('textarea');"
                "if (!el) return false;"
                "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
                "set.call(el, " +
                Json(value).dump() +
                "); el.dispatchEvent(new Event('input', { bubbles: true }));"
                "el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));"
                "return true;") == true;
  }

  static bool has_text(const std::string& needle) { return text().find(needle) != std::string::npos; }

  // A single value from psql, or "" when it failed.
  static std::string sql_value(const std::string& statement) {
    auto out = sql(statement);
    if (!out) return {};
    std::string v = *out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }
};

// A small window of the test's own, beside the application on the test's display, whose
// label carries `paths` when dragged, as a file manager's drag does.
class DragSource {
 public:
  DragSource(const lirn_test::GuiSession& gui, const std::vector<std::string>& paths) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setenv("DISPLAY", gui.display().c_str(), 1);
    if (!gui.xauthority().empty()) ::setenv("XAUTHORITY", gui.xauthority().c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(LIRN_TEST_DRAG_SOURCE)};
    for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ~DragSource() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Moves the source beside the main window and drags its label onto the window, with slow
  // steps at the end: under load the drag protocol answers late, and a move made before the
  // target answered the last one is not reported to it.
  static lirn::platform::Status drag_onto_main_window(const lirn_test::GuiSession& gui) {
    std::string id;
    bool shown = RealApp::eventually([&] {
      auto found = gui.run_tool({"xdotool", "search", "--name", "^lirn drag source$"});
      if (!found.ok() || found->empty()) return false;
      id = found->substr(0, found->find('\n'));
      return true;
    });
    if (!shown) return lirn::platform::error("the drag source window did not appear");
    if (auto moved = gui.run_tool({"xdotool", "windowmove", id, "700", "100"}); !moved.ok())
      return lirn::platform::error(moved.error());
    std::vector<std::string> drag = {"xdotool", "mousemove", "800", "160", "sleep", "0.3",
                                     "mousedown", "1"};
    for (int x : {790, 770, 700, 600, 450, 320, 260, 250})
      for (const auto& part : {std::string("sleep"), std::string("0.1"), std::string("mousemove"),
                               std::to_string(x), std::to_string(x == 250 ? 200 : 170)})
        drag.push_back(part);
    for (const char* part : {"sleep", "0.4", "mousemove", "270", "190", "sleep", "0.4", "mousemove",
                             "260", "196", "sleep", "0.4", "mousemove", "252", "202", "sleep",
                             "0.4", "mouseup", "1"})
      drag.push_back(part);
    auto done = gui.run_tool(drag);
    if (!done.ok()) return lirn::platform::error(done.error());
    return {};
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace lirn_shell_test
