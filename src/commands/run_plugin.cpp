// Starts one run of an installed plugin as a Deno process and hands it to the tasks that
// follow it; the command answers as soon as they are started.

#include <filesystem>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/copy_recursively.hpp"
#include "commands/deno_command.hpp"
#include "commands/plugin_row.hpp"
#include "lib/prelude.hpp"
#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/proctable/proctable.hpp"
#include "runs/run.hpp"
#include "runs/run_tasks.hpp"

namespace lirn_lib::commands {

namespace {

Status make_dirs(const fs::path& dir, std::string_view failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error(std::string(failure) + ec.message());
  return {};
}

// Creates or empties `path` (mode 0666 less the umask) and writes `data`.
Status write_new_file(const fs::path& path, std::string_view data, std::string_view failure) {
  auto written = lirn::platform::fs::write_file(path, data);
  if (!written) return error(std::string(failure) + written.error());
  return {};
}

// Two spaces per level, one member or element per line, no final newline.
std::string indented(const Json& value) { return value.dump(2); }

// The run directory with `out`, and `data.json` for a saved state other than null or {}.
Status prepare_run_dir(const fs::path& run_dir, const Json& meta) {
  LIRN_CHECK(make_dirs(run_dir, "Failed to create run directory: "));
  LIRN_CHECK(make_dirs(run_dir / "out", "Failed to create output directory: "));
  if (meta.is_object()) {
    auto state = meta.find("state");
    if (state != meta.end() && !state->is_null() && *state != Json::object())
      LIRN_CHECK(write_new_file(run_dir / "data.json", indented(*state), "Failed to create data.json: "));
  }
  return {};
}

struct ExportItem {
  std::string id;
  Json file;
};

Result<std::vector<ExportItem>> read_export_items(const db::Rows& rows) {
  const int id_col = rows.column("id");
  const int content_col = rows.column("content");
  const int meta_col = rows.column("meta");
  std::vector<ExportItem> items;
  items.reserve(static_cast<std::size_t>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    for (auto [col, name] : {std::pair{id_col, "id"}, std::pair{content_col, "content"},
                             std::pair{meta_col, "meta"}}) {
      if (rows.is_null(r, col))
        return lirn::platform::errorf(
            "Failed to fetch items: error occurred while decoding column \"{}\": unexpected null", name);
    }
    ExportItem item;
    item.id = std::string(rows.text(r, id_col));
    Json meta = Json::parse(rows.text(r, meta_col), nullptr, false);
    if (meta.is_discarded())
      return error("Failed to fetch items: error occurred while decoding column \"meta\": invalid JSON");
    item.file = Json{{"id", item.id}, {"content", std::string(rows.text(r, content_col))}};
    // Members of meta replace "id" or "content" of the same name.
    if (meta.is_object())
      for (auto& [key, value] : meta.items()) item.file[key] = std::move(value);
    items.push_back(std::move(item));
  }
  return items;
}

Status write_export(const fs::path& in_dir, const std::vector<ExportItem>& items) {
  for (const auto& item : items)
    LIRN_CHECK(write_new_file(in_dir / (item.id + ".json"), indented(item.file),
                              "Failed to write item file: "));
  return {};
}

}  // namespace

Task<Answer> run_plugin(SharedAppState state, std::string plugin_id,
                        std::optional<std::vector<PluginInput>> inputs) {
  // Held to the answer: runs start one after the other.
  LIRN_CO_TRY(guard, co_await utils::lock_state(state));
  if (!guard->db_pool) co_return error("No database pool found");
  std::shared_ptr<db::Pool> pool = *guard->db_pool;
  const fs::path data_dir = guard->data_dir;
  Runtime& rt = Runtime::current();

  LIRN_CO_TRY(id, Uuid::parse(plugin_id));
  LIRN_CO_TRY(plugin, co_await fetch_plugin(*pool, id.str()));

  RunPaths paths;
  paths.deno = data_dir / "deno";
  paths.plugin_dir = data_dir / "plugins" / plugin_id;
  paths.entry = paths.plugin_dir / plugin.entry_file;
  // The installing commands refuse such an entry, but the row may have been written otherwise.
  auto entry_check = [dir = paths.plugin_dir, entry = plugin.entry_file] { return check_entry_file(dir, entry); };
  LIRN_CO_CHECK(co_await rt.blocking(std::move(entry_check)));

  runs::Run run = runs::Run::create(id);
  LIRN_CO_CHECK(co_await run.save(*pool));
  paths.run_dir = data_dir / "runs" / run.id.str();

  auto prepare = [run_dir = paths.run_dir, meta = plugin.meta] { return prepare_run_dir(run_dir, meta); };
  LIRN_CO_CHECK(co_await rt.blocking(std::move(prepare)));

  if (plugin.type == "enhance") {
    const fs::path in_dir = paths.run_dir / "in";
    auto make_in = [in_dir] { return make_dirs(in_dir, "Failed to create in directory: "); };
    LIRN_CO_CHECK(co_await rt.blocking(std::move(make_in)));
    // Every row is read before the first file is written.
    auto rows = co_await pool->execute("SELECT id, content, meta FROM items");
    if (!rows) co_return error("Failed to fetch items: " + rows.error());
    LIRN_CO_TRY(items, read_export_items(*rows));
    auto write = [in_dir, items = std::move(items)] { return write_export(in_dir, items); };
    LIRN_CO_CHECK(co_await rt.blocking(std::move(write)));
  }

  process::Command cmd = sandboxed(plugin_command(paths, inputs, plugin.meta, plugin_id), plugin_sandbox(),
                                   paths, inputs, plugin.meta);
  LIRN_CO_CHECK(check_executable(paths.deno));
  LIRN_CO_TRY(child, process::Child::spawn(cmd));

  // From here a failure leaves the process to itself: dropping the handle closes its pipes.
  const pid_t pid = child.id();
  run.state = runs::kRunning;
  run.process_id = static_cast<std::int32_t>(pid);
  auto started = [pid] { return lirn::platform::proctable::start_time(pid).value_or(0); };
  run.process_start_time = co_await rt.blocking(std::move(started));
  LIRN_CO_CHECK(co_await run.save(*pool));

  auto ex = co_await boost::asio::this_coro::executor;
  process::LineReader out(ex, child.take_stdout());
  process::LineReader err(ex, child.take_stderr());
  const fs::path log_file = run.get_log_file_path(data_dir);
  auto make_log = [log_file]() -> Status {
    LIRN_CHECK(make_dirs(log_file.parent_path(), "Failed to create log directory: "));
    return write_new_file(log_file, "", "Failed to create log file: ");
  };
  LIRN_CO_CHECK(co_await rt.blocking(std::move(make_log)));

  rt.spawn(runs::read_run_stdout(log_file, pool, run.id, std::move(out)));
  rt.spawn(runs::read_run_stderr(log_file, std::move(err)));
  rt.spawn(runs::wait_for_run_exit(paths.run_dir, data_dir, default_collection_of(plugin.meta),
                             std::move(child), pool, run.id, id));

  co_return Json{{"id", run.id.str()}, {"plugin_id", run.plugin_id.str()}, {"state", run.state}};
}

}  // namespace lirn_lib::commands
