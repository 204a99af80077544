#pragma once
// The schema migration set and its runner. Each version runs once per database, in its own
// transaction, recorded in the bookkeeping table with its SHA-384 checksum.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/pool.hpp"
#include "platform/result.hpp"

namespace lirn::platform::db {

inline constexpr std::string_view kMigrationTable = "_lirn_migrations";

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  std::string checksum;  // 48 raw bytes: SHA-384 of `sql`
};

Migration make_migration(std::int64_t version, std::string description, std::string sql);

/// The application's migrations (the embedded files), ascending.
std::vector<Migration> migration_set();

struct AppliedMigration {
  std::int64_t version;
  std::chrono::nanoseconds took;
};

/// Applies what `set` holds beyond the versions recorded in the database, under a
/// database-wide advisory lock. Fails before applying anything when a version is recorded
/// as unsuccessful, when a recorded version is not in `set`, or when a recorded checksum
/// differs. A failing migration is rolled back; the ones before it stay applied.
Task<Result<std::vector<AppliedMigration>>> apply_migrations(Pool& pool,
                                                             std::vector<Migration> set);

}  // namespace lirn::platform::db
