/*
 * Cancels runs the database lists as running when their recorded process is missing or no longer
 * runs from the data directory. State is locked only to copy the pool and the directory. The
 * process table and the canonical data path are then taken together on a blocking thread and
 * indexed by PID. Each run is checked and cancelled in turn, stopping at the first cancel that
 * fails.
 */
#include "commands/fix_runs.hpp"

#include <filesystem>
#include <map>

#include "lib/prelude.hpp"
#include "platform/log.hpp"
#include "platform/proctable/proctable.hpp"
#include "runs/run.hpp"
#include "utils/paths.hpp"

namespace lirn_lib::commands {

namespace {
constexpr std::string_view kTarget = "lirn_lib::commands";
}

Task<Status> fix_runs(utils::SharedAppState state) {
  lirn::log::info(kTarget, "Fixing zombie runs...");
  std::shared_ptr<lirn::platform::db::Pool> pool;
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    if (!guard->db_pool) co_return lirn::platform::error("No database pool found");
    pool = *guard->db_pool;
    data_dir = guard->data_dir;
  }
  auto running = co_await runs::Run::running(*pool);
  if (!running) co_return lirn::platform::errorf("Failed to fetch running runs: {}", running.error());
  if (running->empty()) {
    lirn::log::info(kTarget, "No running runs to fix.");
    co_return Status{};
  }
  lirn::log::info(kTarget, "Found {} running runs to check.", running->size());

  // Runs off the event loop because listing processes and resolving the path touch the file
  // system; the process list is returned even when resolving the path fails.
  auto snapshot = [data_dir]() -> std::pair<std::vector<lirn::platform::proctable::ProcessEntry>,
                                            lirn::platform::Result<fs::path>> {
    auto processes = lirn::platform::proctable::list_processes();
    std::error_code ec;
    auto canonical = fs::canonical(data_dir, ec);
    if (ec)
      return {std::move(processes),
              lirn::platform::errorf("Could not get canonical path for data_dir: {}. E: {}", data_dir,
                                     ec.message())};
    return {std::move(processes), canonical};
  };
  auto [processes, canonical] = co_await pool->runtime().blocking(std::move(snapshot));
  if (!canonical) co_return std::move(canonical).take_error();
  // Pointers into processes stay valid because that vector is not changed after this point.
  std::map<pid_t, const lirn::platform::proctable::ProcessEntry*> by_pid;
  for (const auto& p : processes) by_pid.emplace(p.pid, &p);

  for (auto& run : *running) {
    const char* reason = nullptr;
    // A run recorded without a PID cannot be checked, so it is cancelled like one whose process is
    // gone.
    if (!run.process_id) {
      reason = "no PID associated with running run";
    } else if (auto it = by_pid.find(*run.process_id); it == by_pid.end()) {
      reason = "process not found";
    } else if (utils::runs_from(*it->second, *canonical)) {
      continue;  // still alive, running from the data directory
    } else {
      reason = "process is not a known process";
    }
    lirn::log::info(kTarget, "Cancelling run {} ({}): {}", run.id.str(),
                    run.process_id ? std::to_string(*run.process_id) : std::string("N/A"), lirn::log::escaped(reason));
    auto cancelled = co_await run.cancel(*pool);
    // Runs already cancelled stay cancelled; the runs after this one are left for a later call.
    if (!cancelled) co_return cancelled;
  }
  lirn::log::info(kTarget, "Finished fixing zombie runs.");
  co_return Status{};
}

}  // namespace lirn_lib::commands
