#include "runs/run_tasks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/db/pool.hpp"
#include "platform/fs/file.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "runs/run.hpp"

namespace lirn_lib::commands {
namespace fs = std::filesystem;
namespace jr = lirn::platform::json_record;
namespace process = lirn::platform::process;
using lirn::platform::Result;
using lirn::platform::Runtime;
using lirn::platform::Task;
using lirn::platform::Uuid;

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";
constexpr std::string_view kOpenTag = "<lirn_status>";
constexpr std::string_view kCloseTag = "</lirn_status>";

const jr::Schema& plugin_input_schema() {
  static const jr::Schema schema{"PluginInput",
                                 {{"id", jr::text()}, {"type", jr::text()}, {"value", jr::any()}}};
  return schema;
}

// Paths inside flags and variables are text: invalid sequences become U+FFFD.
std::string path_text(const fs::path& p) { return lirn::platform::to_valid_utf8(p.native()); }

// Appends `prefix` and `line` to the log with one write, without creating the file: a log
// deleted during the run stays deleted, and a line that cannot be written is left out.
void append_to_log(const fs::path& log_file, std::string_view prefix, std::string_view line) {
  int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  std::string whole;
  whole.reserve(prefix.size() + line.size());
  whole.append(prefix).append(line);
  (void)lirn::platform::fs::write_all(fd, whole);
  ::close(fd);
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
  Json value;
  try {
    value = Json::parse(**saved);
  } catch (const Json::parse_error& e) {
    lirn::log::error(kTarget, "Failed to parse data.json: {}", lirn::log::escaped(e.what()));
    co_return;
  }
  std::vector<db::Param> params{db::jsonb(value), db::uuid(plugin_id.str())};
  auto updated = co_await pool.execute(
      "UPDATE plugins SET meta = jsonb_set(meta, '{state}', $1, true), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = $2",
      std::move(params));
  if (!updated)
    lirn::log::error(kTarget, "Failed to update plugin state: {}", lirn::log::escaped(updated.error()));
}

}  // namespace

Result<std::vector<PluginInput>> read_plugin_inputs(const Json& value) {
  LIRN_TRY(list, jr::read_value(jr::list(jr::record(plugin_input_schema())), value));
  std::vector<PluginInput> out;
  out.reserve(list.size());
  for (auto& r : list) out.push_back({r["id"].get<std::string>(), r["type"].get<std::string>(),
                                      std::move(r["value"])});
  return out;
}

Json to_json(const PluginInput& input) {
  // The keys happen to be in ascending order, so the sorted object keeps the record's order.
  return Json{{"id", input.id}, {"type", input.type}, {"value", input.value}};
}

std::optional<std::string> status_text(std::string_view line) {
  std::size_t open = line.find(kOpenTag);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t begin = open + kOpenTag.size();
  std::size_t close = line.find(kCloseTag, begin);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(lirn::platform::trim_white_space(line.substr(begin, close - begin)));
}

std::string network_flag(const Json& meta) {
  std::vector<std::string> hosts;
  if (meta.is_object()) {
    auto block = meta.find("lirn");
    if (block != meta.end() && block->is_object()) {
      auto allow = block->find("allow-net");
      if (allow != block->end() && allow->is_array())
        for (const auto& host : *allow)
          if (host.is_string()) hosts.push_back(host.get<std::string>());
    }
  }
  if (hosts.empty()) return "--deny-net";
  std::string flag = "--allow-net=";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i) flag += ',';
    append_list_entry(flag, hosts[i]);
  }
  return flag;
}

void append_list_entry(std::string& list, std::string_view entry) {
  // Deno splits its permission lists at single commas and reads ",," as one comma in an
  // entry; an unescaped comma in a path would grant whatever follows it.
  for (char c : entry) {
    list += c;
    if (c == ',') list += ',';
  }
}

process::Command plugin_command(const RunPaths& paths,
                                const std::optional<std::vector<PluginInput>>& inputs,
                                const Json& meta, std::string_view plugin_id) {
  process::Command cmd;
  cmd.program = paths.deno;

  // A later entry of the same name replaces an earlier one, so the plugin's own variables win.
  if (inputs) {
    Json list = Json::array();
    for (const auto& input : *inputs) list.push_back(to_json(input));
    cmd.set_env("LIRN_INPUTS", list.dump());
  }
  cmd.set_env("LIRN_RUN_DIR", path_text(paths.run_dir));
  if (meta.is_object()) {
    auto env = meta.find("env");
    if (env != meta.end() && env->is_object()) {
      for (const auto& [name, value] : env->items()) {
        if (value.is_string()) {
          cmd.set_env(name, value.get<std::string>());
        } else {
          lirn::log::warn(kTarget, "Value for env variable '{}' in plugin {} is not a string, skipping.",
                          lirn::log::escaped(name), lirn::log::escaped(plugin_id));
        }
      }
    }
  }

  std::string read_list;
  append_list_entry(read_list, path_text(paths.run_dir));
  read_list += ',';
  append_list_entry(read_list, path_text(paths.plugin_dir));
  if (inputs) {
    for (const auto& input : *inputs) {
      if (input.type != "file" || !input.value.is_string()) continue;
      const auto& path = input.value.get_ref<const std::string&>();
      if (path.empty()) continue;
      read_list += ',';
      append_list_entry(read_list, path);
    }
  }
  std::string write_list;
  append_list_entry(write_list, path_text(paths.run_dir));

  cmd.arg("run")
      .arg("--allow-env")
      .arg(network_flag(meta))
      .arg("--allow-read=" + read_list)
      .arg("--allow-write=" + write_list)
      .arg(paths.entry.native());
  cmd.cwd = paths.plugin_dir;
  cmd.std_in = process::Stdio::inherit;
  cmd.std_out = process::Stdio::pipe;
  cmd.std_err = process::Stdio::pipe;
  return cmd;
}

Task<void> read_run_stdout(fs::path log_file, std::shared_ptr<lirn::platform::db::Pool> pool,
                           Uuid run_id, process::LineReader out) {
  while (auto line = co_await next_text_line(out)) {
    if (auto status = status_text(*line)) {
      auto stored = co_await runs::Run::update_status_message(*pool, run_id, std::move(*status));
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
  auto found = co_await runs::Run::get_by_id(*pool, run_id);
  if (!found) {
    lirn::log::error(kTarget, "Failed to read plugin run {}: {}", run_id.str(), lirn::log::escaped(found.error()));
    co_return;
  }
  if (!*found) {
    lirn::log::warn(kTarget, "Plugin run {} no longer exists; its output is left as it is", run_id.str());
    co_return;
  }
  runs::Run run = std::move(**found);

  co_await store_saved_state(*pool, run_dir, plugin_id);

  lirn::platform::Status stored;
  if (exit->success()) {
    stored = co_await run.update_state(*pool, runs::kCompleted);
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

}  // namespace lirn_lib::commands
