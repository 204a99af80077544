/*
 * Builds the migration set from the embedded files and applies it to a database. apply_migrations
 * leases one connection, takes a session advisory lock, and hands the connection to run, which
 * creates the bookkeeping table if needed, refuses to go on when the recorded history disagrees
 * with the set, then applies each missing version in its own transaction. Afterwards any
 * transaction left open is rolled back and the lock released on the same connection.
 */
#include "platform/db/migrations.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/db/embedded_migrations.hpp"
#include "platform/log.hpp"

namespace lirn::platform::db {
namespace {

constexpr std::string_view kTarget = "lirn::platform::db";

// Returns the raw digest bytes, 48 for SHA-384, not hex, matching the BYTEA checksum column.
std::string sha384(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha384(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A SQL expression, not a value: the server hashes the table name together with the current
// database name into a bigint, so the lock is shared only by runners on the same database.
const std::string kLockKey = fmt::format(
    "hashtextextended('{}/' || current_database(), 0)", kMigrationTable);

// The three refusals, a row marked unsuccessful, a recorded version absent from the set and a
// changed checksum, all happen before any migration runs.
Task<Result<std::vector<AppliedMigration>>> run(Connection& c, std::vector<Migration> set) {
  auto fail = [](std::string_view what, const std::string& msg) {
    return errorf("{}: {}", what, msg);
  };
  auto created = co_await c.execute_script(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} ("
      "version BIGINT PRIMARY KEY, "
      "description TEXT NOT NULL, "
      "installed_on TIMESTAMPTZ NOT NULL DEFAULT now(), "
      "success BOOLEAN NOT NULL, "
      "checksum BYTEA NOT NULL, "
      "execution_time BIGINT NOT NULL)",
      kMigrationTable));
  if (!created) co_return fail("Could not create the migration table", created.error());

  auto dirty = co_await c.execute(fmt::format(
      "SELECT version FROM {} WHERE NOT success ORDER BY version LIMIT 1", kMigrationTable));
  if (!dirty) co_return fail("Could not read the applied migrations", dirty.error());
  if (!dirty->empty())
    co_return errorf("Migration {} is recorded as unsuccessful; the database must be repaired "
                     "before migrations can run.",
                     dirty->int64(0, 0));

  auto applied = co_await c.execute(
      fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationTable));
  if (!applied) co_return fail("Could not read the applied migrations", applied.error());
  // Points into `set`, which the coroutine frame owns and does not change afterwards; with
  // duplicate versions the later entry wins. The map also orders the loop below by version
  // whatever order `set` came in.
  std::map<std::int64_t, const Migration*> by_version;
  for (const auto& m : set) by_version[m.version] = &m;
  std::map<std::int64_t, bool> recorded;
  for (int r = 0; r < applied->size(); ++r) {
    std::int64_t v = applied->int64(r, 0);
    auto it = by_version.find(v);
    if (it == by_version.end())
      co_return errorf("Migration {} was applied to the database but is missing from the "
                       "migration set.",
                       v);
    if (applied->bytes(r, 1) != it->second->checksum)
      co_return errorf("Migration {} ({}) was changed after it was applied: its checksum "
                       "differs from the recorded one.",
                       v, it->second->description);
    recorded[v] = true;
  }

  std::vector<AppliedMigration> done;
  for (const auto& [version, m] : by_version) {
    if (recorded.count(version)) continue;
    auto start = std::chrono::steady_clock::now();
    // BEGIN, the script and its bookkeeping row share one transaction, so a failing script leaves
    // no record. The row is written with execution_time -1, and the real time is set by a separate
    // UPDATE after COMMIT.
    auto begun = co_await c.execute_script("BEGIN");
    if (!begun) co_return fail(fmt::format("Migration {} ({}) failed", version, m->description),
                               begun.error());
    auto ran = co_await c.execute_script(m->sql);
    Result<Rows, DbError> booked = std::move(ran);
    if (booked) {
      std::vector<Param> row{bigint(version), text(m->description), bytea(m->checksum)};
      booked = co_await c.execute(
          fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                      "VALUES ($1, $2, TRUE, $3, -1)",
                      kMigrationTable),
          std::move(row));
    }
    if (!booked) {
      // On a broken connection no ROLLBACK is sent, and apply_migrations skips its own cleanup as
      // well.
      if (!c.broken()) (void)co_await c.execute_script("ROLLBACK");
      co_return fail(fmt::format("Migration {} ({}) failed", version, m->description),
                     booked.error());
    }
    auto committed = co_await c.execute_script("COMMIT");
    if (!committed)
      co_return fail(fmt::format("Migration {} ({}) failed", version, m->description),
                     committed.error());
    // Measured from before BEGIN to after COMMIT; 2,500,000 ns is logged as "2.5 ms".
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    std::vector<Param> time_row{bigint(version), bigint(took.count())};
    auto timed = co_await c.execute(
        fmt::format("UPDATE {} SET execution_time = $2 WHERE version = $1", kMigrationTable),
        std::move(time_row));
    // Failing here leaves the migration committed with execution_time still -1.
    if (!timed) co_return fail("Could not record a migration's time", timed.error());
    log::info(kTarget, "Applied migration {} ({}) in {:.1f} ms", version, m->description,
              took.count() / 1e6);
    done.push_back({version, took});
  }
  co_return done;
}

}  // namespace

// The checksum covers the SQL bytes exactly, so any edit to an applied file, even in whitespace,
// fails the check in run.
Migration make_migration(std::int64_t version, std::string description, std::string sql) {
  Migration m{version, std::move(description), std::move(sql), {}};
  m.checksum = sha384(m.sql);
  return m;
}

std::vector<Migration> migration_set() {
  std::vector<Migration> set;
  for (const auto& e : embedded_migrations())
    set.push_back(make_migration(e.version, e.description,
                                 std::string(reinterpret_cast<const char*>(e.sql), e.size)));
  // Sorted by version for callers; run orders by version through its own map in any case.
  std::sort(set.begin(), set.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return set;
}

Task<Result<std::vector<AppliedMigration>>> apply_migrations(Pool& pool,
                                                             std::vector<Migration> set) {
  auto lease = co_await pool.acquire();
  if (!lease) co_return std::move(lease).take_error();
  Connection& c = **lease;
  // pg_advisory_lock waits while another session holds the same key, so concurrent runners apply
  // migrations one after another.
  auto locked = co_await c.execute(fmt::format("SELECT pg_advisory_lock({})", kLockKey));
  if (!locked) co_return errorf("Could not take the migration lock: {}", locked.error());
  auto result = co_await run(c, std::move(set));
  if (!c.broken()) {
    // A failed migration or COMMIT can leave a transaction open; rolling it back lets the unlock
    // run outside it and lets release keep the connection.
    if (c.in_transaction()) (void)co_await c.execute_script("ROLLBACK");
    auto unlocked = co_await c.execute(fmt::format("SELECT pg_advisory_unlock({})", kLockKey));
    if (!unlocked) lease->discard();  // closing the session releases the lock
  }
  co_return result;
}

}  // namespace lirn::platform::db
