#include <charconv>
#include <cmath>

#include "commands/commands.hpp"
#include "commands/search_statements.hpp"
#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/utf8.hpp"

namespace lirn_lib::commands {


namespace {

// Every word as a prefix term, all of them required: "new york" -> "new:* & york:*".
std::string prefix_query(std::string_view query) {
  std::string out;
  std::size_t i = 0;
  while (i < query.size()) {
    if (std::size_t ws = lirn::platform::white_space_at(query, i)) {
      i += ws;
      continue;
    }
    std::size_t start = i;
    while (i < query.size() && lirn::platform::white_space_at(query, i) == 0) ++i;
    if (!out.empty()) out += " & ";
    out.append(query.substr(start, i - start));
    out += ":*";
  }
  return out;
}

// The rank is a float4: widen the 32-bit value rather than reading its text as a double.
Json score(const db::Rows& rows, int row, int col) {
  if (col < 0 || rows.is_null(row, col)) return nullptr;
  std::string_view text = rows.text(row, col);
  float rank = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rank);
  if (ec != std::errc() || end != text.data() + text.size()) return nullptr;
  double wide = static_cast<double>(rank);
  if (!std::isfinite(wide)) return nullptr;
  return wide;
}

// The statements below answer the rows, snippets and scores of
//   SELECT * FROM search_items_with_highlights($1, NULL) ORDER BY rank DESC LIMIT $2
// without a snippet for every match: the function highlights all matches before the limit
// applies, which takes seconds for a common word.
//
// Up to this many matches, ties come in the function's own order. The same two sorts run on
// the same sequence: all matches by rank in scan order (the function's own ORDER BY), then
// the bounded sort of the outer query; `rank + 0` keeps the planner from taking the first
// sort's order for the second and merging the two into one bounded sort. The scan runs in
// one process, as the function's does at that size, and from the table's first block (in a
// table past a quarter of the buffer cache a sequential scan otherwise starts where another
// one is), so the sequence is the table's order.
constexpr std::int64_t kReplayedMatches = 1000;

constexpr std::string_view kOneProcess =
    "SELECT set_config('max_parallel_workers_per_gather', '0', true), "
    "set_config('synchronize_seqscans', 'off', true)";

// $3 is one more than kReplayedMatches: at that many matches the statement answers a single
// row with `matched` and nothing else, and the search ranks the matches in parallel instead.
constexpr std::string_view kReplayedStatement = R"sql(
WITH matched AS MATERIALIZED (
  SELECT i.id, i.content_tsvector AS v
  FROM items i
  WHERE i.content_tsvector @@ websearch_to_tsquery('english', $1)
  LIMIT $3
), counted AS MATERIALIZED (
  SELECT count(*) AS n,
         pg_relation_size('items') / current_setting('block_size')::bigint AS blocks
  FROM matched
), ranked AS MATERIALIZED (
  SELECT id, ts_rank(v, plainto_tsquery('english', $1)) AS rank
  FROM matched WHERE (SELECT n FROM counted) < $3
  ORDER BY 2 DESC
), top AS MATERIALIZED (
  SELECT r.id, r.rank, row_number() OVER () AS place
  FROM (SELECT id, rank FROM ranked ORDER BY rank + 0::real DESC LIMIT $2) r
)
SELECT c.n AS matched, c.blocks, h.*
FROM counted c LEFT JOIN (
  SELECT i.id, i.collection_id, i.content,
         ts_headline('english', i.content, plainto_tsquery('english', $1),
                     'StartSel=<mark>, StopSel=</mark>, MaxWords=50, MinWords=20')
           AS content_highlighted,
         i.meta, i.created_at, i.updated_at, t.rank, t.place
  FROM top t JOIN items i ON i.id = t.id
) h ON true
ORDER BY h.place
)sql";

}  // namespace

// Runs the steps on one pooled connection; a connection found dead before anything was sent
// is replaced, as the pool does for a single statement.
Task<Result<db::Rows, db::DbError>> run_last(db::Pool& pool, std::vector<db::Step> steps) {
  for (std::size_t attempt = 0;; ++attempt) {
    auto c = co_await pool.acquire();
    if (!c) co_return std::move(c).take_error();
    auto out = co_await (*c)->run_steps(steps);
    if (!out.error) co_return std::move(out.results.back());
    if (!(*c)->failed_unsent() || attempt >= pool.options().max_connections)
      co_return std::move(*out.error);
    c->discard();
  }
}

Task<Answer> search_fts(SharedAppState state, std::string query, std::uint32_t limit) {
  // The lock is held until the rows have become results.
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;

  std::string terms = prefix_query(query);
  if (terms.empty()) co_return Json::array();

  const auto wanted = static_cast<std::int64_t>(limit);
  std::vector<db::Step> replayed;
  replayed.push_back(search_step(kOneProcess));
  replayed.push_back(search_step(kReplayedStatement, {db::text(terms), db::bigint(wanted),
                                                      db::bigint(kReplayedMatches + 1)}));
  auto rows = co_await run_last(*pool, std::move(replayed));
  if (!rows) co_return lirn::platform::errorf("Failed to execute search query: {}", rows.error());
  const int matched = rows->column("matched");
  if (matched >= 0 && rows->size() > 0 && rows->int64(0, matched) > kReplayedMatches) {
    const std::int64_t blocks = rows->int64(0, rows->column("blocks"));
    rows = co_await rank_many(*pool, terms, wanted, blocks);
    if (!rows)
      co_return lirn::platform::errorf("Failed to execute search query: {}", rows.error());
  }

  const int id = rows->column("id");
  const int content = rows->column("content");
  const int highlighted = rows->column("content_highlighted");
  const int meta = rows->column("meta");
  const int rank = rows->column("rank");
  auto text_of = [&](int row, int col) {
    return col < 0 ? std::string() : std::string(rows->text(row, col));
  };
  Json results = Json::array();
  for (int r = 0; r < rows->size(); ++r) {
    if (id < 0 || rows->is_null(r, id)) continue;  // no match: the count's row alone
    results.push_back(Json{
        {"content", text_of(r, content)},
        {"content_highlighted", text_of(r, highlighted)},
        {"id", text_of(r, id)},
        {"meta", meta < 0 ? Json(nullptr) : rows->json(r, meta)},
        {"score", score(*rows, r, rank)},
    });
  }
  co_return results;
}

Task<Answer> get_vectorization_status(SharedAppState state) {
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  auto pool = *guard->db_pool;

  auto total_rows = co_await pool->execute("SELECT COUNT(*) FROM items");
  if (!total_rows)
    co_return lirn::platform::errorf("Failed to query total items: {}", total_rows.error());
  std::int64_t total = total_rows->int64(0, 0);

  auto vectorized_rows =
      co_await pool->execute("SELECT COUNT(*) FROM items WHERE content_tsvector IS NOT NULL");
  if (!vectorized_rows)
    co_return lirn::platform::errorf("Failed to query vectorized items: {}",
                                     vectorized_rows.error());
  std::int64_t vectorized = vectorized_rows->int64(0, 0);
  guard.release();

  // Divide first, then scale: 1 of 3 gives 33.33333333333333.
  double percentage = total < 1 ? 100.0
                                : static_cast<double>(vectorized) / static_cast<double>(total) *
                                      100.0;
  co_return Json{{"total_items", total},
                 {"vectorized_items", vectorized},
                 {"pending_items", total - vectorized},
                 {"completion_percentage", percentage}};
}

}  // namespace lirn_lib::commands
