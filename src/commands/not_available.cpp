// Commands whose bodies are still to be built answer that they are not available yet.
#include "commands/commands.hpp"

namespace lirn_lib::commands {

Answer not_available(std::string_view command) {
  return lirn::platform::errorf("Command {} is not available yet", command);
}

Answer on_window_open(App&) { return not_available("on_window_open"); }

Task<Answer> status(SharedAppState) { co_return not_available("status"); }
Task<Answer> db_exists(SharedAppState) { co_return not_available("db_exists"); }
Task<Answer> add_files(SharedAppState, std::vector<std::string>) {
  co_return not_available("add_files");
}
Task<Answer> initialize(App&, SharedAppState) { co_return not_available("initialize"); }
Task<Answer> add_plugin(SharedAppState, Json) { co_return not_available("add_plugin"); }
Task<Answer> run_plugin(SharedAppState, std::string, std::optional<Json>) {
  co_return not_available("run_plugin");
}
Task<Answer> search_fts(SharedAppState, std::string, std::uint32_t) {
  co_return not_available("search_fts");
}
Task<Answer> get_run_logs(SharedAppState, std::string) { co_return not_available("get_run_logs"); }
Task<Answer> update_plugin(SharedAppState, std::string) {
  co_return not_available("update_plugin");
}
Task<Answer> start_processes(App&, SharedAppState) { co_return not_available("start_processes"); }
Task<Answer> get_plugins_list(SharedAppState) { co_return not_available("get_plugins_list"); }
Task<Answer> download_plugins(SharedAppState) { co_return not_available("download_plugins"); }
Task<Answer> add_local_plugin(SharedAppState, std::string) {
  co_return not_available("add_local_plugin");
}
Task<Answer> ollama_pull_model(SharedAppState, std::string) {
  co_return not_available("ollama_pull_model");
}
Task<Answer> stop_queue_worker(SharedAppState) { co_return not_available("stop_queue_worker"); }
Task<Answer> start_queue_worker(App&, SharedAppState) {
  co_return not_available("start_queue_worker");
}
Task<Answer> ollama_model_exists(SharedAppState, std::string) {
  co_return not_available("ollama_model_exists");
}
Task<Answer> get_app_state_debug(SharedAppState) {
  co_return not_available("get_app_state_debug");
}
Task<Answer> process_run_manually(SharedAppState, std::string) {
  co_return not_available("process_run_manually");
}
Task<Answer> check_ollama_installed(SharedAppState) {
  co_return not_available("check_ollama_installed");
}
Task<Answer> get_queue_worker_status(SharedAppState) {
  co_return not_available("get_queue_worker_status");
}
Task<Answer> get_vectorization_status(SharedAppState) {
  co_return not_available("get_vectorization_status");
}

}  // namespace lirn_lib::commands
