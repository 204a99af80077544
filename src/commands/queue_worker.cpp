/*
 * Starts, reports on and stops the queue worker process. The three commands share the worker's pid
 * and start time, which are kept in app state. In each command the lock is taken only to copy or
 * set fields, and is released around spawning, killing and process lookups.
 */
#include "commands/commands.hpp"
#include "platform/log.hpp"
#include "platform/proctable/proctable.hpp"
#include "utils/kill_data_processes.hpp"
#include "utils/services.hpp"

namespace lirn_lib::commands {
namespace proctable = lirn::platform::proctable;

// The worker is spawned between two lock scopes, so the lock is not held while it starts.
Task<Answer> start_queue_worker(App& app, SharedAppState state) {
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  auto pid = utils::run_queue_worker(app, data_dir);
  if (!pid) co_return std::move(pid).take_error();
  // The start time is 0 when the process table cannot give one.
  std::int64_t start = proctable::start_time(static_cast<pid_t>(*pid)).value_or(0);
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    guard->queue_worker_pid = static_cast<std::int32_t>(*pid);
    guard->queue_worker_start_time = start;
  }
  lirn::log::info("lirn_lib::commands", "Started queue worker with PID: {}", *pid);
  co_return Json{{"success", true},
                 {"process_id", *pid},
                 {"process_start_time", start},
                 {"message", "Queue worker started successfully"}};
}

Task<Answer> get_queue_worker_status(SharedAppState state) {
  std::optional<std::int32_t> pid;
  std::optional<std::int64_t> start;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    pid = guard->queue_worker_pid;
    start = guard->queue_worker_start_time;
  }
  // A pid counts as running when the process table has a stat entry for it.
  bool running = pid && proctable::read_stat(static_cast<pid_t>(*pid)).has_value();
  co_return Json{{"success", true},
                 {"process_id", pid ? Json(*pid) : Json(nullptr)},
                 {"process_start_time", start ? Json(*start) : Json(nullptr)},
                 {"is_running", running},
                 {"message", running ? "Queue worker is running" : "Queue worker is not running"}};
}

Task<Answer> stop_queue_worker(SharedAppState state) {
  std::string data_dir;
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    data_dir = guard->data_dir;
  }
  // Processes are found by data_dir, not by the stored pid. The stored fields are cleared
  // afterwards whatever the kill did.
  auto kill = [data_dir] { utils::kill_data_processes(data_dir); };
  co_await lirn::platform::Runtime::current().blocking(std::move(kill));
  {
    LIRN_CO_TRY(guard, co_await utils::lock_state(state));
    guard->queue_worker_pid.reset();
    guard->queue_worker_start_time.reset();
  }
  co_return Json{{"success", true}, {"message", "Queue worker processes stopped"}};
}

}  // namespace lirn_lib::commands
