// The best matches of a one-word search without ranking every match: an index of the
// application's own keeps, for every word an item holds three times or more, how often it
// occurs there, and a one-word rank grows with exactly that count. The search reads the
// items that hold the word most often and stops as soon as enough of them rank above every
// item it has not read.
#include <algorithm>
#include <array>
#include <cstdint>

#include "commands/search_statements.hpp"
#include "platform/log.hpp"

namespace lirn_lib::commands {
namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

// Each word of a vector that occurs three times or more, as "<word> <count>": the count exactly
// below 16, then its power of two (16, 32, ... 256, the most positions a vector keeps for a
// word); and every word with any weight but the default one as "<word> w", since the count
// alone does not give its rank. A word that occurs once or twice is left out: it ranks below
// every word kept (so does a word stored without positions), and most words of a text occur
// only so often, so the index stays small and writes stay fast (4 % slower inserts, where
// keeping every word cost 40 %). The last blank of a key ends the word, so two words never
// share a key. Every name is qualified: index builds run with the search path emptied.
constexpr std::string_view kCountsFunction = R"sql(
CREATE FUNCTION lirn_search.word_counts(v pg_catalog.tsvector) RETURNS pg_catalog.text[]
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
RETURN ARRAY(
  SELECT t.lexeme OPERATOR(pg_catalog.||) ' ' OPERATOR(pg_catalog.||)
         CASE WHEN NOT ('D' OPERATOR(pg_catalog.=) ALL (t.weights)) THEN 'w'
              WHEN pg_catalog.cardinality(t.positions) OPERATOR(pg_catalog.<) 16
                THEN pg_catalog.cardinality(t.positions)::pg_catalog.text
              ELSE (1 OPERATOR(pg_catalog.<<) (pg_catalog.width_bucket(
                      pg_catalog.cardinality(t.positions), '{16,32,64,128,256}'::pg_catalog.int4[])
                    OPERATOR(pg_catalog.+) 3))::pg_catalog.text
         END
  FROM pg_catalog.unnest(v) t
  WHERE pg_catalog.cardinality(t.positions) OPERATOR(pg_catalog.>) 2
     OR NOT ('D' OPERATOR(pg_catalog.=) ALL (t.weights)))
)sql";

constexpr std::string_view kIndexName = "public.items_word_counts";
// The session-level advisory lock the build holds.
constexpr std::string_view kBuildLock = "7308370915424581633";

// Whether the index can answer, whether the query ranks by one word (and which: the plain
// parser's only operand, checked against a vector holding just that word), and the table's
// estimated rows.
constexpr std::string_view kProbe = R"sql(
WITH q AS (SELECT plainto_tsquery('english', $1) AS r,
                  (SELECT min(lexeme) FROM unnest(to_tsvector('english', $1))) AS word)
SELECT coalesce((SELECT x.indisvalid FROM pg_index x
                 WHERE x.indexrelid = to_regclass('public.items_word_counts')), false) AS usable,
       coalesce(numnode(q.r) = 1 AND array_to_tsvector(ARRAY[q.word]) @@ q.r, false) AS single,
       q.word,
       (SELECT c.reltuples::bigint FROM pg_class c WHERE c.oid = 'items'::regclass) AS estimate
FROM q
)sql";

constexpr std::string_view kOwnIndex =
    "SELECT set_config('max_parallel_workers_per_gather', '0', true), "
    "set_config('enable_bitmapscan', 'on', true), set_config('enable_seqscan', 'off', true)";

}  // namespace

// One step: the items (at most $4) that hold the word $2 at least $3 times or with a weight,
// the matches among them ranked, and, when at least $5 of those rank at or above one item
// holding the word exactly $3 times (above every item not read), their best $5.
const std::string_view kWordCountStep = R"sql(
WITH near AS MATERIALIZED (
  SELECT i.ctid AS place, i.content_tsvector AS v
  FROM items i
  WHERE lirn_search.word_counts(i.content_tsvector) && (
    SELECT array_agg($2 || ' ' || n) || ($2 || ' w')
    FROM unnest('{3,4,5,6,7,8,9,10,11,12,13,14,15,16,32,64,128,256}'::int[]) n
    WHERE n >= $3)
  LIMIT $4
), ranked AS MATERIALIZED (
  SELECT place, ts_rank(v, plainto_tsquery('english', $1)) AS rank
  FROM near WHERE v @@ websearch_to_tsquery('english', $1)
), step AS (
  SELECT (SELECT count(*) FROM near) AS read,
         count(*) FILTER (WHERE rank >= (
           SELECT ts_rank(('x:' || array_to_string(ARRAY(SELECT generate_series(1, $3)), ','))::tsvector,
                          'x'::tsquery))) AS above
  FROM ranked
)
SELECT s.read, s.above, t.place::text AS place
FROM step s LEFT JOIN LATERAL (
  SELECT place FROM ranked WHERE s.above >= $5 ORDER BY rank DESC, place LIMIT $5
) t ON true
)sql";

namespace {

// The counts a step may start from, in the keys' order.
constexpr std::array<int, 18> kCounts{3,  4,  5,  6,  7,  8,  9,  10,  11,
                                      12, 13, 14, 15, 16, 32, 64, 128, 256};
constexpr std::size_t kFirstStep = 13;  // at least 16 occurrences

std::vector<db::Step> count_step(const std::string& terms, const std::string& word, int count,
                                 std::int64_t most, std::int64_t wanted) {
  std::vector<db::Step> out;
  out.push_back(search_step(kWordCountStep, {db::text(terms), db::text(word), db::integer(count),
                                      db::bigint(most + 1), db::bigint(wanted)}));
  return out;
}

}  // namespace

std::vector<db::Step> word_count_probe(const std::string& terms) {
  std::vector<db::Step> out;
  out.push_back(search_step(kProbe, {db::text(terms)}));
  out.push_back(search_step(kOwnIndex));
  return out;
}

Task<Result<std::optional<std::string>, db::DbError>> best_by_word_count(db::Connection& c,
                                                                         const std::string& terms,
                                                                         std::int64_t wanted,
                                                                         const db::Rows& p) {
  if (p.size() != 1 || !p.boolean(0, 0) || !p.boolean(0, 1)) co_return std::optional<std::string>();
  const std::string word(p.text(0, 2));
  // Reading an item out of the table's order costs about what ranking eight in order does
  // across the machine: past that many, ranking everything is cheaper.
  const std::int64_t most = std::max<std::int64_t>(1000, p.int64(0, 3) / 100);

  std::size_t at = kFirstStep;
  bool went_up = false, went_down = false;
  for (;;) {
    auto one = count_step(terms, word, kCounts[at], most, wanted);
    auto out = co_await c.run_steps(one);
    if (out.error) co_return std::move(*out.error);
    const db::Rows& r = out.results[0];
    if (r.size() < 1) co_return std::optional<std::string>();
    const std::int64_t read = r.int64(0, 0), above = r.int64(0, 1);
    if (read > most) {
      // Too many hold the word this often: fewer hold it more often.
      if (went_down || at + 1 == kCounts.size()) co_return std::optional<std::string>();
      went_up = true;
      ++at;
      continue;
    }
    if (above >= wanted) {
      std::string places = "{";
      for (int row = 0; row < r.size(); ++row) {
        if (r.is_null(row, 2)) continue;
        places += (places.size() > 1 ? ",\"" : "\"") + std::string(r.text(row, 2)) + "\"";
      }
      co_return places + "}";
    }
    if (went_up || at == 0) co_return std::optional<std::string>();
    went_down = true;
    --at;
  }
}

Task<void> ensure_word_count_index(std::shared_ptr<db::Pool> pool) {
  auto acquired = co_await pool->acquire();
  if (!acquired) {
    lirn::log::warn(kTarget, "The search's word index was not built: {}",
                    lirn::log::escaped(acquired.error().message));
    co_return;
  }
  db::PooledConnection c = std::move(acquired).value();
  auto fail = [&](const db::DbError& e) {
    lirn::log::warn(kTarget, "The search's word index was not built: {}",
                    lirn::log::escaped(e.message));
    c.discard();
  };
  // One build at a time, also against a server session still building for an earlier run.
  auto locked = co_await c->execute(fmt::format("SELECT pg_try_advisory_lock({})", kBuildLock));
  if (!locked) co_return fail(locked.error());
  if (!locked->boolean(0, 0)) co_return;
  auto state = co_await c->execute(
      "SELECT (SELECT x.indisvalid FROM pg_index x WHERE x.indexrelid = "
      "to_regclass('public.items_word_counts')), "
      "to_regprocedure('lirn_search.word_counts(tsvector)') IS NOT NULL");
  if (!state) co_return fail(state.error());
  const bool exists = !state->is_null(0, 0), valid = state->boolean(0, 0);
  if (!valid) {
    // An interrupted build leaves an index that is kept up but never read.
    if (exists) {
      auto dropped =
          co_await c->execute(fmt::format("DROP INDEX CONCURRENTLY IF EXISTS {}", kIndexName));
      if (!dropped) co_return fail(dropped.error());
    }
    if (!state->boolean(0, 1)) {
      auto made = co_await c->execute_script("CREATE SCHEMA IF NOT EXISTS lirn_search;" +
                                             std::string(kCountsFunction));
      if (!made) co_return fail(made.error());
    }
    lirn::log::info(kTarget, "Building the search's word index");
    auto built = co_await c->execute(
        "CREATE INDEX CONCURRENTLY IF NOT EXISTS items_word_counts ON public.items "
        "USING gin (lirn_search.word_counts(content_tsvector))");
    if (!built) co_return fail(built.error());
    lirn::log::info(kTarget, "The search's word index is ready");
  }
  auto unlocked = co_await c->execute(fmt::format("SELECT pg_advisory_unlock({})", kBuildLock));
  if (!unlocked) c.discard();
}

}  // namespace lirn_lib::commands
