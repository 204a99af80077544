// Search and Home in the real application on its own services: what the page sends to
// `search_fts`, the results it shows, the archive's count and the scrape queue line.
#include <regex>
#include <string>

#include "real_app_fixture.hpp"

namespace lirn_shell_test {
namespace {

// The services run after any earlier test of the suite; on their own they are started here.
void ensure_services() {
  auto call = [](const std::string& command) {
    auto r = RealApp::driver().request(
        "POST", "/session/" + RealApp::driver().session_id() + "/execute/async",
        {{"script", "const done = arguments[arguments.length - 1]; window.lirn.invoke('" + command +
                        "').then(() => done(true), (e) => done(String(e)));"},
         {"args", Json::array()}},
        std::chrono::seconds(300));
    return r.ok() ? *r : Json(r.error());
  };
  ASSERT_EQ(call("initialize"), true);
  ASSERT_EQ(call("start_processes"), true);
  ASSERT_EQ(call("start_queue_worker"), true);
}

void open_tab(const std::string& route) {
  ASSERT_TRUE(RealApp::driver().post("/url", {{"url", "lirn://localhost" + route}}).ok());
  ASSERT_TRUE(RealApp::eventually([] {
    return RealApp::eval("return document.querySelector('nav a[aria-current=page]') !== null") == true;
  })) << route;
}

TEST_F(RealApp, DISABLED_SearchSendsTheWordsJoinedAndShowsHighlightedCardsAndHomeCountsTheArchive) {
  ASSERT_TRUE(eventually([] { return eval("return !!window.lirn") == true; }, std::chrono::seconds(30)));
  ensure_services();
  ASSERT_TRUE(sql("DELETE FROM items;"
                  "INSERT INTO items (content, meta) VALUES"
                  " ('Notes about the harbour lighthouse and its keeper', '{\"author\": \"Ann\"}'),"
                  " ('A lighthouse keeper kept a logbook of storms', '{\"author\": \"Ben\"}'),"
                  " ('The storms of the winter closed the harbour', '{}'),"
                  " ('Nothing here matches the query words', '{}');"));

  open_tab("/tabs/search");
  // Every call the page makes to the native side, as it makes it.
  ASSERT_EQ(eval("if (Object.isFrozen(window.lirn)) return false; window.__calls = [];"
                 "const invoke = window.lirn.invoke.bind(window.lirn);"
                 "window.lirn.invoke = (c, a) => { window.__calls.push([c, a ?? null]); return invoke(c, a); };"
                 "return true;"),
            true);
  ASSERT_TRUE(eventually([] {
    return eval("return document.querySelector('textarea[placeholder=\"Search lirn\"]') !== null") == true;
  })) << text();
  ASSERT_EQ(eval("const el = document.querySelector('textarea[placeholder=\"Search lirn\"]');"
                 "const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;"
                 "set.call(el, '  lighthouse    harbour '); el.dispatchEvent(new Event('input', { bubbles: true }));"
                 "el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));"
                 "return true;"),
            true);
  ASSERT_TRUE(eventually([] { return text().find("Found 3 results for") != std::string::npos; }))
      << text();
  auto calls = eval("return window.__calls.filter((c) => c[0] === 'search_fts')");
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0][1], Json({{"query", "lighthouse OR harbour"}, {"limit", 10}}));
  EXPECT_TRUE(std::regex_search(text(), std::regex("Found 3 results for \".*lighthouse")));
  // The hits are drawn as highlights, and only the hits.
  auto marks = eval("return [...document.querySelectorAll('mark')].map((m) => m.textContent.toLowerCase())");
  ASSERT_TRUE(marks.is_array() && !marks.empty()) << marks.dump();
  for (const auto& m : marks) EXPECT_TRUE(m == "lighthouse" || m == "harbour") << marks.dump();
  EXPECT_EQ(text().find("Nothing here matches"), std::string::npos);
  screenshot("search-results");

  // Home: the count of the archive, and the queue line from the scrape jobs waiting or running.
  ASSERT_TRUE(sql("INSERT INTO pgboss.job (name, data, state, start_after) SELECT 'lirn-jobs',"
                  " '{\"type\": \"scrape\"}', 'created', now() + interval '1 day' FROM generate_series(1, 3);"));
  open_tab("/tabs/home");
  ASSERT_TRUE(eventually([] {
    auto t = text();
    return t.find("– 4 Items") != std::string::npos && t.find("– 3 items queued") != std::string::npos;
  })) << text();
  screenshot("home-queued");
  ASSERT_TRUE(sql("INSERT INTO pgboss.job (name, data, state, started_on) VALUES ('lirn-jobs',"
                  " '{\"type\": \"scrape\"}', 'active', now());"));
  ASSERT_TRUE(eventually([] { return text().find("– Scraping") != std::string::npos; })) << text();
  ASSERT_TRUE(sql("DELETE FROM pgboss.job WHERE name = 'lirn-jobs';"));
  ASSERT_TRUE(eventually([] {
    auto t = text();
    return t.find("queued") == std::string::npos && t.find("Scraping") == std::string::npos;
  })) << text();
  screenshot("home-idle");
}

}  // namespace
}  // namespace lirn_shell_test
