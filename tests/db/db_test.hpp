#pragma once
// Shared set-up of the database tests: a runtime and a fresh database in the shared cluster;
// tasks run to completion through run_on (support/run_task.hpp).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/migrations.hpp"
#include "platform/db/pool.hpp"
#include "platform/runtime.hpp"
#include "support/pg_cluster.hpp"
#include "support/run_task.hpp"

namespace lirn_test {

namespace pdb = lirn::platform::db;
using lirn::platform::Task;

class DbTest : public ::testing::Test {
 protected:
  DbTest() : rt_(2, 8), db_(std::make_unique<TestDatabase>()) {}
  ~DbTest() override {
    pool_.reset();
    rt_.stop();
  }

  template <class T>
  T run(Task<T> task) {
    return run_on(rt_, std::move(task));
  }

  pdb::Pool& pool() {
    if (!pool_) {
      auto p = run(pdb::Pool::open(rt_, db_->uri()));
      if (!p) throw std::runtime_error("pool: " + p.error());
      pool_ = *p;
    }
    return *pool_;
  }

  /// Applies `set` (the full set unless given) with the real runner.
  lirn::platform::Result<std::vector<pdb::AppliedMigration>> migrate(
      std::vector<pdb::Migration> set = pdb::migration_set()) {
    return run(pdb::apply_migrations(pool(), std::move(set)));
  }

  /// The first `n` versions of the application's set.
  static std::vector<pdb::Migration> first_versions(std::size_t n) {
    auto set = pdb::migration_set();
    set.resize(n);
    return set;
  }

  pdb::Result<pdb::Rows, pdb::DbError> sql(std::string text, std::vector<pdb::Param> params = {}) {
    return run(pool().execute(std::move(text), std::move(params)));
  }

  /// Rows of a query as "a|b|c" lines (NULL as "∅"); fails the test on error.
  std::vector<std::string> lines(const std::string& text) {
    auto r = sql(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
    std::vector<std::string> out;
    if (!r) return out;
    for (int i = 0; i < r->size(); ++i) {
      std::string line;
      for (int c = 0; c < r->columns(); ++c) {
        if (c) line += "|";
        line += r->is_null(i, c) ? "∅" : std::string(r->text(i, c));
      }
      out.push_back(line);
    }
    return out;
  }

  std::string value(const std::string& text) {
    auto l = lines(text);
    return l.empty() ? "" : l.front();
  }

  TestDatabase& db() { return *db_; }
  lirn::platform::Runtime& rt() { return rt_; }

  lirn::platform::Runtime rt_;
  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<pdb::Pool> pool_;
};

/// The pool's suites, one fixture class for the files they are spread over.
class PoolTest : public DbTest {};

}  // namespace lirn_test
