#pragma once
// One execution of one installed plugin and its row in `runs`. Every operation works on the
// pool it is handed and takes no AppState lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/time.hpp"
#include "platform/uuid.hpp"
#include "plugins/manifest.hpp"

namespace lirn_lib::runs {

using Pool = lirn::platform::db::Pool;

inline constexpr const char* kCreated = "created";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kCompleted = "completed";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kProcessed = "processed";
inline constexpr const char* kCancelled = "cancelled";

struct Run {
  Uuid id;
  Uuid plugin_id;
  std::string state;
  std::optional<std::int32_t> process_id;
  std::optional<std::int64_t> process_start_time;
  UtcTime started_at;
  UtcTime updated_at;
  nlohmann::json meta = nlohmann::json::object();

  /// A new run in state "created", not yet stored (the record's `new`).
  static Run create(Uuid plugin_id, std::optional<std::int32_t> process_id = std::nullopt,
                    std::optional<std::int64_t> process_start_time = std::nullopt);

  /// `<base>/runs/<id>/run.log`.
  std::filesystem::path get_log_file_path(const std::filesystem::path& base) const;

  /// Inserts or replaces the row from this record and answers the row read back.
  Task<Result<Run>> save(Pool& pool) const;
  /// Moves to `new_state`; the process id goes unless the state is "running".
  Task<Status> update_state(Pool& pool, std::string new_state);
  Task<Status> cancel(Pool& pool) { return update_state(pool, kCancelled); }
  Task<Status> fail(Pool& pool) { return update_state(pool, kFailed); }
  /// Merges {"status": message} into meta.
  static Task<Status> update_status_message(Pool& pool, Uuid run_id, std::string message);

  static Task<Result<std::optional<Run>>> get_by_id(Pool& pool, Uuid id);
  /// Every run the table shows as "running".
  static Task<Result<std::vector<Run>>> running(Pool& pool);

  /// The collection named exactly `name`, created when missing.
  static Task<Result<Uuid>> ensure_collection_exists(Pool& pool, std::string name);
  /// A child item of kind "url" or "image" holding `value`, linked to its parent.
  static Task<Result<Uuid>> create_child_item(Pool& pool, Uuid parent_id, Uuid collection_id,
                                              std::string kind, std::string value);
  /// Turns the files of `<data_dir>/runs/<id>/out` into items, then marks the run "processed".
  Task<Status> process(Pool& pool, std::filesystem::path data_dir, std::optional<lirn_lib::plugins::DefaultCollectionConfig> default_collection);
};

/// The eight run columns in record order, for SELECTs and RETURNING.
inline constexpr const char* kRunColumns =
    "id, plugin_id, state, process_id, process_start_time, started_at, updated_at, meta";

/// Reads row `row` of a result holding the run columns (by name; other columns ignored).
Result<Run> read_run(const lirn::platform::db::Rows& rows, int row);

}  // namespace lirn_lib::runs
