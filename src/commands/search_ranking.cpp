// Ranking a search that matches many items: from the word-count index when it ranks by one
// word, else in shares of the search's copies of the vectors (search_copies.cpp) or of the
// table on several pooled sessions at once, or in one statement on the server's parallel
// workers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commands/search_statements.hpp"
#include "lib/prelude.hpp"

namespace lirn_lib::commands {

// Only matches ranked at least $5 go to the sort: keeping every match in a bounded sort cost
// as much as ranking it. The place becomes text only for the rows kept.
const std::string_view kSearchShareStatement = R"sql(
SELECT t.place::text AS place, t.rank
FROM (
  SELECT i.ctid AS place,
         ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) AS rank
  FROM items i
  WHERE i.ctid >= $3::tid AND i.ctid < $4::tid
    AND i.content_tsvector @@ websearch_to_tsquery('english', $1)
    AND ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) >= $5::real
  ORDER BY 2 DESC, 1
  LIMIT $2
) t
)sql";

// A common word in a table well past the buffer cache is ranked in one statement on the
// server's parallel workers, always, by a sequential scan: see kSnapshot below.
const std::string_view kOnTheWorkers =
    "SELECT set_config('max_parallel_workers_per_gather', $1, true), "
    "set_config('min_parallel_table_scan_size', '64kB', true), "
    "set_config('parallel_setup_cost', '0', true), set_config('enable_bitmapscan', 'off', true)";

const std::string_view kParallelStatement = R"sql(
WITH top AS MATERIALIZED (
  SELECT i.id, i.ctid AS place,
         ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) AS rank
  FROM items i
  WHERE i.content_tsvector @@ websearch_to_tsquery('english', $1)
    AND ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) >= $3::real
  ORDER BY 3 DESC, 2
  LIMIT $2
)
SELECT i.id, i.collection_id, i.content,
       ts_headline('english', i.content, plainto_tsquery('english', $1),
                   'StartSel=<mark>, StopSel=</mark>, MaxWords=50, MinWords=20')
         AS content_highlighted,
       i.meta, i.created_at, i.updated_at, t.rank
FROM top t JOIN items i ON i.id = t.id
ORDER BY t.rank DESC, t.place
)sql";

namespace {

// Past that, the function's tie order is no longer one: its plan ranks the matches across
// server processes, and ties come back in a different order from one call to the next. The
// search then ranks across server processes too, each keeping its best rows, and orders ties
// by the row's place in the table (the scan order), so that the same data always gives the
// same answer: rank descending, then ctid.
//
// A word in a few percent of the items or more is ranked by the pool's own sessions, each
// over its share of the table's blocks, all in one snapshot: they are running already, where
// the server's parallel workers are started anew for each statement (10-20 ms on a busy
// machine, about what ranking 100,000 items takes). That holds while the table is at most
// twice the server's buffer cache: a share's range of blocks is read through the whole cache,
// evicting a buffer for each block past it, where a parallel sequential scan reads through a
// small ring of buffers. Past that the workers' start costs less than the evictions (at a
// million items, a quarter of the search).
constexpr std::string_view kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
constexpr std::string_view kOwnScan =
    "SELECT set_config('max_parallel_workers_per_gather', '0', true), "
    "set_config('enable_bitmapscan', 'off', true), set_config('enable_seqscan', 'on', true)";
constexpr std::string_view kExport = "SELECT pg_export_snapshot()";
// About 64 of the table's blocks, the same ones on every call: how many of their items
// match, and the rank that the best $3 of those matches reach (none when fewer match); then
// the server's buffer cache in blocks. The sample is part of the table, so at least $3
// matches of the whole table rank that high: no ranking needs to sort a match ranked lower.
constexpr std::string_view kDensity = R"sql(
WITH s AS MATERIALIZED (
  SELECT i.content_tsvector AS v,
         i.content_tsvector @@ websearch_to_tsquery('english', $1) AS hit
  FROM items i TABLESAMPLE SYSTEM ($2::real) REPEATABLE (0)
)
SELECT count(*) FILTER (WHERE hit), count(*),
       coalesce((SELECT ts_rank(v, plainto_tsquery('english', $1)) AS r FROM s WHERE hit
                 ORDER BY 1 DESC OFFSET $3 - 1 LIMIT 1)::text, '-Infinity'),
       pg_size_bytes(current_setting('shared_buffers')) / current_setting('block_size')::bigint
FROM s
)sql";
constexpr double kSharedAbove = 0.03;
// Past this many rows tying with the last one wanted, the copies give way to the items, which
// order ties without reading each one again.
constexpr std::int64_t kTiesRead = 1000;
constexpr std::int64_t kSharedUpTo = 2;  // times the buffer cache

// The last share ends past any block the table can have, so it also takes the blocks added
// since the table's size was read.
constexpr std::string_view kPastLastBlock = "(4294967294,65535)";
// The chosen rows, in the snapshot they were ranked in, in the order given.
constexpr std::string_view kChosenStatement = R"sql(
SELECT i.id, i.collection_id, i.content,
       ts_headline('english', i.content, plainto_tsquery('english', $1),
                   'StartSel=<mark>, StopSel=</mark>, MaxWords=50, MinWords=20')
         AS content_highlighted,
       i.meta, i.created_at, i.updated_at,
       ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) AS rank
FROM items i
WHERE i.ctid = ANY ($2::tid[])
ORDER BY array_position($2::tid[], i.ctid)
)sql";

// A rarer word is ranked in one statement, on the server's parallel workers where its plan
// finds them worth their start.
constexpr std::string_view kAcrossProcesses =
    "SELECT set_config('max_parallel_workers_per_gather', $1, true), "
    "set_config('min_parallel_table_scan_size', '64kB', true), "
    "set_config('enable_bitmapscan', 'on', true)";

unsigned cores() { return std::max(2u, std::thread::hardware_concurrency()); }

// The server processes one statement may use besides its own: the machine's other cores,
// within the server's default limit of eight parallel workers.
std::string parallel_workers() { return std::to_string(std::min(cores() - 1, 7u)); }

struct Ranked {
  float rank;
  std::uint64_t block;
  std::uint32_t offset;
  std::string place;
};

// Rank descending (NaN above everything, as the server orders it), then the table's order.
bool before(const Ranked& a, const Ranked& b) {
  bool an = std::isnan(a.rank), bn = std::isnan(b.rank);
  if (an != bn) return an;
  if (!an && a.rank != b.rank) return a.rank > b.rank;
  return a.block != b.block ? a.block < b.block : a.offset < b.offset;
}

// A row of a share: its place (a tid, or an item's id, which orders nothing) and its rank.
std::optional<Ranked> ranked_row(const db::Rows& rows, int r, bool tid_place) {
  Ranked out{};
  std::string_view place = rows.text(r, 0), rank = rows.text(r, 1);
  out.place = std::string(place);
  if (tid_place) {
    if (place.size() < 5 || place.front() != '(' || place.back() != ')') return std::nullopt;
    auto comma = place.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto b = std::from_chars(place.data() + 1, place.data() + comma, out.block);
    auto o = std::from_chars(place.data() + comma + 1, place.data() + place.size() - 1, out.offset);
    if (b.ec != std::errc() || o.ec != std::errc()) return std::nullopt;
  } else if (place.size() != 36) {
    return std::nullopt;
  }
  if (rank == "NaN") out.rank = std::numeric_limits<float>::quiet_NaN();
  else if (rank == "Infinity") out.rank = std::numeric_limits<float>::infinity();
  else if (rank == "-Infinity") out.rank = -std::numeric_limits<float>::infinity();
  else if (std::from_chars(rank.data(), rank.data() + rank.size(), out.rank).ec != std::errc())
    return std::nullopt;
  return out;
}

std::string tid(std::uint64_t block) { return "(" + std::to_string(block) + ",0)"; }

db::DbError client_error(std::string message) {
  db::DbError e;
  e.message = std::move(message);
  return e;
}

std::optional<db::PooledConnection> taken(Result<db::PooledConnection, db::DbError> c) {
  if (!c) return std::nullopt;
  return std::move(c).value();
}

Task<std::optional<db::PooledConnection>> acquire_one(db::Pool& pool) {
  co_return taken(co_await pool.acquire());
}

// Up to `n` sessions, asked for side by side: after the application sat idle the pool holds
// none, and each new one takes a login of its own.
Task<std::vector<db::PooledConnection>> acquire_together(db::Pool& pool, std::size_t n) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::vector<db::PooledConnection> out;
  if (n == 0) co_return out;
  if (n == 1) {
    if (auto c = co_await acquire_one(pool)) out.push_back(std::move(*c));
    co_return out;
  }
  auto [first, rest] = co_await (acquire_one(pool) && acquire_together(pool, n - 1));
  if (first) out.push_back(std::move(*first));
  for (auto& c : rest) out.push_back(std::move(c));
  co_return out;
}

}  // namespace

// Ranks more than the replayed statement's matches; the answer has the columns of the function's rows.
Task<Result<db::Rows, db::DbError>> rank_many(db::Pool& pool, const std::string& terms,
                                               std::int64_t wanted, std::int64_t blocks) {
  auto first = co_await pool.acquire();
  if (!first) co_return std::move(first).take_error();
  db::PooledConnection c0 = std::move(first).value();
  auto finish = [&](std::string places) -> Task<Result<db::Rows, db::DbError>> {
    std::vector<db::Step> steps;
    steps.push_back(search_step(kChosenStatement, {db::text(terms), db::text(places)}));
    steps.push_back(search_step("COMMIT"));
    auto chosen = co_await c0->run_steps(steps);
    if (chosen.error) co_return std::move(*chosen.error);
    co_return std::move(chosen.results[0]);
  };
  std::vector<db::Step> start;
  start.push_back(search_step(kSnapshot));
  for (auto& step : word_count_probe(terms)) start.push_back(std::move(step));
  start.push_back(copies_ready_step());
  auto probed = co_await c0->run_steps(start);
  if (probed.error) co_return std::move(*probed.error);
  const bool copied = probed.results.back().size() == 1 && probed.results.back().boolean(0, 0);
  auto by_count = co_await best_by_word_count(*c0, terms, wanted, probed.results[1]);
  if (!by_count) co_return std::move(by_count).take_error();
  if (*by_count) co_return co_await finish(std::move(**by_count));

  const double percent =
      std::clamp(6400.0 / static_cast<double>(std::max<std::int64_t>(blocks, 1)), 0.01, 100.0);
  start.clear();
  start.push_back(search_step(kOwnScan));
  start.push_back(search_step(kExport));
  start.push_back(search_step(kDensity, {db::text(terms), db::text(fmt::format("{}", percent)),
                                  db::bigint(std::max<std::int64_t>(wanted, 1))}));
  auto begun = co_await c0->run_steps(start);
  if (begun.error) co_return std::move(*begun.error);
  const std::string snapshot(begun.results[1].text(0, 0));
  const auto hits = begun.results[2].int64(0, 0), seen = begun.results[2].int64(0, 1);
  // The server's own text of a float4 reads back as the same value.
  const std::string floor(begun.results[2].text(0, 2));

  const bool sparse =
      seen == 0 || static_cast<double>(hits) < kSharedAbove * static_cast<double>(seen);
  const std::int64_t cached = begun.results[2].int64(0, 3);
  // In one statement, on the server's parallel workers where its plan finds them worth their
  // start.
  auto in_one_statement = [&]() -> Task<Result<db::Rows, db::DbError>> {
    std::vector<db::Step> one;
    one.push_back(
        search_step(sparse ? kAcrossProcesses : kOnTheWorkers, {db::text(parallel_workers())}));
    one.push_back(
        search_step(kParallelStatement, {db::text(terms), db::bigint(wanted), db::text(floor)}));
    one.push_back(search_step("COMMIT"));
    auto out = co_await c0->run_steps(one);
    if (out.error) co_return std::move(*out.error);
    co_return std::move(out.results[1]);
  };
  // A common word is ranked from the copies wherever they are kept, in shares of their
  // partitions; without them, from the items, in shares of the table while it is within twice
  // the buffer cache.
  const bool from_copies = copied && !sparse;
  if (!from_copies && (sparse || blocks > kSharedUpTo * cached))
    co_return co_await in_one_statement();
  // Further sessions only while the pool has them to spare: a search never waits for one.
  const std::size_t shares =
      from_copies ? copy_parts() : static_cast<std::size_t>(std::max<std::int64_t>(blocks, 1));
  const std::size_t most = std::min<std::size_t>(cores(), shares);
  const auto st = pool.stats();
  const std::size_t cap = pool.options().max_connections;
  const std::size_t spare = st.idle + (st.size < cap ? cap - st.size : 0);
  std::vector<db::PooledConnection> others =
      co_await acquire_together(pool, std::min(most - 1, spare));
  const std::size_t parts = others.size() + 1;
  const std::int64_t most_rows = wanted + kTiesRead;
  auto part_steps = [&](std::size_t i) {
    if (from_copies) return copies_share_step(terms, wanted, floor, most_rows, i, parts);
    auto lo = static_cast<std::uint64_t>(blocks) * i / parts;
    auto hi = static_cast<std::uint64_t>(blocks) * (i + 1) / parts;
    std::vector<db::Param> params{db::text(terms), db::bigint(wanted), db::text(tid(lo))};
    params.push_back(db::text(i + 1 < parts ? tid(hi) : std::string(kPastLastBlock)));
    params.push_back(db::text(floor));
    return search_step(kSearchShareStatement, std::move(params));
  };

  std::optional<db::DbError> failed;
  std::vector<int> sent(others.size(), 0);  // statements queued on each, answers to read
  for (std::size_t k = 0; k < others.size() && !failed; ++k) {
    db::Connection& c = *others[k];
    auto entered = c.enter_pipeline();
    if (!entered) {
      failed = std::move(entered).take_error();
      break;
    }
    std::vector<db::Step> steps;
    steps.push_back(search_step(kSnapshot));
    // The exported name is the server's own text (hex digits and dashes).
    steps.push_back(search_step("SET TRANSACTION SNAPSHOT '" + snapshot + "'"));
    steps.push_back(search_step(kOwnScan));
    steps.push_back(part_steps(k + 1));
    steps.push_back(search_step("COMMIT"));
    for (auto& st : steps) {
      auto queued = c.send_pipelined(st.sql, st.params);
      if (!queued) {
        failed = std::move(queued).take_error();
        break;
      }
      ++sent[k];
    }
    auto flushed = co_await c.flush_pipeline();
    if (!flushed && !failed) failed = std::move(flushed).take_error();
  }

  std::vector<Ranked> best;
  bool too_many_ties = false;
  auto keep = [&](const db::Rows& rows) {
    if (from_copies && rows.size() >= most_rows) too_many_ties = true;
    for (int r = 0; r < rows.size(); ++r) {
      auto one = ranked_row(rows, r, !from_copies);
      if (!one) {
        if (!failed) failed = client_error("unreadable ranking row");
        return;
      }
      best.push_back(std::move(*one));
    }
  };
  if (!failed) {
    std::vector<db::Step> own;
    own.push_back(part_steps(0));
    auto mine = co_await c0->run_steps(own);
    if (mine.error) failed = std::move(*mine.error);
    else keep(mine.results[0]);
  }
  for (std::size_t k = 0; k < others.size(); ++k) {
    for (int answer = 0; answer < sent[k]; ++answer) {
      auto r = co_await others[k]->next_pipelined();
      if (!r) {
        if (!failed) failed = std::move(r).take_error();
        if (others[k]->broken()) break;
      } else if (answer == 3) {
        keep(*r);
      }
    }
    if (!others[k]->exit_pipeline()) others[k].discard();
  }
  if (failed) {
    for (auto& c : others) c.discard();
    c0.discard();
    co_return std::move(*failed);
  }

  std::sort(best.begin(), best.end(), before);
  if (from_copies) {
    // Every row tying with the last one wanted stays: the items order the ties.
    std::size_t n = std::min(best.size(), static_cast<std::size_t>(wanted));
    while (n > 0 && n < best.size() && !before(best[n - 1], best[n])) ++n;
    if (too_many_ties || n > static_cast<std::size_t>(most_rows))
      co_return co_await in_one_statement();
    std::string ids = "{";
    for (std::size_t i = 0; i < n; ++i) ids += (i > 0 ? "," : "") + best[i].place;
    ids += "}";
    std::vector<db::Step> steps;
    steps.push_back(copies_places_step(terms, std::move(ids), wanted));
    auto placed = co_await c0->run_steps(steps);
    if (placed.error) co_return std::move(*placed.error);
    co_return co_await finish(std::string(placed.results[0].text(0, 0)));
  }
  if (best.size() > static_cast<std::size_t>(wanted)) best.resize(static_cast<std::size_t>(wanted));
  std::string places = "{";
  for (const auto& b : best) places += (places.size() > 1 ? ",\"" : "\"") + b.place + "\"";
  places += "}";
  co_return co_await finish(std::move(places));
}

}  // namespace lirn_lib::commands
