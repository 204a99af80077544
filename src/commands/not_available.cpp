// Commands whose bodies are still to be built answer that they are not available yet.
#include "commands/commands.hpp"

namespace lirn_lib::commands {

Answer not_available(std::string_view command) {
  return lirn::platform::errorf("Command {} is not available yet", command);
}

Task<Answer> add_files(SharedAppState, std::vector<std::string>) {
  co_return not_available("add_files");
}
Task<Answer> run_plugin(SharedAppState, std::string, std::optional<Json>) {
  co_return not_available("run_plugin");
}
Task<Answer> search_fts(SharedAppState, std::string, std::uint32_t) {
  co_return not_available("search_fts");
}
Task<Answer> process_run_manually(SharedAppState, std::string) {
  co_return not_available("process_run_manually");
}
Task<Answer> get_vectorization_status(SharedAppState) {
  co_return not_available("get_vectorization_status");
}

}  // namespace lirn_lib::commands
