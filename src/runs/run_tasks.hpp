#pragma once
// One run of a plugin as a Deno process: its inputs, its command line, and the three tasks
// that follow the process to its end (standard output, error output, exit).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invocation.hpp"
#include "platform/process/child.hpp"
#include "platform/process/command.hpp"
#include "platform/process/pipe.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/uuid.hpp"
#include "plugins/manifest.hpp"

namespace lirn::platform::db {
class Pool;
}

namespace lirn_lib::commands {

/// One run input as the front end sends it (not the input a manifest declares).
struct PluginInput {
  std::string id;
  std::string type;  // "file" means `value` is a path
  Json value;        // exactly as it came, null included
};

/// Reads the `inputs` argument: a list of records with the keys "id", "type" and "value".
lirn::platform::Result<std::vector<PluginInput>> read_plugin_inputs(const Json& value);
/// {"id", "type", "value"}, in that order.
Json to_json(const PluginInput& input);

/// The status text a line of a plugin's standard output announces: the text between the
/// first "<lirn_status>" and the first "</lirn_status>" after it, trimmed.
std::optional<std::string> status_text(std::string_view line);

/// Appends one entry to a Deno permission list, its commas doubled.
void append_list_entry(std::string& list, std::string_view entry);

/// "--allow-net=" with the host names of the product block's "allow-net", or "--deny-net".
std::string network_flag(const Json& meta);

/// Where one run lives.
struct RunPaths {
  std::filesystem::path deno;
  std::filesystem::path run_dir;
  std::filesystem::path plugin_dir;
  std::filesystem::path entry;
};

/// The Deno process of one run: its arguments, an environment built from nothing (inputs,
/// run directory, then the plugin's string variables; other values are logged and left out)
/// and the plugin directory as working directory. `plugin_id` is the id as the caller sent it.
lirn::platform::process::Command plugin_command(const RunPaths& paths,
                                                const std::optional<std::vector<PluginInput>>& inputs,
                                                const Json& meta, std::string_view plugin_id);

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

}  // namespace lirn_lib::commands
