// The search's own copy of each item's vector, in a table of its own: a word in most items of
// a large archive is ranked by reading every item, and an item's row is mostly its text,
// which the ranking never reads. Scanning the copies reads half the bytes. The copies are
// split in partitions by id, each a table of its own, which the pool's sessions rank side by
// side in one snapshot: each reads through a small ring of buffers, as the server's parallel
// workers do, without a worker's start for every search (tens of milliseconds on some
// machines).
//
// Triggers keep the copies in the same transaction as every write of the items, so any
// snapshot sees the copies of exactly its items. The copies are read only when all four
// triggers are in place; the table and the triggers come in one transaction, so the table's
// presence means every item has its copy.
#include <chrono>

#include "commands/search_statements.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::commands {
namespace {

// The partitions in the copies are numbered from 0.
constexpr std::size_t kCopyParts = 8;

// What one session ranks of the copies ({} its partitions): its best $2 and every row tying
// with the last of them (the answer orders ties by the item's place in its own table, which
// only the items give), at most $4 rows. A match is tested only once it ranks high enough to
// be kept: the test costs about a third of the ranking, and a common word's floor ($3) leaves
// few above it.
constexpr std::string_view kShareStatement = R"sql(
SELECT t.id::text AS place, t.rank
FROM (
  SELECT c.id, ts_rank(c.v, plainto_tsquery('english', $1)) AS rank
  FROM ({}) c
  WHERE CASE WHEN ts_rank(c.v, plainto_tsquery('english', $1)) >= $3::real
             THEN c.v @@ websearch_to_tsquery('english', $1) END
  ORDER BY 2 DESC
  FETCH FIRST $2 ROWS WITH TIES
) t
LIMIT $4
)sql";

// The places, as a tid[] text in rank order, of the best $3 of the items named ($2, a uuid[]
// text), ties in the table's order.
constexpr std::string_view kPlacesStatement = R"sql(
SELECT coalesce(array_agg(t.place ORDER BY t.rank DESC, t.place), '{}')::text
FROM (
  SELECT i.ctid AS place, ts_rank(i.content_tsvector, plainto_tsquery('english', $1)) AS rank
  FROM unnest($2::uuid[]) n(id) JOIN items i ON i.id = n.id
  ORDER BY 2 DESC, 1
  LIMIT $3
) t
)sql";

constexpr std::string_view kReady = R"sql(
SELECT to_regclass('lirn_search.vectors') IS NOT NULL
AND (SELECT count(*) FROM pg_inherits h
     WHERE h.inhparent = to_regclass('lirn_search.vectors')) = {}
AND (SELECT count(*) FROM pg_trigger t
     WHERE t.tgrelid = 'public.items'::regclass AND t.tgenabled <> 'D'
       AND t.tgname IN ('lirn_search_copy_added', 'lirn_search_copy_changed',
                        'lirn_search_copy_removed', 'lirn_search_copy_cleared')) = 4
)sql";

}  // namespace

db::Step copies_ready_step() { return search_step(fmt::format(fmt::runtime(kReady), kCopyParts)); }

db::Step copies_share_step(const std::string& terms, std::int64_t wanted, const std::string& floor,
                           std::int64_t most, std::size_t share, std::size_t shares) {
  std::string parts;
  for (std::size_t p = share; p < kCopyParts; p += shares) {
    if (!parts.empty()) parts += " UNION ALL ";
    parts += fmt::format("SELECT id, v FROM lirn_search.vectors_{}", p);
  }
  return search_step(fmt::format(fmt::runtime(kShareStatement), parts),
                     {db::text(terms), db::bigint(wanted), db::text(floor), db::bigint(most)});
}

db::Step copies_places_step(const std::string& terms, std::string ids, std::int64_t wanted) {
  return search_step(kPlacesStatement,
                     {db::text(terms), db::text(std::move(ids)), db::bigint(wanted)});
}

std::size_t copy_parts() { return kCopyParts; }

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

// Each partition is a table of its own that one session reads through a small ring of
// buffers, as a parallel worker would read a share of one table, without a worker's start.
std::string partitions() {
  std::string out;
  for (std::size_t p = 0; p < kCopyParts; ++p)
    out += fmt::format(
        "CREATE TABLE lirn_search.vectors_{0} PARTITION OF lirn_search.vectors "
        "FOR VALUES WITH (MODULUS {1}, REMAINDER {0});\n",
        p, kCopyParts);
  return out;
}

// Writers wait while the copies are made (seconds for a million items); a writer holding its
// transaction open makes the build give way rather than hold every other writer up.
constexpr std::string_view kBuild = R"sql(
BEGIN;
SET LOCAL lock_timeout = '2s';
LOCK TABLE public.items IN SHARE MODE;
CREATE SCHEMA IF NOT EXISTS lirn_search;
DROP TABLE IF EXISTS lirn_search.vectors;
CREATE TABLE lirn_search.vectors (id uuid NOT NULL, v tsvector) PARTITION BY HASH (id);
{}
INSERT INTO lirn_search.vectors (id, v) SELECT id, content_tsvector FROM public.items;
ALTER TABLE lirn_search.vectors ADD PRIMARY KEY (id);

-- Owned by the application's own role, so that a write through the gateway's roles, which
-- may not touch the copies, still keeps them.
CREATE OR REPLACE FUNCTION lirn_search.copy_added() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO lirn_search.vectors (id, v) SELECT a.id, a.content_tsvector FROM added a;
  RETURN NULL;
END $$;
-- Only the rows whose id or vector changed: every old copy goes before any new one comes.
CREATE OR REPLACE FUNCTION lirn_search.copy_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM lirn_search.vectors c USING (
    SELECT b.id, b.content_tsvector FROM before b
    EXCEPT ALL SELECT a.id, a.content_tsvector FROM after a) g
  WHERE c.id = g.id;
  INSERT INTO lirn_search.vectors (id, v)
  SELECT a.id, a.content_tsvector FROM after a
  EXCEPT ALL SELECT b.id, b.content_tsvector FROM before b;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION lirn_search.copy_removed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM lirn_search.vectors c USING removed r WHERE c.id = r.id;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION lirn_search.copy_cleared() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  TRUNCATE lirn_search.vectors;
  RETURN NULL;
END $$;

DROP TRIGGER IF EXISTS lirn_search_copy_added ON public.items;
DROP TRIGGER IF EXISTS lirn_search_copy_changed ON public.items;
DROP TRIGGER IF EXISTS lirn_search_copy_removed ON public.items;
DROP TRIGGER IF EXISTS lirn_search_copy_cleared ON public.items;
CREATE TRIGGER lirn_search_copy_added AFTER INSERT ON public.items
  REFERENCING NEW TABLE AS added FOR EACH STATEMENT EXECUTE FUNCTION lirn_search.copy_added();
CREATE TRIGGER lirn_search_copy_changed AFTER UPDATE ON public.items
  REFERENCING OLD TABLE AS before NEW TABLE AS after
  FOR EACH STATEMENT EXECUTE FUNCTION lirn_search.copy_changed();
CREATE TRIGGER lirn_search_copy_removed AFTER DELETE ON public.items
  REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION lirn_search.copy_removed();
CREATE TRIGGER lirn_search_copy_cleared AFTER TRUNCATE ON public.items
  FOR EACH STATEMENT EXECUTE FUNCTION lirn_search.copy_cleared();
COMMIT;
)sql";

constexpr int kAttempts = 5;
constexpr auto kBetweenAttempts = std::chrono::seconds(20);

}  // namespace

Task<void> ensure_vector_copies(std::shared_ptr<db::Pool> pool) {
  auto not_made = [](const db::DbError& e) {
    lirn::log::warn(kTarget, "The search's vector copies were not made: {}",
                    lirn::log::escaped(e.message));
  };
  for (int attempt = 1;; ++attempt) {
    auto acquired = co_await pool->acquire();
    if (!acquired) co_return not_made(acquired.error());
    db::PooledConnection c = std::move(acquired).value();
    auto ready = co_await c->execute(copies_ready_step().sql);
    if (!ready) {
      c.discard();
      co_return not_made(ready.error());
    }
    if (ready->boolean(0, 0)) co_return;
    lirn::log::info(kTarget, "Making the search's vector copies");
    auto built = co_await c->execute_script(fmt::format(fmt::runtime(kBuild), partitions()));
    if (built) {
      lirn::log::info(kTarget, "The search's vector copies are ready");
      co_return;
    }
    // The failed transaction may still be open on the connection.
    c.discard();
    if (attempt == kAttempts) co_return not_made(built.error());
    co_await lirn::platform::sleep_for(kBetweenAttempts);
  }
}

Task<void> prepare_search(std::shared_ptr<db::Pool> pool) {
  co_await ensure_vector_copies(pool);
  co_await ensure_word_count_index(std::move(pool));
}

}  // namespace lirn_lib::commands
