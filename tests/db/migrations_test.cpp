// The migration runner: applying the set, applying it again, and the refusals.

#include <future>

#include <gtest/gtest.h>

#include "db_test.hpp"

namespace lirn_test {
namespace {

class MigrationsTest : public DbTest {};

TEST_F(MigrationsTest, EmbeddedSetIsTheThirteenVersionsWithTheirDescriptions) {
  auto set = pdb::migration_set();
  std::vector<std::string> got;
  for (const auto& m : set) got.push_back(std::to_string(m.version) + " " + m.description);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 init", "2 items", "3 settings", "4 runs", "5 add ingested to items",
                     "6 log files", "7 add fts to items", "8 add fts search functions",
                     "9 add parent to items", "10 add non deletable collections",
                     "11 remove ingested and sonic", "12 default ollama settings",
                     "13 grant pgboss permissions"}));
  for (const auto& m : set) EXPECT_EQ(m.checksum.size(), 48u) << m.version;
}

TEST_F(MigrationsTest, AppliesAllToAnEmptyDatabaseAndNothingTheSecondTime) {
  auto first = migrate();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 13u);

  // Bookkeeping: one successful row per version with the stored text's SHA-384.
  auto rows = sql("SELECT version, description, success, checksum, execution_time, installed_on "
                  "FROM _lirn_migrations ORDER BY version");
  ASSERT_TRUE(rows.ok()) << rows.error();
  auto set = pdb::migration_set();
  ASSERT_EQ(rows->size(), 13);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(rows->int64(i, 0), set[i].version);
    EXPECT_EQ(rows->text(i, 1), set[i].description);
    EXPECT_TRUE(rows->boolean(i, 2));
    EXPECT_EQ(rows->bytes(i, 3), set[i].checksum);
    EXPECT_GT(rows->int64(i, 4), 0) << "execution time in nanoseconds";
    EXPECT_FALSE(rows->is_null(i, 5));
  }

  auto before = lines("SELECT version, installed_on, execution_time FROM _lirn_migrations "
                      "ORDER BY version");
  auto objects = value("SELECT count(*) FROM pg_class");
  auto second = migrate();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(lines("SELECT version, installed_on, execution_time FROM _lirn_migrations "
                  "ORDER BY version"),
            before);
  EXPECT_EQ(value("SELECT count(*) FROM pg_class"), objects);
  EXPECT_EQ(value("SELECT count(*) FROM collections"), "2");
  EXPECT_EQ(value("SELECT count(*) FROM settings"), "1");
}

TEST_F(MigrationsTest, RecordedStateThatDisagreesEndsTheRunBeforeAnythingIsApplied) {
  struct Case {
    const char* name;
    const char* tamper;
    std::string error;
  };
  const Case cases[] = {
      {"checksum", "UPDATE _lirn_migrations SET checksum = '\\x00' WHERE version = 3",
       "Migration 3 (settings) was changed after it was applied: its checksum differs from the "
       "recorded one."},
      {"missing from the set",
       "INSERT INTO _lirn_migrations (version, description, success, checksum, execution_time) "
       "VALUES (42, 'gone', TRUE, '\\x00', 1)",
       "Migration 42 was applied to the database but is missing from the migration set."},
      {"unsuccessful", "UPDATE _lirn_migrations SET success = FALSE WHERE version = 2",
       "Migration 2 is recorded as unsuccessful; the database must be repaired before "
       "migrations can run."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pool_.reset();
    db_.reset();
    db_ = std::make_unique<TestDatabase>();
    auto partial = migrate(first_versions(4));
    ASSERT_TRUE(partial.ok()) << partial.error();
    db().exec(c.tamper);
    auto r = migrate();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(value("SELECT count(*) FROM _lirn_migrations WHERE version BETWEEN 5 AND 13"), "0");
    EXPECT_EQ(value("SELECT count(*) FROM information_schema.columns "
                    "WHERE table_name = 'items' AND column_name = 'ingested'"),
              "0");
  }
}

TEST_F(MigrationsTest, FailingStatementRollsItsMigrationBackAndKeepsTheEarlierOnes) {
  auto set = first_versions(3);
  set.push_back(pdb::make_migration(
      4, "broken", "CREATE TABLE half_done (x integer);\nSELECT * FROM no_such_table;\n"));
  auto r = migrate(set);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Migration 4 (broken) failed: relation \"no_such_table\" does not exist");
  EXPECT_EQ(lines("SELECT version FROM _lirn_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(value("SELECT to_regclass('half_done') IS NULL"), "t");
  EXPECT_EQ(value("SELECT to_regclass('settings') IS NOT NULL"), "t");

  // The runner released its lock and its connection is usable again: the real set completes.
  auto full = migrate();
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->size(), 10u);
}

TEST_F(MigrationsTest, TwoRunnersAtOnceApplyEachVersionOnce) {
  pool();
  auto start = [this] {
    return spawn_on(rt(), pdb::apply_migrations(pool(), pdb::migration_set()));
  };
  auto a = start();
  auto b = start();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto ra = *a.get();
  auto rb = *b.get();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ(ra->size() + rb->size(), 13u);
  EXPECT_EQ(value("SELECT count(*) FROM _lirn_migrations"), "13");
}

}  // namespace
}  // namespace lirn_test
