/*
 * Bundles a temporary directory, a test database and an AppHarness, so command tests run against
 * AppState whose pool points at that database. Member order matters: tmp_ is built before db_ and
 * harness_, and harness_ takes tmp_'s path, so it is destroyed after both.
 */
#pragma once
// An App whose AppState holds a pool on a fresh, migrated test database.

#include <memory>

#include "platform/db/pool.hpp"
#include "platform/uuid.hpp"
#include "support/app_harness.hpp"
#include "support/pg_cluster.hpp"
#include "support/temp_dir.hpp"

namespace lirn_test {

class DbApp {
 public:
  DbApp();

  AppHarness& harness() { return harness_; }
  lirn_lib::App& app() { return harness_.app(); }
  // pool_ is set by the constructor, which throws instead when the pool cannot be opened.
  lirn::platform::db::Pool& pool() { return *pool_; }
  std::shared_ptr<lirn::platform::db::Pool> pool_handle() { return pool_; }
  lirn_lib::utils::SharedAppState state() { return state_; }
  const TestDatabase& db() const { return db_; }
  const std::filesystem::path& data_dir() const { return tmp_.path(); }

  Answer call(const std::string& command, Json args = Json::object()) {
    return harness_.call(command, std::move(args));
  }
  template <class T>
  T run(lirn::platform::Task<T> task) {
    return harness_.run(std::move(task));
  }
  std::string value(std::string_view sql) const { return db_.query_value(sql); }
  /// Adds a `plugins` row and answers its id.
  lirn::platform::Uuid insert_plugin(const std::string& name = "p");

 private:
  TempDir tmp_;
  TestDatabase db_;
  AppHarness harness_;
  lirn_lib::utils::SharedAppState state_;
  std::shared_ptr<lirn::platform::db::Pool> pool_;
};

}  // namespace lirn_test
