/*
 * Answers whether the server has a database named "test" by querying the pool's catalog. The state
 * lock is held only long enough to copy the pool pointer, and the query runs after it is released.
 */
#include "commands/commands.hpp"
#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"

namespace lirn_lib::commands {

Task<Answer> db_exists(SharedAppState state) {
  std::shared_ptr<db::Pool> pool;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
    pool = *guard->db_pool;
  }
  std::vector<db::Param> params{db::text("test")};
  auto rows = co_await pool->execute(
      "SELECT EXISTS(SELECT datname FROM pg_catalog.pg_database WHERE datname = $1)",
      std::move(params));
  if (!rows) co_return std::move(rows).take_error();
  co_return Json{{"exists", rows->boolean(0, 0)}};
}

}  // namespace lirn_lib::commands
