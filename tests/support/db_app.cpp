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

}  // namespace lirn_test
