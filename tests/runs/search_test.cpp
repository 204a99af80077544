#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/db_app.hpp"

namespace {
using lirn_test::DbApp;
using lirn_test::Json;

// Replaces the search function with one that records the query text it is given and
// answers fifteen fixed rows, so the tests see exactly what the command sends and shapes.
constexpr const char* kSpy = R"sql(
CREATE TABLE search_calls (n serial PRIMARY KEY, query text);
CREATE OR REPLACE FUNCTION search_items_with_highlights(search_query text,
                                                       collection_id_param uuid DEFAULT NULL)
RETURNS TABLE (id uuid, collection_id uuid, content text, content_highlighted text, meta jsonb,
               created_at timestamptz, updated_at timestamptz, rank float4) AS $$
BEGIN
  INSERT INTO search_calls (query) VALUES (search_query);
  RETURN QUERY
  SELECT ('00000000-0000-0000-0000-' || lpad(g::text, 12, '0'))::uuid, NULL::uuid, 'c' || g,
         '<mark>c</mark>' || g, jsonb_build_object('n', g), now(), now(),
         CASE g WHEN 1 THEN 'NaN'::float4 WHEN 2 THEN 'Infinity'::float4
                WHEN 3 THEN 0.1::float4 ELSE 0.01::float4 END
  FROM generate_series(1, 15) g;
END;
$$ LANGUAGE plpgsql;
)sql";

class Search : public ::testing::Test {
 protected:
  DbApp app;

  Json search(Json args) {
    auto answer = app.call("search_fts", std::move(args));
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Json();
  }
  std::string calls() { return app.value("SELECT count(*) FROM search_calls"); }
  std::string last_query() {
    return app.value("SELECT query FROM search_calls ORDER BY n DESC LIMIT 1");
  }
};

TEST_F(Search, BlankQueriesNeverReachTheDatabase) {
  app.db().exec(kSpy);
  for (std::string q : {"", "   ", "\t\n\r", "\xE3\x80\x80\xC2\xA0"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(search(Json{{"query", q}}), Json::array());
  }
  EXPECT_EQ(calls(), "0");
}

TEST_F(Search, EveryWordBecomesARequiredPrefix) {
  app.db().exec(kSpy);
  struct Case {
    std::string query, sent;
  };
  std::vector<Case> cases = {
      {"Cats  and\tdogs", "Cats:* & and:* & dogs:*"},
      {"  new york\n", "new:* & york:*"},
      {"new\xE3\x80\x80york\xE2\x80\x83" "city", "new:* & york:* & city:*"},
      {"O'Brien & (x)", "O'Brien:* & &:* & (x):*"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    search(Json{{"query", c.query}});
    EXPECT_EQ(last_query(), c.sent);
  }
}

TEST_F(Search, HitsAreShapedAndLimited) {
  app.db().exec(kSpy);
  Json hits = search(Json{{"query", "cats"}});
  ASSERT_EQ(hits.size(), 10u);  // no limit given
  EXPECT_TRUE(hits[0]["score"].is_null());  // NaN
  EXPECT_TRUE(hits[1]["score"].is_null());  // Infinity
  EXPECT_EQ(hits[2].dump(),
            R"({"content":"c3","content_highlighted":"<mark>c</mark>3",)"
            R"("id":"00000000-0000-0000-0000-000000000003","meta":{"n":3},)"
            R"("score":0.10000000149011612})");

  EXPECT_EQ(search(Json{{"query", "cats"}, {"limit", 3}}).size(), 3u);
  EXPECT_EQ(search(Json{{"query", "cats"}, {"limit", 100}}).size(), 15u);
  EXPECT_EQ(search(Json{{"query", "cats"}, {"limit", 0}}), Json::array());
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

TEST_F(Search, ADatabaseErrorIsTheSearchError) {
  app.db().exec("DROP FUNCTION search_items_with_highlights(text, uuid)");
  auto answer = app.call("search_fts", Json{{"query", "cats"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Failed to execute search query: function "
                                 "search_items_with_highlights",
                                 0),
            0u)
      << answer.error();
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
