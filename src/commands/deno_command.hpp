#pragma once
// The Deno process of one plugin run: the run inputs it carries, its permissions and its
// environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/invocation.hpp"
#include "platform/process/command.hpp"
#include "platform/result.hpp"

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

/// Appends one entry to a Deno permission list, its commas doubled.
void append_list_entry(std::string& list, std::string_view entry);

/// "--allow-net=" with the host names of the product block's "allow-net", or "--deny-net".
std::string network_flag(const Json& meta);

/// How remote modules follow the network grant: "--allow-import=" with the same hosts, or,
/// without any, "--no-remote" and "--cached-only" (Deno fetches modules, npm packages
/// included, whatever "--deny-net" says, so an import would carry data out).
std::vector<std::string> import_flags(const Json& meta);

/// Refuses a product block whose "allow-net" holds a host with a comma: Deno's network list
/// has no escape for one, so the plugin could never run (or, unescaped, would reach the host
/// after the comma).
lirn::platform::Status check_network_hosts(const Json& block);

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

/// What the sandbox of a plugin process is made of.
struct Sandbox {
  std::filesystem::path helper;      // the lirn-sandbox executable
  std::filesystem::path deno_cache;  // the cache Deno uses with the runner's environment
};

/// The sandbox beside the application's executable (or the one a test set) and the cache
/// under the user's home folder from the password database.
Sandbox plugin_sandbox();
/// Makes `plugin_sandbox()` name `helper`; an empty path restores the default. For tests.
void set_sandbox_helper(std::filesystem::path helper);

/// `deno` (a command of `plugin_command`) started through the sandbox helper, which lets the
/// process read the run directory, the plugin directory and the file inputs, change the run
/// directory, and otherwise reach only what Deno itself needs: its executable and the system's
/// libraries, configuration and devices read (and executed where they are programs), its
/// cache read, and written only with a network grant, where it keeps downloaded modules.
/// Deno's own flags stay as they are; the helper adds the kernel's limits beneath them.
lirn::platform::process::Command sandboxed(lirn::platform::process::Command deno, const Sandbox& sandbox,
                                           const RunPaths& paths,
                                           const std::optional<std::vector<PluginInput>>& inputs,
                                           const Json& meta);

/// The system's error text when `deno` cannot be executed. The helper starts Deno only after
/// it has started itself, too late for the start to fail.
lirn::platform::Status check_executable(const std::filesystem::path& deno);

}  // namespace lirn_lib::commands
