// Search, Ask and Home in the real application on its own services: what the page sends to
// `search_fts`, the results it shows, an answer streamed from a local Ollama service with its
// citation chips, the archive's count and scrape queue line, a dropped folder imported, and
// hostile item content and answers that never run.
#include <regex>
#include <string>
#include <vector>

#include "real_app_items.hpp"

namespace lirn_shell_test {
namespace {

using namespace std::chrono_literals;

class SearchHomeApp : public ItemsApp {};

constexpr const char* kKeeper = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kLogbook = "00000000-0000-4000-8000-00000000000b";
constexpr const char* kStorms = "00000000-0000-4000-8000-00000000000c";

void seed_items() {
  ASSERT_TRUE(ItemsApp::sql(
      std::string("DELETE FROM items;"
                  "INSERT INTO items (id, content, meta) VALUES"
                  " ('") +
      kKeeper + "', 'Notes about the harbour lighthouse and its keeper', '{\"author\": \"Ann\"}'),"
                " ('" + kLogbook + "', 'A lighthouse keeper kept a logbook of storms', '{\"author\": \"Ben\"}'),"
                " ('" + kStorms + "', 'The storms of the winter closed the harbour', '{}'),"
                " (DEFAULT, 'Nothing here matches the query words', '{}');"));
}

// The "Ask" switch beside the input (its label also holds a symbol).
bool switch_to_ask() {
  return RealApp::eval("const b = document.querySelector('button[aria-pressed]');"
                       "if (!b || !b.textContent.endsWith('Ask')) return false; b.click(); return true") == true;
}

TEST_F(SearchHomeApp, SearchSendsTheWordsJoinedAndShowsHighlightedCardsAndHomeCountsTheArchive) {
  seed_items();
  ASSERT_TRUE(open_tab("/tabs/search")) << path() << ": " << text();
  ASSERT_TRUE(record_calls());
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('textarea')") == true; }));
  ASSERT_TRUE(submit_search("  lighthouse    harbour "));
  ASSERT_TRUE(eventually([] { return has_text("Found 3 results for"); })) << text();
  auto sent = calls("search_fts");
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0][1], Json({{"query", "lighthouse OR harbour"}, {"limit", 10}}));
  EXPECT_TRUE(std::regex_search(text(), std::regex("Found 3 results for \"\\s*lighthouse\\s+harbour\\s*\"")))
      << text();
  // The hits are drawn as highlights, and only the hits, in the cards of the three items.
  auto marks = eval("return [...document.querySelectorAll('[data-item-id] mark')].map((m) => m.textContent.toLowerCase())");
  ASSERT_TRUE(marks.is_array() && !marks.empty()) << marks.dump();
  for (const auto& m : marks) EXPECT_TRUE(m == "lighthouse" || m == "harbour") << marks.dump();
  EXPECT_EQ(eval("return [...document.querySelectorAll('[data-item-id]')].map((c) => c.dataset.itemId).sort()"),
            Json::array({kKeeper, kLogbook, kStorms}));
  EXPECT_FALSE(has_text("Nothing here matches"));
  EXPECT_FALSE(has_text("Show more results")) << "3 hits of at most 10";
  screenshot("search-results");

  // Home: the count of the archive, and the queue line from the scrape jobs waiting or running.
  // The job table has a partition per queue, made by the queue worker once it runs.
  ASSERT_TRUE(eventually(
      [] { return RealApp::sql("SELECT 1 FROM pgboss.queue WHERE name = 'lirn-jobs'") == "1\n"; }, 60s))
      << "the queue worker did not create its queue";
  ASSERT_TRUE(sql("INSERT INTO pgboss.job (name, data, state, start_after) SELECT 'lirn-jobs',"
                  " '{\"type\": \"scrape\"}', 'created', now() + interval '1 day' FROM generate_series(1, 3);"
                  "INSERT INTO pgboss.job (name, data, state, start_after) VALUES ('lirn-jobs',"
                  " '{\"type\": \"other\"}', 'created', now() + interval '1 day');"));
  ASSERT_TRUE(open_tab("/tabs/home"));
  ASSERT_TRUE(eventually([] { return has_text("– 4 Items") && has_text("– 3 items queued"); })) << text();
  screenshot("home-queued");
  ASSERT_TRUE(sql("INSERT INTO pgboss.job (name, data, state, started_on) VALUES ('lirn-jobs',"
                  " '{\"type\": \"scrape\"}', 'active', now());"));
  ASSERT_TRUE(eventually([] { return has_text("– Scraping"); })) << text();
  EXPECT_FALSE(has_text("queued")) << text();
  ASSERT_TRUE(sql("DELETE FROM pgboss.job WHERE name = 'lirn-jobs';"));
  ASSERT_TRUE(eventually([] { return !has_text("queued") && !has_text("Scraping"); })) << text();
  EXPECT_TRUE(has_text("– 4 Items")) << text();
  screenshot("home-idle");
}

TEST_F(SearchHomeApp, AFolderDraggedOntoHomeIsImportedAndShowsDone) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  auto folder = tmp_->path() / "dropped notes";
  fs::create_directories(folder / "inner");
  lirn_test::write_file(folder / "first.txt", "the first dropped note");
  lirn_test::write_file(folder / "second.md", "# second\nthe second dropped note");
  // Not imported: the import does not descend into sub-folders.
  lirn_test::write_file(folder / "inner" / "third.txt", "the third dropped note");
  ASSERT_TRUE(open_tab("/tabs/home"));
  ASSERT_TRUE(eventually([] { return has_text("Drop files here"); })) << text();
  ASSERT_TRUE(record_calls());

  DragSource source(*gui_, {folder.string()});
  ASSERT_TRUE(source.drag_onto_main_window().ok());
  ASSERT_TRUE(eventually([] { return has_text("Done"); }, 60s)) << text();
  EXPECT_EQ(calls("add_files"), Json::array({Json::array({"add_files", {{"paths", {folder.string()}}}})}));
  EXPECT_TRUE(has_text("Files uploaded successfully")) << text();
  EXPECT_EQ(calls("notification.notify"),
            Json::array({Json::array({"notification.notify", {{"body", "Processed 2 files, skipped 0 files"},
                                                              {"title", "Files uploaded successfully"}}})}));
  EXPECT_EQ(sql_value("SELECT string_agg(content, '|' ORDER BY content) FROM items"
                      " WHERE meta->>'file_path' LIKE '%dropped notes%'"),
            "# second\nthe second dropped note|the first dropped note");
  screenshot("home-dropped");
}

// The answer cites the second source, then the first; the page shows figures 2 and 1.
TEST_F(SearchHomeApp, AskStreamsTheAnswerFromOllamaWithChipsNamingTheItems) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  seed_items();
  ASSERT_TRUE(sql("UPDATE settings SET meta = jsonb_set(meta, '{models,assistant,options,ollama,url}', '" +
                  Json(ollama_->url()).dump() + "');"));
  ollama_->set_chat({"keeper logbook", "winter"},
                    {"The keeper wrote", " down every storm <source id=\"1\"/>", ", and winter closed",
                     " the harbour <source id=\"0\"/>."});
  ASSERT_TRUE(open_tab("/tabs/search"));
  ASSERT_TRUE(switch_to_ask());
  ASSERT_TRUE(eventually([] { return eval("return document.querySelector('textarea').placeholder") == "Ask lirn"; }));
  ASSERT_TRUE(submit_search("What did the keeper write?"));
  ASSERT_TRUE(eventually([] { return has_text("winter closed the harbour"); }, 30s)) << text();
  screenshot("ask-answer");

  auto chats = ollama_->chats();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_NE(chats[0].value("stream", false), true) << chats[0].dump();
  EXPECT_NE(chats[0].dump().find("extractQueries"), std::string::npos);
  EXPECT_EQ(chats[1]["stream"], true);
  // Which item is source k, from the prompt the answer was written from.
  const std::string prompt = chats[1]["messages"].back()["content"].get<std::string>();
  auto source_of = [&](const std::string& content) {
    for (int k = 0; k < 20; ++k)
      if (prompt.find("<source id=\"" + std::to_string(k) + "\">\n" + content + "\n</source>") !=
          std::string::npos)
        return k;
    return -1;
  };
  const int logbook = source_of("A lighthouse keeper kept a logbook of storms");
  const int storms = source_of("The storms of the winter closed the harbour");
  ASSERT_GE(logbook, 0) << prompt;
  ASSERT_GE(storms, 0) << prompt;

  // The chips of the answer, in order, and the item each one's tooltip names.
  auto chips = eval("return [...document.querySelectorAll('[data-role=assistant] [data-citation]')]"
                    ".map((c) => [Number(c.dataset.citation), c.textContent.replace(/[^0-9]/g, '')])");
  ASSERT_EQ(chips, Json::array({Json::array({1, "2"}), Json::array({0, "1"})})) << chips.dump();
  const std::vector<std::pair<int, std::string>> expected = {
      {1, logbook == 1 ? kLogbook : storms == 1 ? kStorms : kKeeper},
      {0, logbook == 0 ? kLogbook : storms == 0 ? kStorms : kKeeper}};
  for (const auto& [n, id] : expected) {
    // The pointer rests on the chip (the window sits at the screen's top left).
    auto at = eval("const r = document.querySelector('[data-role=assistant] [data-citation=\"" + std::to_string(n) +
                   "\"]').getBoundingClientRect(); return [Math.round(window.screenX + r.x + r.width / 2),"
                   " Math.round(window.screenY + r.y + r.height / 2)]");
    ASSERT_TRUE(at.is_array()) << at.dump();
    // From a place away from every chip, once the last tooltip has closed.
    // A pointer's path of several moves: the tooltip closes on a move outside, once it has
    // seen the pointer leave.
    ASSERT_TRUE(gui_->run_tool({"xdotool", "mousemove", "250", "380", "sleep", "0.1", "mousemove", "252",
                                "384", "sleep", "0.1", "mousemove", "254", "388", "sleep", "0.1",
                                "mousemove", "256", "392"})
                    .ok());
    ASSERT_TRUE(eventually([] { return eval("return document.querySelectorAll('[role=tooltip]').length") == 0; }))
        << eval("return [...document.querySelectorAll('[role=tooltip]')].map((t) => t.textContent)");
    ASSERT_TRUE(gui_->run_tool({"xdotool", "mousemove", std::to_string(at[0].get<int>() - 3),
                                std::to_string(at[1].get<int>()), "sleep", "0.1", "mousemove",
                                std::to_string(at[0].get<int>()), std::to_string(at[1].get<int>())})
                    .ok());
    EXPECT_TRUE(eventually([&] {
      return eval("return [...document.querySelectorAll('[role=tooltip]')].some((t) => t.textContent.includes(" +
                  Json(id).dump() + "))") == true;
    })) << "chip " << n << " should name " << id << ": "
        << eval("return [...document.querySelectorAll('[role=tooltip]')].map((t) => t.textContent)") << " at " << at;
  }
  screenshot("ask-chip-tooltip");
}

// Markup that would run if any page drew it as HTML: it marks the page and calls the native
// side. The forged </mark> tries to close the highlight of a snippet early.
const std::string kHostile =
    "<script>window.__pwned = 'script'; window.lirn.invoke('pwned')</script>"
    "<img src=x onerror=\"window.__pwned = 'img'; window.lirn.invoke('pwned')\">"
    "<svg onload=\"window.__pwned = 'svg'; window.lirn.invoke('pwned')\"></svg>"
    "<a href=\"javascript:window.__pwned = 'link'\">open me</a>"
    "</mark><img src=y onerror=\"window.__pwned = 'mark'\"><mark>";

// Nothing of the hostile markup became live: no global, no call, no handler or script link in
// the document.
void expect_nothing_ran(const std::string& where) {
  EXPECT_EQ(RealApp::eval("return typeof window.__pwned"), "undefined") << where;
  EXPECT_EQ(ItemsApp::calls("pwned"), Json::array()) << where;
  EXPECT_EQ(RealApp::eval("return [...document.querySelectorAll('body *')].filter((e) =>"
                          " [...e.attributes].some((a) => /^on/i.test(a.name) ||"
                          " /^\\s*javascript:/i.test(a.value))).map((e) => e.outerHTML)"),
            Json::array())
      << where;
  EXPECT_EQ(RealApp::eval("return document.querySelectorAll('#root script, body > div script').length"), 0)
      << where;
}

constexpr const char* kHostileCollection = "00000000-0000-4000-8000-0000000000c1";
constexpr const char* kHostileItem = "00000000-0000-4000-8000-0000000000d1";

TEST_F(SearchHomeApp, HostileItemsAndAnswersNeverRun) {
  const Json meta = {{"username", kHostile}, {"author", kHostile}};
  ASSERT_TRUE(sql(std::string("DELETE FROM items; INSERT INTO collections (id, name, meta) VALUES ('") +
                  kHostileCollection + "', 'hostile', '{}');"
                  "INSERT INTO items (id, collection_id, content, meta) VALUES ('" + kHostileItem +
                  "', '" + kHostileCollection + "', $q$beacon " + kHostile + " beacon$q$, $q$" +
                  meta.dump() + "$q$);"));

  // Search results and their cards: the snippet's markup is text, its hits the only marks.
  ASSERT_TRUE(open_tab("/tabs/search"));
  ASSERT_TRUE(record_calls());
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('textarea')") == true; }));
  ASSERT_TRUE(submit_search("beacon"));
  ASSERT_TRUE(eventually([] { return has_text("Found 1 results for"); })) << text();
  EXPECT_TRUE(has_text("onerror=")) << "the markup shows as text: " << text();
  auto marks = eval("return [...document.querySelectorAll('[data-item-id] mark')].map((m) => m.textContent.toLowerCase())");
  ASSERT_TRUE(marks.is_array() && !marks.empty()) << marks.dump();
  for (const auto& m : marks) EXPECT_EQ(m, "beacon") << marks.dump();
  expect_nothing_ran("search results");
  screenshot("hostile-search");

  // An answer that repeats the markup, sanitised into the conversation.
  ollama_->set_chat({"beacon"}, {"The beacon is described <source id=\"0\"/>. ", kHostile, " That is all."});
  ASSERT_TRUE(sql("UPDATE settings SET meta = jsonb_set(meta, '{models,assistant,options,ollama,url}', '" +
                  Json(ollama_->url()).dump() + "');"));
  ASSERT_TRUE(open_tab("/tabs/search"));
  ASSERT_TRUE(record_calls());
  ASSERT_TRUE(switch_to_ask());
  ASSERT_TRUE(eventually([] { return eval("return document.querySelector('textarea').placeholder") == "Ask lirn"; }));
  ASSERT_TRUE(submit_search("What is the beacon?"));
  ASSERT_TRUE(eventually([] { return has_text("That is all."); }, 30s)) << text();
  EXPECT_EQ(eval("return document.querySelectorAll('[data-role=assistant] [data-citation]').length"), 1);
  expect_nothing_ran("the conversation");
  screenshot("hostile-ask");

  // The collection's items popup and the item popup.
  ASSERT_TRUE(open(std::string("/popups/collections/cid?cid=") + kHostileCollection,
                   "document.querySelector('[data-item-id]')"))
      << text();
  ASSERT_TRUE(record_calls());
  EXPECT_TRUE(has_text("onerror=")) << text();
  expect_nothing_ran("the items popup");
  screenshot("hostile-items-popup");
  ASSERT_TRUE(open(std::string("/popups/item/iid?iid=") + kHostileItem,
                   "document.body.innerText.includes('Item Details')"))
      << text();
  ASSERT_TRUE(record_calls());
  EXPECT_TRUE(has_text("onerror=")) << text();
  // The long card keeps its height above the details: the popup scrolls instead.
  EXPECT_EQ(eval("const card = document.querySelector('[data-item-id]'); const box = card.getBoundingClientRect();"
                 " const details = [...document.querySelectorAll('h2')].find((h) => h.textContent === 'Item Details');"
                 " return card.scrollHeight <= Math.ceil(box.height) && box.bottom <= details.getBoundingClientRect().top"),
            true);
  expect_nothing_ran("the item popup");
  screenshot("hostile-item-popup");
}

}  // namespace
}  // namespace lirn_shell_test
