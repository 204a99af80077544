#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/search_statements.hpp"
#include "support/db_app.hpp"

namespace {
using lirn_test::DbApp;
using lirn_test::Json;

// Puts a schema in front of pg_catalog for the test database's sessions: its
// websearch_to_tsquery records the query text the search is given, and its ts_rank answers
// fixed ranks (NaN, Infinity, 0.1, then 0.01) from the number in each item's text, so the
// tests see exactly what the command sends and how it shapes what comes back.
constexpr const char* kSpy = R"sql(
CREATE SCHEMA spy;
CREATE TABLE spy.search_calls (n serial PRIMARY KEY, query text);
CREATE FUNCTION spy.websearch_to_tsquery(cfg regconfig, q text) RETURNS tsquery AS $$
BEGIN
  INSERT INTO spy.search_calls (query) VALUES (q);
  RETURN pg_catalog.websearch_to_tsquery(cfg, 'word');
END;
$$ LANGUAGE plpgsql;
CREATE FUNCTION spy.ts_rank(v tsvector, q tsquery) RETURNS float4 AS $$
  SELECT CASE substring(v::text FROM '''(\d+)''')::int
           WHEN 1 THEN 'NaN'::float4 WHEN 2 THEN 'Infinity'::float4
           WHEN 3 THEN 0.1::float4 ELSE 0.01::float4 END
$$ LANGUAGE sql;
INSERT INTO items (id, content, meta)
SELECT ('00000000-0000-0000-0000-' || lpad(g::text, 12, '0'))::uuid, 'word ' || g,
       jsonb_build_object('n', g)
FROM generate_series(1, 15) g;
)sql";

// The command's answer; a failure fails the test and answers null.
Json search_answer(DbApp& app, Json args) {
  auto answer = app.call("search_fts", std::move(args));
  EXPECT_TRUE(answer.ok()) << answer.error();
  return answer.ok() ? *answer : Json();
}

class Search : public ::testing::Test {
 protected:
  DbApp app;

  // Sessions read the search path when they start: let the pool's open ones go.
  void install_spy() {
    app.db().exec(kSpy);
    app.db().exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET search_path = spy, "
                  "pg_catalog, public', current_database()); END $$");
    app.db().exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    for (int i = 0; i < 500; ++i) {
      if (app.value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid()") == "0")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the pool's sessions did not end";
  }

  Json search(Json args) { return search_answer(app, std::move(args)); }
  std::string calls() { return app.value("SELECT count(*) FROM spy.search_calls"); }
  std::string last_query() {
    return app.value("SELECT query FROM spy.search_calls ORDER BY n DESC LIMIT 1");
  }
};

TEST_F(Search, BlankQueriesNeverReachTheDatabase) {
  install_spy();
  for (std::string q : {"", "   ", "\t\n\r", "\xE3\x80\x80\xC2\xA0"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(search(Json{{"query", q}}), Json::array());
  }
  EXPECT_EQ(calls(), "0");
}

TEST_F(Search, EveryWordBecomesARequiredPrefix) {
  install_spy();
  struct Case {
    std::string query, sent;
  };
  std::vector<Case> cases = {
      {"Cats  and\tdogs", "Cats:* & and:* & dogs:*"},
      {"  new york\n", "new:* & york:*"},
      {"new\xE3\x80\x80york\xE2\x80\x83" "city", "new:* & york:* & city:*"},
      {"O'Brien & (x)", "O'Brien:* & &:* & (x):*"},
      {"cats OR dogs", "cats:* & OR:* & dogs:*"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    search(Json{{"query", c.query}});
    EXPECT_EQ(last_query(), c.sent);
  }
}

TEST_F(Search, HitsAreShapedAndLimited) {
  install_spy();
  Json hits = search(Json{{"query", "word"}});
  ASSERT_EQ(hits.size(), 10u);  // no limit given
  EXPECT_TRUE(hits[0]["score"].is_null());  // NaN
  EXPECT_TRUE(hits[1]["score"].is_null());  // Infinity
  EXPECT_EQ(hits[2].dump(),
            R"({"content":"word 3","content_highlighted":"<mark>word</mark> 3",)"
            R"("id":"00000000-0000-0000-0000-000000000003","meta":{"n":3},)"
            R"("score":0.10000000149011612})");

  EXPECT_EQ(search(Json{{"query", "word"}, {"limit", 3}}).size(), 3u);
  EXPECT_EQ(search(Json{{"query", "word"}, {"limit", 100}}).size(), 15u);
  EXPECT_EQ(search(Json{{"query", "word"}, {"limit", 0}}), Json::array());
}

TEST_F(Search, FindsImportedTextWithTheRealFunction) {
  app.db().exec(
      "INSERT INTO items (id, content, meta) VALUES "
      "('11111111-1111-4111-8111-111111111111', 'New York is a big city', '{\"k\": [1]}'), "
      "('22222222-2222-4222-8222-222222222222', 'Cats sleep all day', '{}')");
  Json hits = search(Json{{"query", "new york"}});
  ASSERT_EQ(hits.size(), 1u) << hits.dump();
  EXPECT_EQ(hits[0]["id"], "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(hits[0]["content"], "New York is a big city");
  EXPECT_EQ(hits[0]["meta"], Json::parse(R"({"k": [1]})"));
  EXPECT_NE(hits[0]["content_highlighted"].get<std::string>().find("<mark>New</mark>"),
            std::string::npos);
  ASSERT_TRUE(hits[0]["score"].is_number_float());
  EXPECT_GT(hits[0]["score"].get<double>(), 0.0);
  EXPECT_EQ(search(Json{{"query", "giraffes"}}), Json::array());
}

// The items of the comparison: many share a text (ties in rank), some differ only in word
// forms (cat, cats, catalog) or in stop words, some are long enough for the snippet to be
// cut, and they are stored in an order unrelated to their rank.
constexpr const char* kComparisonItems = R"sql(
INSERT INTO items (content, meta)
SELECT (ARRAY[
          'the cat sat on the mat',
          'Cats and dogs',
          'a dog barked at the cat',
          'dogs dogs dogs',
          'nothing here at all',
          'cat',
          'The catalog of the museum lists a cat statue',
          'New York has many dogs and even more cats',
          repeat('filler words about nothing in particular ', 12) || 'cat ' ||
            repeat('more filler text after the match ', 12) || 'dog'
        ])[1 + (g * 7) % 9],
       jsonb_build_object('g', g, 'tag', '<mark>' || g || '</mark>')
FROM generate_series(1, 120) g;
INSERT INTO items (content) VALUES (NULL), ('');
)sql";

// What the schema's function answers for the same terms, shaped as the command shapes it,
// its scan starting at the table's first block.
std::string function_answer(const std::string& terms, int limit) {
  std::string quoted;
  for (char c : terms) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "SET synchronize_seqscans = off; "
         "SELECT coalesce(json_agg(json_build_object('content', content, 'content_highlighted', "
         "content_highlighted, 'id', id, 'meta', meta, 'score', rank::float8) ORDER BY place), "
         "'[]') FROM (SELECT s.*, row_number() OVER () AS place FROM "
         "(SELECT * FROM search_items_with_highlights('" +
         quoted + "', NULL) ORDER BY rank DESC LIMIT " + std::to_string(limit) + ") s) x";
}

TEST_F(Search, AnswersExactlyWhatTheSchemasFunctionAnswers) {
  app.db().exec(kComparisonItems);
  struct Case {
    std::string query, terms;
  };
  std::vector<Case> cases = {
      {"cat", "cat:*"},
      {"cat OR dog", "cat:* & OR:* & dog:*"},
      {"  dogs   OR  cats ", "dogs:* & OR:* & cats:*"},
      {"the OR cat", "the:* & OR:* & cat:*"},
      {"the", "the:*"},
      {"cats dogs", "cats:* & dogs:*"},
      {"ca", "ca:*"},
      {"catalog OR museum OR york", "catalog:* & OR:* & museum:* & OR:* & york:*"},
      {"filler OR match", "filler:* & OR:* & match:*"},
      {"O'Brien OR cat", "O'Brien:* & OR:* & cat:*"},
  };
  int compared = 0;
  for (auto& c : cases) {
    for (int limit : {1, 3, 10, 20, 50, 200}) {
      SCOPED_TRACE(c.query + " / " + std::to_string(limit));
      Json mine = search(Json{{"query", c.query}, {"limit", limit}});
      Json theirs = Json::parse(app.value(function_answer(c.terms, limit)));
      EXPECT_EQ(mine, theirs);
      if (mine.size() > 1) ++compared;
    }
  }
  EXPECT_GT(compared, 30);  // the fixture gives ties to order, not only empty answers
}

// An archive where common words match more rows than the command ranks in one process:
// few distinct texts (ties everywhere), items in two collections and in none, and rows
// rewritten so that the table's order is not the order of insertion.
constexpr const char* kLargeArchive = R"sql(
INSERT INTO collections (name) VALUES ('left'), ('right');
INSERT INTO items (content, meta, collection_id)
SELECT (SELECT string_agg((ARRAY['cat', 'cats', 'dog', 'dogs', 'river', 'winter', 'new',
                                 'york', 'the', 'catalog', 'museum'])[1 + (g * k * 7 + k) % 11],
                          ' ')
        FROM generate_series(1, 3 + g % 9) k),
       jsonb_build_object('g', g),
       CASE g % 3 WHEN 0 THEN NULL
                  WHEN 1 THEN (SELECT id FROM collections WHERE name = 'left')
                  ELSE (SELECT id FROM collections WHERE name = 'right') END
FROM generate_series(1, 4000) g;
UPDATE items SET content = content WHERE (meta->>'g')::int % 5 = 0;
ANALYZE items;
)sql";

// Every match of the schema's function, shaped as the command shapes it, with ties in the
// table's order.
std::string every_match(const std::string& terms) {
  std::string quoted;
  for (char c : terms) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "SELECT coalesce(json_agg(json_build_object('content', s.content, "
         "'content_highlighted', s.content_highlighted, 'id', s.id, 'meta', s.meta, 'score', "
         "s.rank::float8) ORDER BY s.rank DESC, i.ctid), '[]') FROM "
         "search_items_with_highlights('" + quoted + "', NULL) s JOIN items i ON i.id = s.id";
}

// The best `limit` of every match.
Json first(const Json& all, int limit) {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(limit), all.size());
  return Json(std::vector<Json>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
}

// The searches of the large archive: a word in most items, two words either way, a phrase,
// an excluded word, a prefix.
struct ManyMatchCase {
  std::string query, terms;
};
const std::vector<ManyMatchCase> kManyMatchCases = {
    {"cat", "cat:*"},
    {"river OR winter", "river:* & OR:* & winter:*"},
    {"\"new york\" dog", "\"new:* & york\":* & dog:*"},
    {"-museum cats", "-museum:* & cats:*"},
    {"ca", "ca:*"},
    {"york", "york:*"},
};

// Each case at several limits answers the function's rows, snippets and scores in rank order
// with ties in the table's order, and the same again; answers how many cases matched more
// than a thousand items (the ones ranked in parallel).
int expect_the_functions_order(DbApp& app) {
  // Where two answers part, shortly: the whole lists run to thousands of lines.
  auto first_difference = [](const Json& a, const Json& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
      return fmt::format("sizes {} and {}; at {}: {} / {}", a.size(), b.size(), i,
                         i < a.size() ? a[i].dump() : "-", i < b.size() ? b[i].dump() : "-");
    }
    return std::string();
  };
  auto search = [&](const std::string& query, int limit) {
    return search_answer(app, Json{{"query", query}, {"limit", limit}});
  };
  int parallel = 0;
  for (auto& c : kManyMatchCases) {
    SCOPED_TRACE(c.query);
    Json all = Json::parse(app.value(every_match(c.terms)));
    const bool many = all.size() > 1000;
    if (many) ++parallel;
    for (int limit : {1, 10, 60, 1500}) {
      SCOPED_TRACE(limit);
      Json mine = search(c.query, limit);
      // A few matches come in the function's own order, ties included.
      Json want =
          many ? first(all, limit) : Json::parse(app.value(function_answer(c.terms, limit)));
      EXPECT_EQ(first_difference(mine, want), "");
      EXPECT_EQ(first_difference(search(c.query, limit), mine), "");
    }
  }
  return parallel;
}

// The sessions of the test database besides the test's own.
int sessions(const DbApp& app) {
  return std::stoi(app.value("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                             "current_database() AND pid <> pg_backend_pid()"));
}

void end_sessions(const DbApp& app) {
  app.db().exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid()");
  for (int i = 0; i < 500 && sessions(app) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sessions(app), 0);
}

// Past a thousand matches the ranking is shared among server processes; the answer is still
// the function's rows, snippets and scores in rank order, ties in the table's order, the same
// on every call.
TEST_F(Search, ManyMatchesAreRankedInParallelWithTheFunctionsAnswer) {
  app.db().exec(kLargeArchive);
  EXPECT_GE(expect_the_functions_order(app), 4);  // most cases match more than one process ranks

  // A common word is ranked by several of the pool's sessions, each over its own share of
  // the table's blocks, keeping only its best rows: with the pool's sessions ended, the
  // search opens more than one.
  end_sessions(app);
  EXPECT_EQ(search(Json{{"query", "cat"}, {"limit", 10}}).size(), 10u);
  EXPECT_GE(sessions(app), 2);
  std::string plan = app.value("PREPARE share(text, bigint, text, text, real) AS " +
                               std::string(lirn_lib::commands::kSearchShareStatement) +
                               "; EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE share('cat:*', 10, "
                               "'(0,0)', '(20,0)', '-Infinity')");
  EXPECT_NE(plan.find("\"Tid Range Scan\""), std::string::npos) << plan;
  EXPECT_NE(plan.find("\"top-N heapsort\""), std::string::npos) << plan;
}

// The shared cluster restarted with a buffer cache of another size, for one test.
class BufferCache {
 public:
  explicit BufferCache(const std::string& size) { restart_with("'" + size + "'"); }
  ~BufferCache() { restart_with("DEFAULT"); }
  BufferCache(const BufferCache&) = delete;
  BufferCache& operator=(const BufferCache&) = delete;

 private:
  static void restart_with(const std::string& value) {
    auto& pg = lirn_test::PgCluster::shared();
    pg.exec("postgres", "ALTER SYSTEM SET shared_buffers = " + value);
    pg.stop();
    pg.start();
  }
};

// A table more than twice the server's buffer cache: a common word is ranked in one
// statement on the server's parallel workers, which read the table through a small ring of
// buffers, with the same answers.
TEST(SearchPastTheBufferCache, CommonWordsAreRankedOnTheServersWorkersWithTheFunctionsAnswer) {
  BufferCache cache("512kB");  // 64 blocks
  DbApp app;
  app.db().exec(kLargeArchive);
  // Twice the rows, each text twice: more ties, and 260 blocks.
  app.db().exec("INSERT INTO items (content, meta, collection_id) "
                "SELECT content, meta || '{\"copy\": 1}', collection_id FROM items; "
                "ANALYZE items");
  ASSERT_GT(std::stoi(app.value("SELECT pg_relation_size('items') / 8192")), 2 * 64);
  EXPECT_GE(expect_the_functions_order(app), 4);

  end_sessions(app);
  auto answer = app.call("search_fts", Json{{"query", "cat"}, {"limit", 10}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->size(), 10u);
  EXPECT_EQ(sessions(app), 1);  // the pool's own: no shares
  std::string plan = app.value("PREPARE workers(text) AS " +
                               std::string(lirn_lib::commands::kOnTheWorkers) +
                               "; EXECUTE workers('4'); PREPARE ranked(text, bigint, real) AS " +
                               std::string(lirn_lib::commands::kParallelStatement) +
                               "; EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE ranked('cat:*', 10, "
                               "'-Infinity')");
  EXPECT_NE(plan.find("\"Gather Merge\""), std::string::npos) << plan;
  EXPECT_NE(plan.find("\"Workers Launched\""), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Workers Launched\": 0"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Bitmap Heap Scan\""), std::string::npos) << plan;

  // With the search's copies of the vectors, a common word is ranked from those, in shares
  // of their partitions on several of the pool's sessions, with the same answers.
  app.run(lirn_lib::commands::ensure_vector_copies(app.pool_handle()));
  EXPECT_GE(expect_the_functions_order(app), 4);
  end_sessions(app);
  EXPECT_EQ(search_answer(app, Json{{"query", "cat"}, {"limit", 10}}).size(), 10u);
  EXPECT_GE(sessions(app), 2);
  const auto share = lirn_lib::commands::copies_share_step("cat:*", 10, "-Infinity", 1010, 1, 4);
  plan = app.value("PREPARE share(text, bigint, text, bigint) AS " + share.sql +
                   "; EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE share('cat:*', 10, '-Infinity', "
                   "1010)");
  EXPECT_NE(plan.find("\"Relation Name\": \"vectors_1\""), std::string::npos) << plan;
  EXPECT_NE(plan.find("\"Relation Name\": \"vectors_5\""), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Relation Name\": \"vectors_0\""), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Relation Name\": \"items\""), std::string::npos) << plan;

  // More rows tying with the last one wanted than the copies give: the items order them.
  app.db().exec("INSERT INTO items (content) SELECT repeat('winter ', 30) FROM "
                "generate_series(1, 1200)");
  Json winter = Json::parse(app.value(every_match("winter:*")));
  for (int limit : {10, 1300}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(search_answer(app, Json{{"query", "winter"}, {"limit", limit}}),
              first(winter, limit));
  }

  // The answer is read from the copies: a copy changed behind the triggers' back shows.
  Json best = search_answer(app, Json{{"query", "cat"}, {"limit", 10}});
  ASSERT_EQ(best.size(), 10u);
  const std::string top_id = best[0]["id"].get<std::string>();
  app.db().exec("UPDATE lirn_search.vectors SET v = 'elsewhere' WHERE id = '" + top_id + "'");
  EXPECT_NE(search_answer(app, Json{{"query", "cat"}, {"limit", 10}})[0]["id"], best[0]["id"]);
  app.db().exec(
      "UPDATE lirn_search.vectors c SET v = i.content_tsvector FROM items i WHERE c.id = i.id");

  // Copies no longer kept are never read.
  app.db().exec(
      "DROP TRIGGER lirn_search_copy_changed ON items; "
      "UPDATE items SET content = 'cat cat cat cat cat' WHERE (meta->>'g')::int % 50 = 0");
  EXPECT_GE(expect_the_functions_order(app), 4);
}

// Items whose copy is missing, left over or not the item's own vector.
constexpr const char* kCopiesApart =
    "SELECT count(*) FROM items i FULL JOIN lirn_search.vectors c ON c.id = i.id "
    "WHERE c.id IS NULL OR i.id IS NULL OR c.v IS DISTINCT FROM i.content_tsvector";

// Every way the items are written keeps the search's copies of their vectors, whoever writes.
TEST_F(Search, TheVectorCopiesFollowEveryWriteOfTheItems) {
  app.db().exec(kLargeArchive);
  app.run(lirn_lib::commands::ensure_vector_copies(app.pool_handle()));
  ASSERT_EQ(app.value("SELECT count(*) FROM lirn_search.vectors"), "4000");
  ASSERT_EQ(app.value(kCopiesApart), "0");
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case writes[] = {
      {"one insert", "INSERT INTO items (content) VALUES ('a cat on the river')"},
      {"many inserts",
       "INSERT INTO items (content) SELECT 'winter dogs ' || g FROM generate_series(1, 50) g"},
      {"a new text", "UPDATE items SET content = 'york museum' WHERE (meta->>'g')::int % 7 = 0"},
      {"a vector written directly",
       "UPDATE items SET content_tsvector = setweight(content_tsvector, 'A') "
       "WHERE (meta->>'g')::int % 11 = 0"},
      {"meta alone", "UPDATE items SET meta = meta || '{\"seen\": true}'"},
      {"a new id", "UPDATE items SET id = uuid_generate_v4() WHERE (meta->>'g')::int < 20"},
      {"an upsert",
       "INSERT INTO items (id, content) SELECT id, 'catalog' FROM items WHERE meta->>'g' = '3' "
       "UNION ALL SELECT uuid_generate_v4(), 'catalog' ON CONFLICT (id) DO UPDATE SET "
       "content = excluded.content"},
      {"the gateway's role",
       "SET ROLE appuser; INSERT INTO items (content) VALUES ('new york'); UPDATE items SET "
       "content = 'dog' WHERE meta->>'g' = '4'; DELETE FROM items WHERE meta->>'g' = '5'; "
       "RESET ROLE"},
      {"deletes", "DELETE FROM items WHERE (meta->>'g')::int % 3 = 0"},
      {"a rolled-back write", "BEGIN; DELETE FROM items; ROLLBACK"},
      {"truncate", "TRUNCATE items CASCADE; INSERT INTO items (content) VALUES ('cat')"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    app.db().exec(w.sql);
    EXPECT_EQ(app.value(kCopiesApart), "0");
  }
  EXPECT_EQ(app.value("SELECT count(*) FROM lirn_search.vectors"), "1");
  // The gateway's role reads nothing of them.
  EXPECT_EQ(app.value("SELECT has_schema_privilege('appuser', 'lirn_search', 'USAGE')"), "f");
}

// With the word-count index a one-word search reads only the items holding the word most
// often, and answers what ranking every match answers: words given weights and words stored
// without positions rank by more than their count, ties come in the table's order, and a
// search that cannot stop early (an excluded word, a limit past what the index spares)
// ranks everything.
TEST_F(Search, OneWordSearchesReadTheFrequentHoldersFirstWithTheSameAnswer) {
  app.db().exec(kLargeArchive);
  app.run(lirn_lib::commands::ensure_word_count_index(app.pool_handle()));
  ASSERT_EQ(app.value("SELECT indisvalid FROM pg_index WHERE indexrelid = "
                      "'items_word_counts'::regclass"),
            "t");
  // Written after the index, as a writer of vectors would: the index follows.
  app.db().exec(R"sql(
UPDATE items SET content_tsvector = setweight(content_tsvector, 'A')
  WHERE (meta->>'g')::int % 97 = 0;
UPDATE items SET content_tsvector = setweight(content_tsvector, 'B', '{cat,york}')
  WHERE (meta->>'g')::int % 89 = 0;
UPDATE items SET content_tsvector = strip(content_tsvector) WHERE (meta->>'g')::int % 83 = 0;
INSERT INTO items (content)
  SELECT repeat('york ', 40 + g % 3) || 'cat' FROM generate_series(1, 4) g;
)sql");
  struct Case {
    std::string query, terms;
    int limit;
    bool early;  // answered from the index
  };
  const Case cases[] = {
      {"cat", "cat:*", 1, true},
      {"cat", "cat:*", 10, true},
      {"cats", "cats:*", 60, true},
      {"york", "york:*", 10, true},
      {"york", "york:*", 3, true},
      {"river", "river:*", 10, true},
      {"cat", "cat:*", 1500, false},
      {"-museum", "-museum:*", 10, false},
      {"york dog", "york:* & dog:*", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " / " + std::to_string(c.limit));
    Json all = Json::parse(app.value(every_match(c.terms)));
    ASSERT_GT(all.size(), 1000u);
    Json want = first(all, c.limit);
    end_sessions(app);
    EXPECT_EQ(search(Json{{"query", c.query}, {"limit", c.limit}}), want);
    // Ranking every match takes shares of the table on several sessions.
    if (c.early)
      EXPECT_EQ(sessions(app), 1);
    else
      EXPECT_GE(sessions(app), 2);
  }

  // A step reads the word's frequent holders through the index, not the table.
  std::string plan =
      app.value("SET enable_seqscan = off; PREPARE step(text, text, int, bigint, bigint) AS " +
                std::string(lirn_lib::commands::kWordCountStep) +
                "; EXPLAIN (FORMAT JSON) EXECUTE step('cat:*', 'cat', 3, 1001, 10)");
  EXPECT_NE(plan.find("\"items_word_counts\""), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Seq Scan\""), std::string::npos) << plan;
}

// A build that was cut short leaves an index the server keeps up but never reads: the next
// start builds it again, and until then searches rank every match.
TEST_F(Search, AnInterruptedWordIndexBuildIsRedone) {
  app.db().exec(kLargeArchive);
  app.run(lirn_lib::commands::ensure_word_count_index(app.pool_handle()));
  app.db().exec(
      "UPDATE pg_index SET indisvalid = false WHERE indexrelid = "
      "'items_word_counts'::regclass");
  Json all = Json::parse(app.value(every_match("cat:*")));
  ASSERT_GE(all.size(), 10u);
  Json want = first(all, 10);
  EXPECT_EQ(search(Json{{"query", "cat"}, {"limit", 10}}), want);
  app.run(lirn_lib::commands::ensure_word_count_index(app.pool_handle()));
  EXPECT_EQ(app.value("SELECT indisvalid FROM pg_index WHERE indexrelid = "
                      "'items_word_counts'::regclass"),
            "t");
  EXPECT_EQ(search(Json{{"query", "cat"}, {"limit", 10}}), want);
}

TEST_F(Search, ADatabaseErrorIsTheSearchError) {
  app.db().exec("ALTER TABLE items RENAME TO gone");
  auto answer = app.call("search_fts", Json{{"query", "cats"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Failed to execute search query: relation \"items\" does not exist");
}

// A backend that stops answering (stopped with SIGSTOP): the search ends at the pool's
// statement bound with the reason, its AppState lock goes with the answer, and the next
// statement runs on a fresh connection.
TEST(SearchOnAWedgedServer, EndsAtTheStatementBoundAndTheConnectionIsNotReused) {
  using namespace std::chrono_literals;
  namespace pdb = lirn::platform::db;
  DbApp app;
  pdb::PoolOptions options;
  options.max_connections = 1;
  options.statement_timeout = 1s;
  auto opened = app.run(pdb::Pool::open(app.harness().runtime(), app.db().uri(), options));
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto pool = *opened;
  app.run(app.state()->lock())->db_pool = pool;
  auto backend_pid = [&] {
    auto rows = app.run(pool->execute("SELECT pg_backend_pid()"));
    EXPECT_TRUE(rows.ok()) << rows.error();
    return rows.ok() ? std::stoi(std::string(rows->text(0, 0))) : -1;
  };
  const pid_t backend = backend_pid();
  ASSERT_GT(backend, 0);

  lirn_test::StoppedProcess stopped(backend);
  ASSERT_TRUE(stopped.stopped());
  auto wedged = app.call("search_fts", Json{{"query", "cats"}});
  stopped.resume();
  ASSERT_FALSE(wedged.ok());
  EXPECT_EQ(wedged.error(),
            "Failed to execute search query: The database server did not answer within 1 s, so "
            "the statement was cancelled.");

  EXPECT_TRUE(app.call("get_app_state_debug").ok());
  EXPECT_NE(backend_pid(), backend);
  auto again = app.call("search_fts", Json{{"query", "cats"}});
  EXPECT_TRUE(again.ok()) << again.error();
}

class Status : public ::testing::Test {
 protected:
  DbApp app;
  Json status() {
    auto answer = app.call("get_vectorization_status");
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Json();
  }
};

TEST_F(Status, CountsItemsWithAFullTextVector) {
  EXPECT_EQ(status(), (Json{{"total_items", 0},
                            {"vectorized_items", 0},
                            {"pending_items", 0},
                            {"completion_percentage", 100.0}}));

  app.db().exec("INSERT INTO items (content) VALUES ('text'), (NULL)");
  EXPECT_EQ(status(), (Json{{"total_items", 2},
                            {"vectorized_items", 1},
                            {"pending_items", 1},
                            {"completion_percentage", 50.0}}));

  // Empty content has a vector; NULL content never gets one.
  app.db().exec("INSERT INTO items (content) VALUES (NULL)");
  Json third = status();
  EXPECT_EQ(third["completion_percentage"].dump(), "33.33333333333333");
  app.db().exec("INSERT INTO items (content) VALUES ('')");
  EXPECT_EQ(status()["vectorized_items"], 2);
}

TEST_F(Status, EachCountHasItsOwnError) {
  struct Case {
    const char* sql;
    const char* error;
  };
  std::vector<Case> cases = {
      {"ALTER TABLE items RENAME COLUMN content_tsvector TO fts",
       "Failed to query vectorized items: column \"content_tsvector\" does not exist"},
      {"ALTER TABLE items RENAME TO gone", "Failed to query total items: relation \"items\" does not exist"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.sql);
    app.db().exec(c.sql);
    auto answer = app.call("get_vectorization_status");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(SearchWithoutPool, BothCommandsAnswerThatThereIsNoPool) {
  lirn_test::AppHarness h;
  h.install_state();
  for (auto [command, args] : {std::pair{"search_fts", Json{{"query", "x"}}},
                               std::pair{"get_vectorization_status", Json::object()}}) {
    auto answer = h.call(command, args);
    ASSERT_FALSE(answer.ok()) << command;
    EXPECT_EQ(answer.error(), "No database pool found");
  }
}

}  // namespace
