/*
 * Builds a debugging snapshot of the shared state while holding its lock, as a six-key object
 * whose keys match the kAppStateDebug record, so answer_text writes them in that record's order.
 */
#include <fmt/format.h>

#include "commands/commands.hpp"

namespace lirn_lib::commands {

Task<Answer> get_app_state_debug(SharedAppState state) {
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  const utils::AppState& s = *guard;
  std::string worker = "Not Running";
  // Only the pid decides the status: with no pid it stays "Not Running" even if a start time is
  // set, and pid 42 without a start time gives "Running (PID: 42, Start time unknown)".
  if (s.queue_worker_pid) {
    worker = s.queue_worker_start_time
                 ? fmt::format("Running (PID: {}, Started: {})", *s.queue_worker_pid,
                               *s.queue_worker_start_time)
                 : fmt::format("Running (PID: {}, Start time unknown)", *s.queue_worker_pid);
  }
  Json answer{
      {"data_dir", s.data_dir},
      {"is_initialized", s.is_initialized},
      {"database_status", s.db_pool ? "Connected" : "Not Connected"},
      {"queue_worker_status", std::move(worker)},
      {"queue_worker_pid", s.queue_worker_pid ? Json(*s.queue_worker_pid) : Json(nullptr)},
      {"queue_worker_start_time",
       s.queue_worker_start_time ? Json(*s.queue_worker_start_time) : Json(nullptr)},
  };
  guard.release();
  co_return answer;
}

}  // namespace lirn_lib::commands
