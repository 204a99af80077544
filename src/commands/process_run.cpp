// Ingests a run's output again on the user's request.
#include "commands/commands.hpp"
#include "commands/fix_runs.hpp"
#include "platform/db/pool.hpp"
#include "plugins/manifest.hpp"
#include "commands/plugin_row.hpp"
#include "runs/run.hpp"

namespace lirn_lib::commands {
namespace db = lirn::platform::db;

Task<Answer> process_run_manually(SharedAppState state, std::string run_id) {
  // The repair locks AppState itself, so it runs before the lock is taken.
  LIRN_CO_CHECK(co_await fix_runs(state));

  // Held until the answer, the whole processing included.
  auto guard = co_await state->lock();
  if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
  std::shared_ptr<db::Pool> pool = *guard->db_pool;
  std::string data_dir = guard->data_dir;

  LIRN_CO_TRY(id, lirn::platform::Uuid::parse(run_id));
  LIRN_CO_TRY(found, co_await runs::Run::get_by_id(*pool, id));
  if (!found) co_return lirn::platform::errorf("Run with ID {} not found", run_id);
  runs::Run run = std::move(*found);

  LIRN_CO_TRY(plugin, co_await fetch_plugin(*pool, run.plugin_id.str()));

  LIRN_CO_CHECK(co_await run.process(*pool, data_dir, default_collection_of(plugin.meta)));
  co_return Json(nullptr);
}

}  // namespace lirn_lib::commands
