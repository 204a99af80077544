#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async_mutex.hpp"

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

/// Whether the local services are installed in `data_dir` (the data directory, then
/// `postgres-17`, then `postgrest`; links followed, `deno` not tested).
bool is_initialized(std::string data_dir);

}  // namespace lirn_lib::utils
