#pragma once
// The three tasks that follow a plugin run's process to its end: standard output, error
// output and exit. They log under the command module's target.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child.hpp"
#include "platform/process/pipe.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/uuid.hpp"
#include "plugins/manifest.hpp"

namespace lirn::platform::db {
class Pool;
}

namespace lirn_lib::runs {

/// The status text a line of a plugin's standard output announces: the text between the
/// first "<lirn_status>" and the first "</lirn_status>" after it, trimmed.
std::optional<std::string> status_text(std::string_view line);

/// Appends every line of the process's standard output to `log_file` and stores each status
/// text the plugin announces as the run's status.
lirn::platform::Task<void> read_run_stdout(std::filesystem::path log_file,
                                           std::shared_ptr<lirn::platform::db::Pool> pool,
                                           lirn::platform::Uuid run_id,
                                           lirn::platform::process::LineReader out);

/// Appends every line of the process's error output to `log_file`, after "[ERROR] ".
lirn::platform::Task<void> read_run_stderr(std::filesystem::path log_file,
                                           lirn::platform::process::LineReader err);

/// Waits for the process, keeps the plugin's saved state, records "completed" or "failed" and
/// turns the run's output into items.
lirn::platform::Task<void> wait_for_run_exit(
    std::filesystem::path run_dir, std::filesystem::path data_dir,
    std::optional<plugins::DefaultCollectionConfig> default_collection,
    lirn::platform::process::Child child, std::shared_ptr<lirn::platform::db::Pool> pool,
    lirn::platform::Uuid run_id, lirn::platform::Uuid plugin_id);

}  // namespace lirn_lib::runs
