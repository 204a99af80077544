#pragma once
// The real application as its user starts it: its own display, an empty data directory,
// the services installed by the application itself on free ports, and a fake Ollama service
// on 127.0.0.1. The first start is slow, so one application serves every test of a suite (a
// test file derives its own suite from `RealApp`); a test may end the session and start the
// application again on the same data. The services the application started are stopped when
// the suite ends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "app_session.hpp"
#include "fake_ollama_server.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace lirn_shell_test {

namespace fs = std::filesystem;
using lirn_test::Json;

class RealApp : public testing::Test {
 public:
  static bool port_free(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
  }

  static void SetUpTestSuite() {
    skip_ = lirn_test::gui_tools_missing();
    if (!skip_.empty()) return;
    ollama_ = std::make_unique<lirn_test::FakeOllamaServer>(
        std::set<std::string>{"nomic-embed-text:latest"});
    tmp_ = std::make_unique<lirn_test::TempDir>("lirn-real-app");
    postgres_port_ = lirn_test::free_port();
    // The front end always reaches the gateway on its fixed port: wait (bounded) while another
    // application holds it.
    if (!eventually([] { return port_free(kGatewayPort); }, std::chrono::seconds(600))) {
      failure_ = "port " + std::to_string(kGatewayPort) + " stayed busy";
      return;
    }
    data_home_ = tmp_->path() / "data";
    std::map<std::string, std::string> env = {{"LIRN_POSTGRES_PORT", std::to_string(postgres_port_)}};
    for (const auto& [k, v] : extra_env_) env[k] = v;
    auto started = start_app_session(tmp_->path(), env, work_dir_, gui_, driver_);
    if (!started) {
      failure_ = started.error();
      return;
    }
    if (auto s = launch(); !s) failure_ = s.error();
  }

  // Starts the application (a new WebDriver session); its main window opens on "/".
  static lirn::platform::Status launch() {
    auto s = driver_->start_session(binary_, Json::array({"--automation"}), std::chrono::seconds(60));
    if (!s) return lirn::platform::error("no WebDriver session on lirn --automation: " + s.error());
    return s;
  }

  static void TearDownTestSuite() {
    // The session's log (the application's and the services' output) stays beside the
    // screenshots when something failed.
    std::error_code ec;
    const auto* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (tmp_ && suite && suite->failed_test_count() > 0)
      fs::copy_file(work_dir_ / "gui-session.log",
                    output_dir() / ("real-app-" + std::string(suite->name()) + "-session.log"),
                    fs::copy_options::overwrite_existing, ec);
    if (driver_) driver_->end_session();
    driver_.reset();
    gui_.reset();
    if (tmp_) stop_session_services(tmp_->path());
    tmp_.reset();
    ollama_.reset();
    data_home_.clear();
    extra_env_.clear();
    binary_ = kAppBinary;
    failure_.clear();
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static lirn_test::WebDriver& driver() { return *driver_; }

  /// Waits (bounded) until the selected window's text holds `needle`.
  static bool wait_for_text(const std::string& needle,
                            std::chrono::seconds limit = std::chrono::seconds(15)) {
    return eventually([&] { return text().find(needle) != std::string::npos; }, limit);
  }

  /// The driver's window handles.
  static Json handles() {
    auto r = driver().get("/window/handles");
    return r.ok() ? *r : Json::array();
  }

  /// Selects the window labelled `label` (waiting for it to open); false when none opened.
  static bool select_window(const std::string& label,
                            std::chrono::seconds limit = std::chrono::seconds(15)) {
    return eventually(
        [&] {
          for (const auto& h : handles()) {
            if (!driver().post("/window", {{"handle", h}}).ok()) continue;
            if (eval("return window.lirn ? window.lirn.label : null") == label) return true;
          }
          return false;
        },
        limit);
  }

  /// The computed text colour of the innermost element whose text begins with `text`, as
  /// [r, g, b] (drawn on a canvas: the theme's colours are not sRGB), or null.
  static Json colour_of_text(const std::string& text) {
    return eval("const el = [...document.querySelectorAll('body *')].find((e) => "
                "e.children.length === 0 && e.textContent.trim().startsWith(" +
                Json(text).dump() + ")" +
                "); if (!el) return null; const c = document.createElement('canvas'); c.width = "
                "c.height = 1; const g = c.getContext('2d'); g.fillStyle = getComputedStyle(el)"
                ".color; g.fillRect(0, 0, 1, 1); return [...g.getImageData(0, 0, 1, 1).data]"
                ".slice(0, 3);");
  }

  static Json eval(const std::string& js) {
    auto r = driver().execute(js);
    return r.ok() ? *r : Json("error: " + r.error());
  }

  static std::string text() {
    auto r = eval("return document.body ? document.body.innerText : ''");
    return r.is_string() ? r.get<std::string>() : std::string();
  }

  static std::string path() {
    auto r = eval("return location.pathname");
    return r.is_string() ? r.get<std::string>() : std::string();
  }

  template <class F>
  static bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(15)) {
    return lirn_test::eventually(std::move(done), limit, std::chrono::milliseconds(50));
  }

  static fs::path screenshot(const std::string& name) {
    auto png = output_dir() / ("real-app-" + name + ".png");
    EXPECT_TRUE(gui_->screenshot(png).ok()) << name;
    return png;
  }

  // Types into a controlled input the way an input event reaches React.
  static Json set_input(const std::string& selector, int index, const std::string& value) {
    return eval("const el = document.querySelectorAll(" + Json(selector).dump() + ")[" +
                std::to_string(index) +
                "]; if (!el) return false; const set = Object.getOwnPropertyDescriptor("
                "HTMLInputElement.prototype, 'value').set; set.call(el, " +
                Json(value).dump() +
                "); el.dispatchEvent(new Event('input', { bubbles: true })); return true;");
  }

  /// Presses an element whose text ends with `label` (a symbol may come first) the way a
  /// pointer does: the tab triggers act on the press itself.
  static Json press(const std::string& selector, const std::string& label) {
    return eval("const el = [...document.querySelectorAll(" + Json(selector).dump() +
                ")].find((e) => e.textContent.trim().endsWith(" + Json(label).dump() + ")" +
                "); if (!el) return false; for (const type of ['pointerdown', 'mousedown', "
                "'pointerup', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(type, "
                "{ bubbles: true, cancelable: true, button: 0 })); return true;");
  }

  static Json click_button(const std::string& label) {
    return eval("const b = [...document.querySelectorAll('button')].find((b) => "
                "b.textContent.trim() === " +
                Json(label).dump() + "); if (!b) return false; b.click(); return true;");
  }

  // Runs SQL (any statements, writes included) as the cluster's owner: every row of the last
  // statement, its values joined by "|", one line each; an error when the database cannot be
  // reached or a statement failed.
  static lirn::platform::Result<std::string> query(const std::string& statement) {
    fs::path settings;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_home_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename() == "installation.json") settings = it->path();
      if (it->is_directory() && (it->path().filename() == "db" || it->path().filename() == "postgres-17"))
        it.disable_recursion_pending();
    }
    if (settings.empty()) return lirn::platform::error("no installation settings under " + data_home_.string());
    auto installed = Json::parse(lirn_test::read_file(settings), nullptr, false);
    if (!installed.is_object() || !installed["db_password"].is_string())
      return lirn::platform::error("no database password in " + settings.string());
    const std::string password = installed["db_password"].get<std::string>();
    const std::string port = std::to_string(postgres_port_);
    const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
    const char* values[] = {"127.0.0.1", port.c_str(), "postgres", password.c_str(), "lirn", "5", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
      return lirn::platform::error(std::string("no database connection: ") + PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), statement.c_str()), PQclear);
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      return lirn::platform::error(std::string("SQL failed: ") + PQerrorMessage(conn.get()));
    std::string out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      for (int col = 0; col < PQnfields(r.get()); ++col) {
        if (col > 0) out += '|';
        out += PQgetvalue(r.get(), row, col);
      }
      out += '\n';
    }
    return out;
  }

  /// The answer of query(), or an empty optional while the database cannot answer it.
  static std::optional<std::string> sql(const std::string& statement) {
    auto r = query(statement);
    return r.ok() ? std::optional<std::string>(*r) : std::nullopt;
  }

  static inline std::string skip_;
  static inline std::string failure_;
  static inline std::unique_ptr<lirn_test::FakeOllamaServer> ollama_;
  static inline std::unique_ptr<lirn_test::TempDir> tmp_;
  static inline fs::path work_dir_;
  static inline fs::path data_home_;
  static inline int postgres_port_ = 0;
  /// The executable a suite starts, and what it adds to the environment (set before
  /// SetUpTestSuite runs).
  static inline std::string binary_ = kAppBinary;
  static inline std::map<std::string, std::string> extra_env_;
  static constexpr int kGatewayPort = 55000;
  static inline std::unique_ptr<lirn_test::GuiSession> gui_;
  static inline std::unique_ptr<lirn_test::WebDriver> driver_;
};

}  // namespace lirn_shell_test
