/*
 * Prepares an App for database tests: applies the schema to the test database, installs AppState
 * for the temporary directory, opens a pool on the database's URI and stores it in that state
 * under its lock. Failing to open the pool throws from the constructor.
 */
#include "support/db_app.hpp"

#include <stdexcept>

namespace lirn_test {

DbApp::DbApp() : tmp_("lirn-dbapp"), harness_(tmp_.path()) {
  apply_schema(db_);
  state_ = harness_.install_state(tmp_.path().string());
  auto pool = harness_.run(lirn::platform::db::Pool::open(harness_.runtime(), db_.uri()));
  if (!pool) throw std::runtime_error("test pool: " + pool.error());
  pool_ = *pool;
  auto guard = harness_.run(state_->lock());
  guard->db_pool = pool_;
}

lirn::platform::Uuid DbApp::insert_plugin(const std::string& name) {
  auto id = lirn::platform::Uuid::v4();
  db_.exec("INSERT INTO plugins (id, name, entry_file) VALUES ('" + id.str() + "', '" + name +
           "', 'index.ts')");
  return id;
}

}  // namespace lirn_test
