#include "runs/run_tasks.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "runs/run.hpp"

namespace lirn_lib::runs {

namespace {

// The tasks belong to the plugin runner, whose lines go under the command module's target.
constexpr std::string_view kTarget = "lirn_lib::commands";
constexpr std::string_view kOpenTag = "<lirn_status>";
constexpr std::string_view kCloseTag = "</lirn_status>";

// Appends `prefix` and `line` to the log with one write, without creating the file: a log
// deleted during the run stays deleted, and a line that cannot be written is left out.
void append_to_log(const fs::path& log_file, std::string_view prefix, std::string_view line) {
  std::string whole;
  whole.reserve(prefix.size() + line.size());
  whole.append(prefix).append(line);
  (void)lirn::platform::fs::append_file(log_file, whole);
}

// The next line of a stream as text; none at its end, on a read error or on a line that is
// not valid UTF-8, each of which ends the reader.
Task<std::optional<std::string>> next_text_line(process::LineReader& reader) {
  auto line = co_await reader.next_line();
  if (!line || !*line) co_return std::nullopt;
  if (!lirn::platform::is_valid_utf8(**line)) co_return std::nullopt;
  co_return std::move(**line);
}

Task<void> append_line(fs::path log_file, std::string_view prefix, std::string line) {
  auto job = [log_file = std::move(log_file), prefix, line = std::move(line)] {
    append_to_log(log_file, prefix, line);
  };
  co_await Runtime::current().blocking(std::move(job));
}

// The text of `data.json`; none when the plugin left no such file.
std::optional<Result<std::string>> read_saved_state(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  return lirn::platform::fs::read_text_file(file);
}

// Writes the plugin's saved state from `data.json` back into its row; failures are logged.
Task<void> store_saved_state(lirn::platform::db::Pool& pool, const fs::path& run_dir,
                             const Uuid& plugin_id) {
  namespace db = lirn::platform::db;
  auto job = [file = run_dir / "data.json"] { return read_saved_state(file); };
  auto saved = co_await Runtime::current().blocking(std::move(job));
  if (!saved) co_return;
  if (!*saved) {
    lirn::log::error(kTarget, "Failed to read data.json: {}", lirn::log::escaped(saved->error()));
    co_return;
  }
  auto value = jr::parse_json(**saved);
  if (!value) {
    lirn::log::error(kTarget, "Failed to parse data.json: {}", lirn::log::escaped(value.error()));
    co_return;
  }
  std::vector<db::Param> params{db::jsonb(*value), db::uuid(plugin_id.str())};
  auto updated = co_await pool.execute(
      "UPDATE plugins SET meta = jsonb_set(meta, '{state}', $1, true), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = $2",
      std::move(params));
  if (!updated)
    lirn::log::error(kTarget, "Failed to update plugin state: {}", lirn::log::escaped(updated.error()));
}

}  // namespace

std::optional<std::string> status_text(std::string_view line) {
  std::size_t open = line.find(kOpenTag);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t begin = open + kOpenTag.size();
  std::size_t close = line.find(kCloseTag, begin);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(lirn::platform::trim_white_space(line.substr(begin, close - begin)));
}

Task<void> read_run_stdout(fs::path log_file, std::shared_ptr<lirn::platform::db::Pool> pool,
                           Uuid run_id, process::LineReader out) {
  while (auto line = co_await next_text_line(out)) {
    if (auto status = status_text(*line)) {
      auto stored = co_await Run::update_status_message(*pool, run_id, std::move(*status));
      if (!stored)
        lirn::log::error(kTarget, "Failed to update run status: {}", lirn::log::escaped(stored.error()));
    }
    co_await append_line(log_file, "", std::move(*line));
  }
  out.close();
}

Task<void> read_run_stderr(fs::path log_file, process::LineReader err) {
  while (auto line = co_await next_text_line(err)) co_await append_line(log_file, "[ERROR] ", std::move(*line));
  err.close();
}

Task<void> wait_for_run_exit(fs::path run_dir, fs::path data_dir,
                             std::optional<plugins::DefaultCollectionConfig> default_collection,
                             process::Child child, std::shared_ptr<lirn::platform::db::Pool> pool,
                             Uuid run_id, Uuid plugin_id) {
  auto exit = co_await child.wait();
  if (!exit) {
    lirn::log::error(kTarget, "Failed to wait for plugin run {}: {}", run_id.str(), lirn::log::escaped(exit.error()));
    co_return;
  }
  auto found = co_await Run::get_by_id(*pool, run_id);
  if (!found) {
    lirn::log::error(kTarget, "Failed to read plugin run {}: {}", run_id.str(), lirn::log::escaped(found.error()));
    co_return;
  }
  if (!*found) {
    lirn::log::warn(kTarget, "Plugin run {} no longer exists; its output is left as it is", run_id.str());
    co_return;
  }
  Run run = std::move(**found);

  co_await store_saved_state(*pool, run_dir, plugin_id);

  lirn::platform::Status stored;
  if (exit->success()) {
    stored = co_await run.update_state(*pool, kCompleted);
  } else {
    stored = co_await run.fail(*pool);
  }
  if (!stored) {
    lirn::log::error(kTarget, "Failed to store the end of plugin run {}: {}", run_id.str(),
                     lirn::log::escaped(stored.error()));
    co_return;
  }
  lirn::log::info(kTarget, "✅ Plugin run completed: ");

  auto processed = co_await run.process(*pool, std::move(data_dir), std::move(default_collection));
  if (!processed)
    lirn::log::error(kTarget, "Failed to process plugin run {}: {}", run_id.str(),
                     lirn::log::escaped(processed.error()));
}

}  // namespace lirn_lib::runs
