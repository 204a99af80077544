// Statement building: names only from the table description, values only as parameters.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/sql.hpp"

namespace {

using namespace lirn::gateway;

Table things() {
  Table t;
  t.schema = "public";
  t.name = "things";
  t.columns = {{"id", "integer"}, {"label", "text"}, {"odd\"name", "text"}};
  t.primary_key = {"id"};
  return t;
}

Statement build(Verb verb, std::string_view query, std::string_view body = "", std::string* error = nullptr,
                bool missing_default = false) {
  static Table table = things();
  auto pe = parse_query(query);
  EXPECT_TRUE(pe) << query;
  QueryParams q = pe.value_or(QueryParams{});
  // The body as the gateway reads it: its outline, and the key counts where defaults fill rows.
  nlohmann::json outline;
  std::optional<KeyTally> tally;
  const OutlineFor use{verb == Verb::insert && missing_default, q.columns ? &*q.columns : nullptr};
  if (!body.empty()) {
    EXPECT_TRUE(body_outline(body, outline, use, &tally)) << body;
  }
  StatementInput in;
  in.verb = verb;
  in.table = &table;
  in.query = &q;
  in.limit = q.limit;
  in.offset = q.offset.value_or(0);
  in.body = &outline;
  in.tally = tally ? &*tally : nullptr;
  in.raw_body = body;
  in.missing_default = missing_default;
  auto st = build_statement(in);
  if (error) *error = st ? "" : st.error().code;
  else EXPECT_TRUE(st) << query << ": " << (st ? "" : st.error().message);
  return st.value_or(Statement{});
}

TEST(GatewaySql, ValuesAreParametersAndNamesAreQuoted) {
  const std::string evil = "x' OR '1'='1; DROP TABLE things; --";
  auto st = build(Verb::read, "select=id,lbl:label,%22odd%5C%22name%22&label=eq." + evil + "&id=in.(1,2)&limit=5&offset=10");
  EXPECT_EQ(st.sql.find("DROP"), std::string::npos) << st.sql;
  EXPECT_NE(st.sql.find(R"("public"."things"."odd""name")"), std::string::npos) << st.sql;
  EXPECT_NE(st.sql.find(R"("public"."things"."label" AS "lbl")"), std::string::npos) << st.sql;
  EXPECT_NE(st.sql.find(R"("public"."things"."id" IN ($2,$3))"), std::string::npos) << st.sql;
  ASSERT_EQ(st.params.size(), 5u);
  EXPECT_EQ(*st.params[0], evil);
  EXPECT_EQ(*st.params[3], "5");
  EXPECT_EQ(*st.params[4], "10");
}

TEST(GatewaySql, AnAliasCannotCloseItsQuotes) {
  auto st = build(Verb::read, "select=%22a%5C%22%20from%20pg_shadow--%22:id");
  EXPECT_NE(st.sql.find(R"(AS "a"" from pg_shadow--")"), std::string::npos) << st.sql;
}

TEST(GatewaySql, UnknownNamesNeverReachTheStatement) {
  struct Case { Verb verb; std::string_view query, body, code; };
  const Case cases[] = {
      {Verb::read, "nosuch=eq.1", "", "42703"},
      {Verb::read, "select=id;drop", "", "42703"},
      {Verb::read, "order=nosuch", "", "42703"},
      {Verb::remove, "x%22y=eq.1", "", "42703"},
      {Verb::insert, "", R"({"a\");--":1})", "PGRST204"},
      {Verb::insert, "columns=id,bogus", R"([{"id":1}])", "PGRST204"},
      {Verb::insert, "", R"([{"id":1},2])", "PGRST102"},
      {Verb::update, "", R"({"bogus":1})", "PGRST204"},
      {Verb::update, "limit=1", R"({"id":1})", "PGRST100"},
      {Verb::insert, "id=eq.1", R"({"id":1})", "PGRST100"},
  };
  for (auto& c : cases) {
    std::string code;
    build(c.verb, c.query, c.body, &code);
    EXPECT_EQ(code, c.code) << c.query << " " << c.body;
  }
}

TEST(GatewaySql, WritesTakeTheBodyAsOneParameter) {
  auto ins = build(Verb::insert, "", R"({"label":"x"})");
  ASSERT_EQ(ins.params.size(), 1u);
  EXPECT_EQ(*ins.params[0], R"([{"label":"x"}])");
  EXPECT_NE(ins.sql.find(R"(INSERT INTO "public"."things" ("label") SELECT "label" FROM json_populate_recordset(NULL::"public"."things", $1))"),
            std::string::npos) << ins.sql;

  auto upd = build(Verb::update, "id=eq.3", R"({"label":"y","id":4})");
  ASSERT_EQ(upd.params.size(), 2u);
  EXPECT_EQ(*upd.params[0], "3");
  EXPECT_EQ(*upd.params[1], R"({"label":"y","id":4})");
  EXPECT_NE(upd.sql.find(R"(SET ("id", "label") = (SELECT "id", "label" FROM json_populate_record)"), std::string::npos) << upd.sql;

  auto empty = build(Verb::update, "id=eq.3", "{}");
  EXPECT_TRUE(empty.params.empty()) << empty.sql;

  auto del = build(Verb::remove, "");
  EXPECT_NE(del.sql.find(R"(DELETE FROM "public"."things" RETURNING)"), std::string::npos) << del.sql;
}

TEST(GatewaySql, DefaultsForMissingKeysDoNotGrowTheStatementWithTheRows) {
  std::string few = R"([{"id":1},{"label":"x"}])";
  std::string many = "[";
  for (int i = 0; i < 500; ++i) many += R"({"id":1},{"label":"x"},)";
  many += "{}]";
  auto a = build(Verb::insert, "", few, nullptr, true);
  auto b = build(Verb::insert, "", many, nullptr, true);
  EXPECT_EQ(a.sql, b.sql);
  EXPECT_EQ(a.params.size(), b.params.size());
  // A key that no row carries is left to the column's own DEFAULT.
  auto none = build(Verb::insert, "columns=label", R"([{"other":1}])", nullptr, true);
  EXPECT_EQ(none.sql.find(R"("label")"), std::string::npos) << none.sql;
}

TEST(GatewayConfig, SixVariablesAllRequired) {
  std::map<std::string, std::string> env = {
      {"PGRST_DB_URI", "postgresql://authenticator:pw@127.0.0.1:6543/lirn"},
      {"PGRST_DB_ANON_ROLE", "anon"},
      {"PGRST_DB_SCHEMAS", " public , pgboss "},
      {"PGRST_JWT_SECRET", std::string(38, 'a')},
      {"PGRST_LOG_LEVEL", "info"},
      {"PGRST_SERVER_PORT", "55000"},
  };
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto ok = load_config(get);
  ASSERT_TRUE(ok.config) << ok.error;
  EXPECT_EQ(ok.config->schemas, (std::vector<std::string>{"public", "pgboss"}));
  EXPECT_EQ(ok.config->port, 55000);
  EXPECT_EQ(ok.config->log_level, LogLevel::info);

  for (auto& [name, value] : std::map<std::string, std::string>(env)) {
    auto saved = value;
    env.erase(name);
    auto r = load_config(get);
    EXPECT_FALSE(r.config) << name;
    EXPECT_EQ(r.error, name + " is not set.");
    env[name] = saved;
  }
  env["PGRST_JWT_SECRET"] = std::string(31, 'Q');
  auto short_secret = load_config(get);
  EXPECT_FALSE(short_secret.config);
  EXPECT_EQ(short_secret.error.find("QQ"), std::string::npos) << "the secret must not be echoed";
}

}  // namespace
