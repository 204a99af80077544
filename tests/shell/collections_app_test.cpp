// Collections in the real application on its own services: a collection deleted through the
// system's confirmation dialog with its items, and a large collection browsed to its end in
// its items popup, page after page.
#include <string>

#include "real_app_items.hpp"

namespace lirn_shell_test {
namespace {

using namespace std::chrono_literals;

class CollectionsApp : public ItemsApp {};

constexpr const char* kTrip = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kKept = "00000000-0000-4000-8000-0000000000a2";
constexpr const char* kArchive = "00000000-0000-4000-8000-0000000000a3";

std::string card(const std::string& id) { return "[data-collection-id=\"" + id + "\"]"; }

// A digest of the screen's pixels, or empty.
std::string screen_signature() {
  auto r = RealApp::gui_->run_tool({"sh", "-c", "import -window root miff:- | identify -format '%#' -"});
  return r.ok() ? *r : std::string();
}

TEST_F(CollectionsApp, DeletingACollectionThroughTheConfirmationDialogRemovesItsItems) {
  if (::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  ASSERT_TRUE(sql(std::string("INSERT INTO collections (id, name, meta) VALUES ('") + kTrip +
                  "', 'Trip notes', '{\"color\": \"#2563eb\"}'), ('" + kKept + "', 'Kept', '{}');"
                  "INSERT INTO items (collection_id, content) SELECT '" + kTrip +
                  "', 'trip note ' || n FROM generate_series(1, 5) n;"
                  "INSERT INTO items (collection_id, content) VALUES ('" + kKept + "', 'kept note');"));
  ASSERT_TRUE(open_tab("/tabs/collections"));
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('" + card(kTrip) + "')") == true; }))
      << text();
  // The collections the system keeps have no delete button.
  EXPECT_EQ(eval("return [...document.querySelectorAll('[data-collection-id]')].filter((c) =>"
                 " c.querySelector('button[aria-label=Delete]')).map((c) => c.querySelector('span').textContent).sort()"),
            Json::array({"Kept", "Trip notes"}));
  screenshot("collections");

  ASSERT_TRUE(record_calls());
  const std::string before = screen_signature();
  ASSERT_EQ(eval("document.querySelector('" + card(kTrip) + " button[aria-label=Delete]').click(); return true"),
            true);
  // The system's dialog, answered from the keyboard as its user would.
  auto dialog = gui_->run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Delete Collection$"});
  ASSERT_TRUE(dialog.ok() && !dialog->empty()) << (dialog.ok() ? "no dialog" : dialog.error().message);
  std::string id = dialog->substr(0, dialog->find('\n'));
  ASSERT_TRUE(gui_->run_tool({"xdotool", "windowfocus", "--sync", id}).ok());
  // Mapped is not yet drawn: the screen changes once the dialog has painted.
  EXPECT_TRUE(eventually([&] { return screen_signature() != before; })) << "the dialog never showed on the screen";
  screenshot("delete-dialog");
  ASSERT_TRUE(gui_->run_tool({"xdotool", "key", "alt+y"}).ok());
  auto asked = calls("dialog.confirm");
  ASSERT_EQ(asked.size(), 1u) << asked.dump();
  EXPECT_EQ(asked[0][1]["title"], "Delete Collection");
  EXPECT_EQ(asked[0][1]["text"],
            "Are you sure you want to delete \"Trip notes\"?\n\nThis will permanently delete the collection and "
            "all items connected to it. This action cannot be undone.");

  ASSERT_TRUE(eventually([] { return has_text("Collection deleted"); })) << text();
  EXPECT_EQ(calls("notification.notify"),
            Json::array({Json::array({"notification.notify",
                                      {{"body", "\"Trip notes\" and all its items and plugins have been deleted."},
                                       {"title", "Collection deleted"}}})}));
  EXPECT_EQ(sql_value(std::string("SELECT count(*) FROM items WHERE collection_id = '") + kTrip + "'"), "0");
  EXPECT_EQ(sql_value(std::string("SELECT count(*) FROM collections WHERE id = '") + kTrip + "'"), "0");
  EXPECT_EQ(sql_value(std::string("SELECT string_agg(content, ',') FROM items WHERE collection_id = '") + kKept +
                      "'"),
            "kept note");
  ASSERT_TRUE(eventually([] { return eval("return !document.querySelector('" + card(kTrip) + "')") == true; }))
      << "the list is read again";
  screenshot("collection-deleted");
}

// Rows the list renders, and those of them inside the scroller's view, two frames after the
// last scroll, once the list has drawn where it now stands.
Json rendered_rows() {
  auto r = RealApp::driver().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const box = document.querySelector('[data-items-scroller]');
      if (!box) return done(null);
      const view = box.getBoundingClientRect();
      const rows = [...box.querySelectorAll('[data-index]')];
      const visible = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top && b.top < view.bottom; });
      const cards = [...box.querySelectorAll('[data-item-id]')].map((c) => c.textContent);
      done({ rendered: rows.length, visible: visible.length, loadingMore: box.innerText.includes('Loading more...'),
             first: cards[0] || '', last: cards[cards.length - 1] || '' });
    }));)JS");
  return r.ok() ? *r : Json();
}

TEST_F(CollectionsApp, AThousandItemsScrollToTheirEndInTheItemsPopup) {
  ASSERT_TRUE(sql(std::string("INSERT INTO collections (id, name, meta) VALUES ('") + kArchive +
                  "', 'Archive', '{\"color\": \"#16a34a\"}');"
                  "INSERT INTO items (collection_id, content, meta, created_at) SELECT '" + kArchive +
                  "', 'Entry number ' || n || ' of the archive', '{\"author\": \"Archivist\"}',"
                  " now() - n * interval '1 minute' FROM generate_series(1, 1000) n;"));
  ASSERT_TRUE(open_tab("/tabs/collections"));
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('" + card(kArchive) + "')") == true; }))
      << text();
  auto main_window = driver().get("/window");
  ASSERT_TRUE(main_window.ok()) << main_window.error();
  ASSERT_EQ(eval("document.querySelector('" + card(kArchive) + "').click(); return true"), true);
  ASSERT_TRUE(eventually([] { return handles().size() == 2; })) << handles().dump();
  std::string popup;
  for (const auto& h : handles())
    if (h != *main_window) popup = h.get<std::string>();
  ASSERT_TRUE(driver().post("/window", {{"handle", popup}}).ok());
  ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('[data-item-id]')") == true; }))
      << text();
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight]"), Json::array({600, 700}));
  auto rows = rendered_rows();
  EXPECT_NE(rows["first"].get<std::string>().find("Entry number 1 of"), std::string::npos) << rows.dump();
  screenshot("items-popup");

  // Scrolled to the bottom again and again: pages arrive until the oldest item is the last row.
  // The rows are counted before each scroll, once the list has drawn the last one.
  Json last;
  bool ended = eventually(
      [&] {
        last = rendered_rows();
        if (!last.is_object()) return false;
        EXPECT_LE(last["rendered"].get<int>(), last["visible"].get<int>() + 10) << last.dump();
        if (last["last"].get<std::string>().find("Entry number 1000 of") != std::string::npos &&
            last["loadingMore"] == false)
          return true;
        eval("const b = document.querySelector('[data-items-scroller]'); b.scrollTop = b.scrollHeight; return true");
        return false;
      },
      120s);
  ASSERT_TRUE(ended) << last.dump();
  // The pages read while scrolling, 20 rows each, up to the empty one after the last item.
  Json offsets = eval("return [...new Set(performance.getEntriesByType('resource').map((e) => e.name)"
                      ".filter((u) => u.includes('/items?')).map((u) => Number(new URL(u).searchParams.get('offset') ?? 0)))]"
                      ".sort((a, b) => a - b)");
  Json expected = Json::array();
  for (int offset = 0; offset <= 1000; offset += 20) expected.push_back(offset);
  EXPECT_EQ(offsets, expected);
  screenshot("items-popup-end");

  ASSERT_TRUE(driver().request("DELETE", "/session/" + driver().session_id() + "/window").ok());
  ASSERT_TRUE(driver().post("/window", {{"handle", *main_window}}).ok());
}

}  // namespace
}  // namespace lirn_shell_test
