#include "commands/deno_command.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "lib/prelude.hpp"
#include "platform/fs/file.hpp"
#include "platform/json_record/record.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace lirn_lib::commands {

namespace {

constexpr std::string_view kTarget = "lirn_lib::commands";

const jr::Schema& plugin_input_schema() {
  static const jr::Schema schema{"PluginInput",
                                 {{"id", jr::text()}, {"type", jr::text()}, {"value", jr::any()}}};
  return schema;
}

// Paths inside flags and variables are text: invalid sequences become U+FFFD.
std::string path_text(const fs::path& p) { return lirn::platform::to_valid_utf8(p.native()); }

// The values of the file inputs, in order: non-empty strings of inputs of type "file".
std::vector<std::string> file_inputs(const std::optional<std::vector<PluginInput>>& inputs) {
  std::vector<std::string> paths;
  if (!inputs) return paths;
  for (const auto& input : *inputs) {
    if (input.type != "file" || !input.value.is_string()) continue;
    const auto& path = input.value.get_ref<const std::string&>();
    if (!path.empty()) paths.push_back(path);
  }
  return paths;
}

// The string members of the product block's "allow-net", in order.
std::vector<std::string> granted_hosts(const Json& meta) {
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
  return hosts;
}

// Deno reads no escape in a host list: a doubled comma is an empty entry, which it refuses
// before the script starts, so a comma in a host can never grant what follows it.
std::string host_list(const std::vector<std::string>& hosts) {
  std::string list;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i) list += ',';
    append_list_entry(list, hosts[i]);
  }
  return list;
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

std::string network_flag(const Json& meta) {
  auto hosts = granted_hosts(meta);
  if (hosts.empty()) return "--deny-net";
  return "--allow-net=" + host_list(hosts);
}

std::vector<std::string> import_flags(const Json& meta) {
  auto hosts = granted_hosts(meta);
  if (hosts.empty()) return {"--no-remote", "--cached-only"};
  return {"--allow-import=" + host_list(hosts)};
}

Status check_network_hosts(const Json& block) {
  if (!block.is_object()) return {};
  auto allow = block.find("allow-net");
  if (allow == block.end() || !allow->is_array()) return {};
  for (const auto& host : *allow) {
    if (host.is_string() && host.get_ref<const std::string&>().find(',') != std::string::npos)
      return lirn::platform::errorf("The allow-net entry \"{}\" is not one host: a host name holds no comma",
                                    host.get_ref<const std::string&>());
  }
  return {};
}

void append_list_entry(std::string& list, std::string_view entry) {
  // Deno splits its permission lists at single commas and reads ",," in a path as one comma;
  // an unescaped comma in a path would grant whatever follows it.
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
  for (const auto& path : file_inputs(inputs)) {
    read_list += ',';
    append_list_entry(read_list, path);
  }
  std::string write_list;
  append_list_entry(write_list, path_text(paths.run_dir));

  cmd.arg("run").arg("--allow-env").arg(network_flag(meta));
  for (auto& flag : import_flags(meta)) cmd.arg(std::move(flag));
  cmd.arg("--allow-read=" + read_list)
      .arg("--allow-write=" + write_list)
      .arg(paths.entry.native());
  cmd.cwd = paths.plugin_dir;
  cmd.std_in = process::Stdio::inherit;
  cmd.std_out = process::Stdio::pipe;
  cmd.std_err = process::Stdio::pipe;
  return cmd;
}

namespace {

std::mutex helper_mutex;
fs::path helper_override;

fs::path home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

}  // namespace

Sandbox plugin_sandbox() {
  Sandbox sandbox;
  {
    std::lock_guard lock(helper_mutex);
    sandbox.helper = helper_override;
  }
  if (sandbox.helper.empty()) {
    std::error_code ec;
    sandbox.helper = fs::read_symlink("/proc/self/exe", ec).parent_path() / "lirn-sandbox";
  }
  // The runner's environment names no cache, so Deno takes the home folder from the
  // password database. A cache that a plugin's variables name elsewhere is not granted.
  if (auto home = home_from_password_database(); !home.empty()) sandbox.deno_cache = home / ".cache/deno";
  return sandbox;
}

void set_sandbox_helper(fs::path helper) {
  std::lock_guard lock(helper_mutex);
  helper_override = std::move(helper);
}

process::Command sandboxed(process::Command deno, const Sandbox& sandbox, const RunPaths& paths,
                           const std::optional<std::vector<PluginInput>>& inputs, const Json& meta) {
  process::Command cmd = std::move(deno);
  std::vector<std::string> args;
  auto grant = [&args](std::string_view kind, const fs::path& path) {
    args.emplace_back(kind);
    args.push_back(path.native());
  };
  grant("--read-exec", paths.deno);
  // Libraries and the loader; on merged systems /lib and /lib64 lead into /usr.
  for (const char* dir : {"/usr", "/lib", "/lib64"}) grant("--read-exec", dir);
  // The user database (Deno finds its cache through it), name resolution, certificates and
  // time zones.
  grant("--read", "/etc");
  // The process's own entries (its memory map gives the main thread's stack bounds).
  grant("--read", "/proc/self");
  // The processor count, which sizes Deno's thread pools.
  grant("--read", "/sys/devices/system/cpu");
  grant("--read", "/dev/urandom");
  grant("--read-write", "/dev/null");
  if (!sandbox.deno_cache.empty()) {
    // Transpiled code and the compiled-code caches stay read only: the queue worker runs from
    // the same cache, so code planted there would run with its rights. Deno takes a failed
    // write in its stride and transpiles again next time.
    grant("--read", sandbox.deno_cache);
    if (!granted_hosts(meta).empty()) {
      grant("--read-write", sandbox.deno_cache / "remote");
      grant("--read-write", sandbox.deno_cache / "npm");
    }
  }
  grant("--read", paths.plugin_dir);
  for (const auto& path : file_inputs(inputs)) grant("--read", path);
  grant("--read-write", paths.run_dir);
  args.emplace_back("--");
  args.push_back(cmd.program.native());
  for (auto& a : cmd.args) args.push_back(std::move(a));
  cmd.program = sandbox.helper;
  cmd.args = std::move(args);
  return cmd;
}

Status check_executable(const fs::path& deno) {
  if (::access(deno.c_str(), X_OK) != 0) return error(lirn::platform::fs::system_error_text(errno));
  return {};
}

}  // namespace lirn_lib::commands
