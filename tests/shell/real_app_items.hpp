#pragma once
// What the search, Home and collection tests of the real application share: a first start
// brought to its tabs, a record of the calls a page makes to the native side, the pages'
// routes, and rows written straight into the database.
#include <optional>
#include <string>
#include <vector>

#include "drag_source.hpp"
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

  // query(), and a failure of the test when it failed.
  static std::optional<std::string> sql(const std::string& statement) {
    auto r = query(statement);
    if (!r.ok()) ADD_FAILURE() << r.error().message;
    return r.ok() ? std::optional<std::string>(*r) : std::nullopt;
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

}  // namespace lirn_shell_test
