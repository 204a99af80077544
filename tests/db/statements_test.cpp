// The client layer on its own: typed parameters, and the texts and kinds of errors.

#include <gtest/gtest.h>

#include "db_test.hpp"

namespace lirn_test {
namespace {

using namespace std::chrono_literals;

TEST_F(PoolTest, TypedParametersRoundTrip) {
  // Most parameters are echoed as text and paired with pg_typeof, which shows the type the client
  // attached. Columns 0-1 are $1, 2-3 are $2 and 4-5 are $3; $4 to $7 fill 6-9, pg_typeof($7) is
  // 10, $8 takes 11-12 and the time_point comparison is 13.
  auto r = sql(
      "SELECT $1::text, pg_typeof($1)::text, $2::text, pg_typeof($2)::text, $3::text, "
      "pg_typeof($3)::text, $4::text, $5::text, $6::text, $7, pg_typeof($7)::text, "
      "$8 IS NULL, pg_typeof($8)::text, $9 = '2024-05-01 12:00:00+00'::timestamptz",
      {pdb::uuid("6f1c2a1e-0000-4000-8000-000000000001"), pdb::jsonb({{"k", "v'\"x"}}),
       pdb::integer(-7), pdb::bigint(9000000000), pdb::boolean(true),
       pdb::timestamptz("2024-05-01T12:00:00Z"), pdb::text("it's \"quoted\" ü"),
       pdb::null(pdb::Type::uuid),
       pdb::timestamptz(std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)))});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->text(0, 0), "6f1c2a1e-0000-4000-8000-000000000001");
  EXPECT_EQ(r->text(0, 1), "uuid");
  EXPECT_EQ(r->json(0, 2), nlohmann::json({{"k", "v'\"x"}}));
  EXPECT_EQ(r->text(0, 3), "jsonb");
  EXPECT_EQ(r->text(0, 4), "-7");
  EXPECT_EQ(r->text(0, 5), "integer");
  EXPECT_EQ(r->text(0, 6), "9000000000");
  EXPECT_EQ(r->text(0, 7), "true");
  // The expected '+00' offset relies on the session's TimeZone rendering in UTC.
  EXPECT_EQ(r->text(0, 8), "2024-05-01 12:00:00+00");
  EXPECT_EQ(r->text(0, 9), "it's \"quoted\" ü");
  EXPECT_EQ(r->text(0, 10), "text");
  EXPECT_TRUE(r->boolean(0, 11));
  // The null keeps the uuid type it was given, so pg_typeof answers uuid even though there is no
  // value.
  EXPECT_EQ(r->text(0, 12), "uuid");
  EXPECT_TRUE(r->boolean(0, 13));
}

TEST_F(PoolTest, ErrorsCarryThePrimaryMessageAndKind) {
  struct Case {
    const char* sql;
    pdb::ErrorKind kind;
    const char* message;
  };
  // An invalid uuid literal is kind other, not syntax: syntax is kept for statements the parser
  // rejects, as with SELEC.
  const Case cases[] = {
      {"SELECT * FROM nowhere", pdb::ErrorKind::undefined_object,
       "relation \"nowhere\" does not exist"},
      {"SELEC 1", pdb::ErrorKind::syntax, "syntax error at or near \"SELEC\""},
      {"SELECT 'not a uuid'::uuid", pdb::ErrorKind::other,
       "invalid input syntax for type uuid: \"not a uuid\""},
      {"DO $$ BEGIN RAISE EXCEPTION 'Custom: %', 42; END $$", pdb::ErrorKind::raised,
       "Custom: 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = sql(c.sql);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    // The error compares equal to its primary message alone, with no detail or hint appended.
    EXPECT_EQ(r.error(), c.message);
  }
  db().exec("CREATE TABLE u (k text PRIMARY KEY)");
  ASSERT_TRUE(sql("INSERT INTO u VALUES ($1)", {pdb::text("a")}).ok());
  auto dup = sql("INSERT INTO u VALUES ($1)", {pdb::text("a")});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind, pdb::ErrorKind::unique_violation);
  EXPECT_EQ(dup.error().sqlstate, "23505");
  EXPECT_EQ(dup.error(), "duplicate key value violates unique constraint \"u_pkey\"");
  // A script answers the first error and stops there.
  auto script = run(pool().execute_script("INSERT INTO u VALUES ('b'); SELECT 1/0; INSERT INTO u VALUES ('c')"));
  ASSERT_FALSE(script.ok());
  // The count stays 1, which is only 'a' from before. 'b' was inserted ahead of the failure yet is
  // gone, so the script's statements roll back together, and 'c' never ran.
  EXPECT_EQ(script.error(), "division by zero");
  EXPECT_EQ(value("SELECT count(*) FROM u"), "1");
}

}  // namespace
}  // namespace lirn_test
