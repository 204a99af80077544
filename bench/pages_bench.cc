// The Search page and the collection items popup in the real application at 100,000 items of
// realistic length, each beside its bare baseline in the same run:
// - a search through the page (submit to the cards painted) beside the bare `search_fts`
//   call made from the same page (target: at most 1.2 x bare + 30 ms);
// - the items popup of a 100,000-item collection: open to the first cards painted (target
//   1 s), rendered rows beside the visible ones while scrolling (target: visible + 10), and
//   the read of page 500 beside page 0 (target 1.5 x).
// Run by tools/bench-pages.sh (its own network namespace, the unprivileged user).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "real_app_items.hpp"
#include "seed_items.hpp"

namespace lirn_shell_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 100000;
constexpr const char* kCollection = "00000000-0000-4000-8000-0000000000b1";

std::string generate_items() {
  return lirn_bench::seed_items_sql(kItems, "collection_id, meta, created_at",
                                    std::string("'") + kCollection +
                                        "', jsonb_build_object('n', g, 'author', 'Bench'), "
                                        "now() - g * interval '1 second'") +
         ";\nANALYZE items;\n";
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

class PagesBench : public ItemsApp {};

// Before each measure the freshly loaded page is let settle (fonts loaded, three quiet frames
// in a row, at most 3 s), so the search does not share the main thread with the page's start.
constexpr const char* kSettle = R"JS(
  const settle = async () => {
    await document.fonts.ready;
    const end = performance.now() + 3000;
    let last = await new Promise(requestAnimationFrame), quiet = 0;
    while (quiet < 3 && performance.now() < end) {
      const now = await new Promise(requestAnimationFrame);
      quiet = now - last < 25 ? quiet + 1 : 0;
      last = now;
    }
  };)JS";

// One search through the page: the submit, then the frame that first shows the result line
// and the cards, painted. Milliseconds, measured in the page. The end is taken when that
// frame's rendering is done (a message posted from its animation-frame callback), found by a
// mutation observer at the commit. The earlier measure, polling in animation frames and
// ending one frame after the one that found the cards, runs beside it for comparison.
struct PageTimes {
  double painted = -1, polled = -1;
  // Where the painted time went: the command's answer back in the page, the commit that
  // shows the cards, the start of the frame that draws them.
  double reply = -1, commit = -1, frame = -1;
};
PageTimes page_search(const std::string& words) {
  auto r = RealApp::driver().execute_async(std::string(kSettle) + R"JS(
    const [words, done] = arguments;
    settle().then(() => {
    const el = document.querySelector('textarea');
    const before = document.querySelector('[data-item-id]');
    const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    set.call(el, words);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    const out = { painted: null, polled: null, reply: -1, commit: -1, frame: -1 };
    // The answer's arrival, seen on the native message port below the (frozen) bridge.
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.lirn);
    const post = proto.postMessage;
    proto.postMessage = function (text) {
      return post.call(this, text).then((reply) => {
        if (out.reply < 0) out.reply = performance.now() - t0;
        return reply;
      });
    };
    let seen = false;
    const finish = () => {
      if (out.painted === null || out.polled === null) return;
      proto.postMessage = post;
      done(out);
    };
    const shown = () => {
      const card = document.querySelector('[data-item-id]');
      return !!card && card !== before && document.body.textContent.includes('Found ');
    };
    const observer = new MutationObserver(() => {
      if (seen || !shown()) return;
      seen = true;
      out.commit = performance.now() - t0;
      observer.disconnect();
      requestAnimationFrame(() => {
        out.frame = performance.now() - t0;
        const channel = new MessageChannel();
        channel.port1.onmessage = () => { out.painted = performance.now() - t0; finish(); };
        channel.port2.postMessage(0);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    const t0 = performance.now();
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true }));
    const check = () => {
      const card = document.querySelector('[data-item-id]');
      if (card && card !== before && document.body.innerText.includes('Found '))
        requestAnimationFrame(() => { out.polled = performance.now() - t0; finish(); });
      else if (performance.now() - t0 > 20000) { observer.disconnect(); done({ painted: -1, polled: -1 }); }
      else requestAnimationFrame(check);
    };
    check();
    });)JS",
                                           Json::array({words}));
  if (!r.ok() || !r->is_object() || !(*r)["painted"].is_number() || !(*r)["polled"].is_number()) return {};
  return {(*r)["painted"].get<double>(), (*r)["polled"].get<double>(), (*r)["reply"].get<double>(),
          (*r)["commit"].get<double>(), (*r)["frame"].get<double>()};
}

// The bare command from the same page, with the query the page sends.
double bare_search(const std::string& query) {
  auto r = RealApp::driver().execute_async(std::string(kSettle) + R"JS(
    const [query, done] = arguments;
    settle().then(() => {
      const t0 = performance.now();
      window.lirn.invoke('search_fts', { query, limit: 10 }).then(() => done(performance.now() - t0), () => done(-1));
    });)JS",
                                           Json::array({query}));
  return r.ok() && r->is_number() ? r->get<double>() : -1;
}

TEST_F(PagesBench, SearchAndItemsPopupAtAHundredThousandItems) {
  auto t0 = Clock::now();
  ASSERT_TRUE(sql(std::string("INSERT INTO collections (id, name, meta) VALUES ('") + kCollection +
                  "', 'Bench', '{\"color\": \"#2563eb\"}');" + generate_items()));
  std::printf("generated %d items in %.1f s\n", kItems,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // Search: the page and the bare call take turns, after a warm-up of each.
  struct Words {
    std::string typed, sent;
    int rounds;
  };
  for (const auto& w : std::vector<Words>{{"term12345", "term12345", 30},
                                          {"water  city", "water OR city", 15}}) {
    std::vector<double> page, polled, bare, reply, commit, frame;
    // A different text each round, alternating, so the page never shows the same cards.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(open_tab("/tabs/search"));
      ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('textarea')") == true; }));
      page_search(w.typed);
      bare_search(w.sent);
    }
    for (int i = 0; i < w.rounds; ++i) {
      ASSERT_TRUE(open_tab("/tabs/search"));
      ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('textarea')") == true; }));
      PageTimes p;
      double b;
      if (i % 2 == 0) {
        p = page_search(w.typed);
        b = bare_search(w.sent);
      } else {
        b = bare_search(w.sent);
        p = page_search(w.typed);
      }
      ASSERT_GE(p.painted, 0) << "the page did not paint its results";
      ASSERT_GE(p.polled, 0);
      ASSERT_GE(b, 0);
      page.push_back(p.painted);
      polled.push_back(p.polled);
      reply.push_back(p.reply);
      commit.push_back(p.commit);
      frame.push_back(p.frame);
      bare.push_back(b);
    }
    double p50 = pct(page, 0.5), b50 = pct(bare, 0.5), p95 = pct(page, 0.95), b95 = pct(bare, 0.95);
    std::printf("search \"%s\" (%d rounds): page p50 %.1f ms p95 %.1f ms; bare search_fts p50 %.1f ms "
                "p95 %.1f ms; page p50 - (1.2 x bare p50 + 30) = %.1f ms (target <= 0)\n",
                w.typed.c_str(), w.rounds, p50, p95, b50, b95, p50 - (1.2 * b50 + 30));
    std::printf("  the same searches ended by the earlier frame polling: page p50 %.1f ms p95 %.1f ms\n",
                pct(polled, 0.5), pct(polled, 0.95));
    std::printf("  from the submit, p50: answer in the page %.1f ms, cards committed %.1f ms, their frame "
                "begun %.1f ms, painted %.1f ms\n",
                pct(reply, 0.5), pct(commit, 0.5), pct(frame, 0.5), p50);
  }

  // What was measured: the last search's cards, then the end of its list with its button.
  std::this_thread::sleep_for(1s);
  screenshot("bench-search-results");
  eval("document.querySelector('[data-area=results] .overflow-y-auto').scrollTop = 1e6; return true;");
  std::this_thread::sleep_for(500ms);
  screenshot("bench-search-results-end");

  // The items popup: opening it to its first cards, from the navigation on.
  std::vector<double> opens;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(open_tab("/tabs/home"));
    auto start = Clock::now();
    ASSERT_TRUE(driver().post("/url", {{"url", std::string("app://localhost/popups/collections/cid?cid=") +
                                                    kCollection}})
                    .ok());
    ASSERT_TRUE(eventually([] { return eval("return !!document.querySelector('[data-item-id]')") == true; }, 30s));
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("items popup at %d items: open to first cards p50 %.0f ms, max %.0f ms (target <= 1000)\n",
              kItems, pct(opens, 0.5), *std::max_element(opens.begin(), opens.end()));

  // Scrolling: rendered rows beside the visible ones, over 30 pages.
  int worst = -1000;
  Json at_worst;
  for (int i = 0; i < 200; ++i) {
    auto rows = eval(R"JS(
      const box = document.querySelector('[data-items-scroller]');
      const view = box.getBoundingClientRect();
      const rows = [...box.querySelectorAll('[data-index]')];
      const visible = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > view.top && b.top < view.bottom; });
      const out = { rendered: rows.length, visible: visible.length, loaded: Math.max(...rows.map((r) => Number(r.dataset.index))) };
      box.scrollTop = box.scrollHeight;
      return out;)JS");
    if (!rows.is_object()) break;
    int excess = rows["rendered"].get<int>() - rows["visible"].get<int>();
    if (excess > worst) {
      worst = excess;
      at_worst = rows;
    }
    if (rows["loaded"].get<int>() >= 600) break;
    std::this_thread::sleep_for(50ms);
  }
  std::printf("items popup scrolled: rendered rows exceed the visible ones by at most %d (target <= 10) %s\n",
              worst, at_worst.dump().c_str());

  // The read of a page as the popup makes it, through the gateway with the window's token:
  // page 500 beside page 0, taking turns.
  auto read_ms = [](int page) {
    auto r = driver().execute_async(R"JS(
      const [cid, offset, done] = arguments;
      window.lirn.invoke('on_window_open').then(async ({ jwtToken }) => {
        const t0 = performance.now();
        const res = await fetch(`http://127.0.0.1:55000/items?select=*&collection_id=eq.${cid}` +
                                `&order=created_at.desc&offset=${offset}&limit=20`,
                                { headers: { Authorization: `Bearer ${jwtToken}` } });
        const rows = await res.json();
        done(res.ok && rows.length === 20 ? performance.now() - t0 : -1);
      }, () => done(-1));)JS",
                                    Json::array({kCollection, 20 * page}));
    return r.ok() && r->is_number() ? r->get<double>() : -1.0;
  };
  std::vector<double> first, late;
  for (int i = 0; i < 21; ++i) {
    double a0, a500;
    if (i % 2 == 0) {
      a0 = read_ms(0);
      a500 = read_ms(500);
    } else {
      a500 = read_ms(500);
      a0 = read_ms(0);
    }
    ASSERT_GE(a0, 0);
    ASSERT_GE(a500, 0);
    first.push_back(a0);
    late.push_back(a500);
  }
  std::printf("items page read through the gateway: page 0 p50 %.1f ms, page 500 p50 %.1f ms, ratio %.2f (target <= 1.5)\n",
              pct(first, 0.5), pct(late, 0.5), pct(late, 0.5) / pct(first, 0.5));
}

}  // namespace
}  // namespace lirn_shell_test
