#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async_mutex.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace lirn::platform::db {
class Pool;
}

namespace lirn_lib::utils {

/// The one piece of native state that all commands share; see the commands for how long
/// each holds its lock.
struct AppState {
  std::string data_dir;  // absolute, UTF-8; set once
  bool is_initialized = false;
  std::optional<std::shared_ptr<lirn::platform::db::Pool>> db_pool;
  std::optional<std::int32_t> queue_worker_pid;
  std::optional<std::int64_t> queue_worker_start_time;
};

using SharedAppState = std::shared_ptr<lirn::platform::AsyncMutex<AppState>>;
using AppStateGuard = lirn::platform::AsyncMutex<AppState>::Guard;

/// How long a command waits for the AppState lock. The longest healthy holders (an add_files
/// import, a run's output processing) finish well within it; only a wedged holder is waited
/// out. Tests shorten it.
std::chrono::milliseconds state_lock_bound() noexcept;
void set_state_lock_bound(std::chrono::milliseconds bound) noexcept;

/// The AppState lock within `state_lock_bound()`, else "Timed out after <n> s waiting for the
/// application state."; a waiter that gives up leaves the queue.
lirn::platform::Task<lirn::platform::Result<AppStateGuard>> lock_state(SharedAppState state);

/// Whether the local services are installed in `data_dir` (the data directory, then
/// `postgres-17`, then `postgrest`; links followed, `deno` not tested).
bool is_initialized(std::string data_dir);

}  // namespace lirn_lib::utils
