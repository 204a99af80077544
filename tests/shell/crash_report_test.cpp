// Crash reports from the web views in the real application, sent to a crash service on
// 127.0.0.1: what fails before a page's own client has started (in a frame without React, a
// module that fails to load, an exception in a script's top level, a rejection nobody handles)
// and what fails later, in the same envelope.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "local_http_server.hpp"

namespace {

using lirn_test::Json;

// The envelopes the crash service received, as header, item headers and payloads.
struct Envelope {
  Json header;
  std::vector<std::pair<Json, Json>> items;
};

Envelope parse_envelope(const std::string& body) {
  Envelope e;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < body.size();) {
    auto nl = body.find('\n', at);
    lines.push_back(body.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    at = nl == std::string::npos ? body.size() : nl + 1;
  }
  if (lines.empty()) return e;
  e.header = Json::parse(lines[0], nullptr, false);
  for (std::size_t i = 1; i + 1 < lines.size(); i += 2)
    e.items.emplace_back(Json::parse(lines[i], nullptr, false),
                         Json::parse(lines[i + 1], nullptr, false));
  return e;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  if (object.is_object())
    for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

class CrashReports : public lirn_shell_test::AppWindow {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<lirn_test::LocalHttpServer>(
        [](int fd, const lirn_test::LocalHttpRequest& request) {
          {
            std::lock_guard lk(m_);
            bodies_.push_back(request.method + " " + request.target + " HTTP/1.1\n" + request.body);
          }
          lirn_test::LocalHttpServer::reply(fd, "200 OK", "application/json", "{}");
        });
    const std::string dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" +
                            std::to_string(service_->port()) + "/42";
    start_suite({{"LIRN_CRASH_DSN", dsn}});
  }

  static void TearDownTestSuite() {
    AppWindow::TearDownTestSuite();
    service_.reset();
  }

  static std::vector<Envelope> envelopes() {
    std::lock_guard lk(m_);
    std::vector<Envelope> out;
    const std::string line = "POST /api/42/envelope/ HTTP/1.1\n";
    for (const auto& b : bodies_)
      if (b.rfind(line, 0) == 0) out.push_back(parse_envelope(b.substr(line.size())));
    return out;
  }

  // The events whose first exception's value is `marker`.
  static std::vector<std::pair<Json, Json>> events_with(const std::string& marker) {
    std::vector<std::pair<Json, Json>> out;
    for (const auto& e : envelopes())
      for (const auto& [item, payload] : e.items)
        if (item.value("type", "") == "event" &&
            payload.value(Json::json_pointer("/exception/values/0/value"), std::string()) == marker)
          out.emplace_back(e.header, payload);
    return out;
  }

  static std::pair<Json, Json> one_event_with(const std::string& marker) {
    EXPECT_TRUE(eventually([&] { return !events_with(marker).empty(); }))
        << "no report of " << marker << " reached the crash service; it has " << [] {
             std::string seen;
             for (const auto& e : envelopes())
               for (const auto& [item, payload] : e.items)
                 seen += item.dump() + " " + payload.value(Json::json_pointer("/exception/values/0"), Json()).dump() + "\n";
             return seen;
           }();
    auto found = events_with(marker);
    return found.empty() ? std::pair<Json, Json>() : found.front();
  }

  // A frame of the application's origin in which no React runs. "@SCRIPT@" in `html` becomes
  // the address of a script of that origin made of `script` (errors of inline scripts in such
  // a frame reach a page only as "Script error.").
  static void add_frame(const std::string& html, const std::string& script = "") {
    eval("const url = URL.createObjectURL(new Blob([" + Json(script).dump() +
         "], { type: 'text/javascript' }));"
         "const f = document.createElement('iframe');"
         "f.srcdoc = " + Json(html).dump() + ".replace('@SCRIPT@', url);"
         "document.body.appendChild(f); return null");
  }

  // The page's own client has started once its session reaches the service.
  static bool page_client_started() {
    for (const auto& e : envelopes())
      if (e.header.value(Json::json_pointer("/sdk/name"), std::string()) == "sentry.javascript.browser")
        return true;
    return false;
  }

  static inline std::unique_ptr<lirn_test::LocalHttpServer> service_;
  static inline std::mutex m_;
  static inline std::vector<std::string> bodies_;
};

TEST_F(CrashReports, WhatFailsWhereNoPageClientRunsIsReported) {
  stay_on_quiet_page();
  struct Case {
    const char* html;
    const char* script;
    const char* marker;
    const char* type;
    const char* mechanism;
  };
  const Case cases[] = {
      {"<script type=module src='@SCRIPT@'></script>", "throw new TypeError('early-throw');",
       "early-throw", "TypeError", "auto.browser.global_handlers.onerror"},
      {"<script type=module src='/assets/early-missing-chunk.js'></script>", "",
       "Failed to load app://localhost/assets/early-missing-chunk.js", "Error",
       "auto.browser.global_handlers.onerror"},
      {"<script type=module>import '/assets/early-missing-import.js';</script>", "",
       "Failed to load about:srcdoc", "Error", "auto.browser.global_handlers.onerror"},
      {"<script src='@SCRIPT@'></script>", "Promise.reject(new RangeError('early-rejected'));",
       "early-rejected", "RangeError", "auto.browser.global_handlers.onunhandledrejection"},
  };
  for (const auto& c : cases) add_frame(c.html, c.script);
  for (const auto& c : cases) {
    auto [header, event] = one_event_with(c.marker);
    if (event.is_null()) continue;
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], c.type) << c.marker;
    EXPECT_EQ(exception["mechanism"], Json({{"type", c.mechanism}, {"handled", false}})) << c.marker;
    EXPECT_EQ(event["release"], "lirn@0.1.0") << c.marker;
    EXPECT_EQ(event["request"]["url"], "about:srcdoc") << c.marker;
    EXPECT_EQ(header["event_id"], event["event_id"]) << c.marker;
    EXPECT_EQ(header["trace"]["public_key"], "0123456789abcdef0123456789abcdef") << c.marker;
  }
}

TEST_F(CrashReports, ThePagesClientTakesOverWithTheSameEnvelope) {
  stay_on_quiet_page();
  ASSERT_TRUE(eventually([] { return page_client_started(); })) << "the page's client never ran";
  const auto throw_in_page = [](const std::string& marker) {
    eval("const s = document.createElement('script'); s.textContent = \"throw new Error('" +
         marker + "')\"; document.head.appendChild(s); return null");
  };
  throw_in_page("late-throw");
  add_frame("<script src='@SCRIPT@'></script>", "throw new Error('early-throw-beside');");
  auto [late_header, late] = one_event_with("late-throw");
  auto [early_header, early] = one_event_with("early-throw-beside");

  EXPECT_EQ(keys_of(early_header), keys_of(late_header));
  EXPECT_EQ(keys_of(early), keys_of(late));
  EXPECT_EQ(keys_of(early["contexts"]), keys_of(late["contexts"]));
  for (const char* key : {"release", "environment", "platform", "level"})
    EXPECT_EQ(early[key], late[key]) << key;
  EXPECT_EQ(early["exception"]["values"][0]["mechanism"],
            late["exception"]["values"][0]["mechanism"]);

  // Reported once, by the page's client alone: the next error's report comes after any second
  // report of the first.
  throw_in_page("late-throw-next");
  (void)one_event_with("late-throw-next");
  EXPECT_EQ(events_with("late-throw").size(), 1u);
}

}  // namespace
