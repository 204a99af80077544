/*
 * Maps each IPC command name to an entry that pulls its arguments out of the call's JSON and
 * awaits the command body. Entries are hand-written or instantiated from three templates that
 * differ only in what they pass on. Every entry except greet and on_window_open reads the managed
 * state first, so a call made before it exists fails with the state error before any argument is
 * looked at. find_command searches the constexpr table linearly after a length check.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/args.hpp"
#include "commands/commands.hpp"
#include "lib/prelude.hpp"

namespace lirn_lib::commands {
namespace {

// Arguments are extracted in parameter order: the state first, then the page's keys.
#define LIRN_STATE(name)                                         \
  auto state_r = state_arg(app, name);                           \
  if (!state_r) co_return std::move(state_r).take_error();       \
  auto state = std::move(state_r).value()

// Like LIRN_STATE, binds var from a Result or ends the calling coroutine with its error; the
// var##_r name it declares allows each var once per scope, and both macros only work inside a
// coroutine because they use co_return.
#define LIRN_ARG(var, expr)                              \
  auto var##_r = (expr);                                 \
  if (!var##_r) co_return std::move(var##_r).take_error(); \
  auto var = std::move(var##_r).value()

// The only synchronous entry: its row fills sync_body and leaves async_body null, the reverse of
// every other row.
Answer greet_entry(App&, const Json&) { return greet(); }
Task<Answer> on_window_open_entry(App& app, const Json&) { co_return co_await on_window_open(app); }

// Commands that take only the state.
template <Task<Answer> (*Body)(SharedAppState), const char* Name>
Task<Answer> state_only(App& app, const Json&) {
  // Name is both the table key and the command named in the state error; it must be a
  // namespace-scope char array such as kStatus, since a string literal cannot be a template
  // argument.
  LIRN_STATE(Name);
  co_return co_await Body(std::move(state));
}

// Commands that take the application handle and the state.
template <Task<Answer> (*Body)(App&, SharedAppState), const char* Name>
Task<Answer> with_app(App& app, const Json&) {
  LIRN_STATE(Name);
  co_return co_await Body(app, std::move(state));
}

// Commands that take the state and one text argument.
template <Task<Answer> (*Body)(SharedAppState, std::string), const char* Name, const char* Key>
Task<Answer> with_text(App& app, const Json& args) {
  LIRN_STATE(Name);
  // The text argument is read only after the state succeeds, so a call lacking both reports the
  // state error; it uses command-style texts.
  LIRN_ARG(value, Args(args, Name).text(Key));
  co_return co_await Body(std::move(state), std::move(value));
}

constexpr char kStatus[] = "status";
constexpr char kDbExists[] = "db_exists";
constexpr char kAddFiles[] = "add_files";
constexpr char kInitialize[] = "initialize";
constexpr char kAddPlugin[] = "add_plugin";
constexpr char kRunPlugin[] = "run_plugin";
constexpr char kSearchFts[] = "search_fts";
constexpr char kGetRunLogs[] = "get_run_logs";
constexpr char kUpdatePlugin[] = "update_plugin";
constexpr char kStartProcesses[] = "start_processes";
constexpr char kGetPluginsList[] = "get_plugins_list";
constexpr char kDownloadPlugins[] = "download_plugins";
constexpr char kAddLocalPlugin[] = "add_local_plugin";
constexpr char kOllamaPullModel[] = "ollama_pull_model";
constexpr char kStopQueueWorker[] = "stop_queue_worker";
constexpr char kStartQueueWorker[] = "start_queue_worker";
constexpr char kOllamaModelExists[] = "ollama_model_exists";
constexpr char kGetAppStateDebug[] = "get_app_state_debug";
constexpr char kProcessRunManually[] = "process_run_manually";
constexpr char kCheckOllamaInstalled[] = "check_ollama_installed";
constexpr char kGetQueueWorkerStatus[] = "get_queue_worker_status";
constexpr char kGetVectorizationStatus[] = "get_vectorization_status";

constexpr char kRunId[] = "runId";
constexpr char kPluginId[] = "pluginId";
constexpr char kFolderPath[] = "folderPath";
constexpr char kModel[] = "model";

Task<Answer> add_files_entry(App& app, const Json& args) {
  LIRN_STATE(kAddFiles);
  // Every element of paths must be a string, and one that is not refuses the whole call; an empty
  // array is passed on as it is.
  LIRN_ARG(paths, Args(args, kAddFiles).text_list("paths"));
  co_return co_await add_files(std::move(state), std::move(paths));
}

Task<Answer> add_plugin_entry(App& app, const Json& args) {
  LIRN_STATE(kAddPlugin);
  // The request is handed over as raw JSON for add_plugin to decode; null counts as missing.
  LIRN_ARG(request, Args(args, kAddPlugin).value("request"));
  co_return co_await add_plugin(std::move(state), std::move(request));
}

Task<Answer> run_plugin_entry(App& app, const Json& args) {
  LIRN_STATE(kRunPlugin);
  Args a(args, kRunPlugin);
  LIRN_ARG(plugin_id, a.text(kPluginId));
  LIRN_ARG(raw_inputs, a.optional_value("inputs"));
  std::optional<std::vector<PluginInput>> inputs;
  // Omitted or null inputs stay nullopt, which differs from an empty list; a value
  // read_plugin_inputs rejects becomes an invalid `inputs` argument carrying its reason.
  if (raw_inputs) {
    auto read = read_plugin_inputs(*raw_inputs);
    if (!read) co_return a.invalid("inputs", read.error());
    inputs = std::move(*read);
  }
  co_return co_await run_plugin(std::move(state), std::move(plugin_id), std::move(inputs));
}

Task<Answer> search_fts_entry(App& app, const Json& args) {
  LIRN_STATE(kSearchFts);
  Args a(args, kSearchFts);
  LIRN_ARG(query, a.text("query"));
  LIRN_ARG(limit, a.optional_u32("limit"));
  // An omitted or null limit becomes 10, while an explicit 0 is passed on as 0.
  co_return co_await search_fts(std::move(state), std::move(query), limit.value_or(10));
}

// find_command returns the first row whose name matches, so each name must appear only once.
constexpr std::array kTable{
    CommandEntry{"greet", Mode::sync, &greet_entry, nullptr},
    CommandEntry{kStatus, Mode::async, nullptr, &state_only<&status, kStatus>},
    CommandEntry{kDbExists, Mode::async, nullptr, &state_only<&db_exists, kDbExists>},
    CommandEntry{kAddFiles, Mode::async, nullptr, &add_files_entry},
    CommandEntry{kInitialize, Mode::async, nullptr, &with_app<&initialize, kInitialize>},
    CommandEntry{kAddPlugin, Mode::async, nullptr, &add_plugin_entry},
    CommandEntry{kRunPlugin, Mode::async, nullptr, &run_plugin_entry},
    CommandEntry{kSearchFts, Mode::async, nullptr, &search_fts_entry},
    CommandEntry{kGetRunLogs, Mode::async, nullptr, &with_text<&get_run_logs, kGetRunLogs, kRunId>},
    CommandEntry{kUpdatePlugin, Mode::async, nullptr,
                 &with_text<&update_plugin, kUpdatePlugin, kPluginId>},
    CommandEntry{"on_window_open", Mode::async, nullptr, &on_window_open_entry},
    CommandEntry{kStartProcesses, Mode::async, nullptr,
                 &with_app<&start_processes, kStartProcesses>},
    CommandEntry{kGetPluginsList, Mode::async, nullptr,
                 &state_only<&get_plugins_list, kGetPluginsList>},
    CommandEntry{kDownloadPlugins, Mode::async, nullptr,
                 &state_only<&download_plugins, kDownloadPlugins>},
    CommandEntry{kAddLocalPlugin, Mode::async, nullptr,
                 &with_text<&add_local_plugin, kAddLocalPlugin, kFolderPath>},
    CommandEntry{kOllamaPullModel, Mode::async, nullptr,
                 &with_text<&ollama_pull_model, kOllamaPullModel, kModel>},
    CommandEntry{kStopQueueWorker, Mode::async, nullptr,
                 &state_only<&stop_queue_worker, kStopQueueWorker>},
    CommandEntry{kStartQueueWorker, Mode::async, nullptr,
                 &with_app<&start_queue_worker, kStartQueueWorker>},
    CommandEntry{kOllamaModelExists, Mode::async, nullptr,
                 &with_text<&ollama_model_exists, kOllamaModelExists, kModel>},
    CommandEntry{kGetAppStateDebug, Mode::async, nullptr,
                 &state_only<&get_app_state_debug, kGetAppStateDebug>},
    CommandEntry{kProcessRunManually, Mode::async, nullptr,
                 &with_text<&process_run_manually, kProcessRunManually, kRunId>},
    CommandEntry{kCheckOllamaInstalled, Mode::async, nullptr,
                 &state_only<&check_ollama_installed, kCheckOllamaInstalled>},
    CommandEntry{kGetQueueWorkerStatus, Mode::async, nullptr,
                 &state_only<&get_queue_worker_status, kGetQueueWorkerStatus>},
    CommandEntry{kGetVectorizationStatus, Mode::async, nullptr,
                 &state_only<&get_vectorization_status, kGetVectorizationStatus>},
};

// The bounds of the names in the table: "greet" has 5 bytes and "get_vectorization_status" 24. A
// command added with a shorter or longer name stays unreachable until these change.
constexpr std::size_t kMinName = 5;
constexpr std::size_t kMaxName = 24;

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  // A name of 4 or 25 bytes is refused without scanning the table.
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const auto& e : kTable) {
    if (e.name.size() == name.size() && e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace lirn_lib::commands
