#pragma once
// The bodies of the IPC commands. Each takes what the dispatcher extracted for it and
// answers a JSON value or the exact error text the page receives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/deno_command.hpp"
#include "commands/invocation.hpp"
#include "lib/app.hpp"
#include "platform/runtime.hpp"

namespace lirn_lib::commands {

using lirn::platform::Task;
using utils::SharedAppState;

// Inline on the main thread.
Answer greet();
lirn::platform::Task<Answer> on_window_open(App& app);

// Tasks on the runtime.
Task<Answer> status(SharedAppState state);
Task<Answer> db_exists(SharedAppState state);
Task<Answer> add_files(SharedAppState state, std::vector<std::string> paths);
Task<Answer> initialize(App& app, SharedAppState state);
Task<Answer> add_plugin(SharedAppState state, Json request);
Task<Answer> run_plugin(SharedAppState state, std::string plugin_id,
                        std::optional<std::vector<PluginInput>> inputs);
Task<Answer> search_fts(SharedAppState state, std::string query, std::uint32_t limit);
Task<Answer> get_run_logs(SharedAppState state, std::string run_id);
Task<Answer> update_plugin(SharedAppState state, std::string plugin_id);
Task<Answer> start_processes(App& app, SharedAppState state);
Task<Answer> get_plugins_list(SharedAppState state);
Task<Answer> download_plugins(SharedAppState state);
Task<Answer> add_local_plugin(SharedAppState state, std::string folder_path);
Task<Answer> ollama_pull_model(SharedAppState state, std::string model);
Task<Answer> stop_queue_worker(SharedAppState state);
Task<Answer> start_queue_worker(App& app, SharedAppState state);
Task<Answer> ollama_model_exists(SharedAppState state, std::string model);
Task<Answer> get_app_state_debug(SharedAppState state);
Task<Answer> process_run_manually(SharedAppState state, std::string run_id);
Task<Answer> check_ollama_installed(SharedAppState state);
Task<Answer> get_queue_worker_status(SharedAppState state);
Task<Answer> get_vectorization_status(SharedAppState state);

}  // namespace lirn_lib::commands
